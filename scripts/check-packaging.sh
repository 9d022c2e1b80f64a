#!/usr/bin/env bash
# Checks what a person installs, from the user build that the run-build check
# made (build/run; rebuilt here only when out of date): the installed menu
# entry and metainfo pass their validators, the manual pages render cleanly,
# both programs print the project's version, and the Debian package passes
# lintian without errors and holds everything a desktop needs.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "check-packaging: $*" >&2; exit 1; }
build=build/run

for tool in desktop-file-validate appstreamcli lintian dpkg-deb man; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing; run 'make deps'"
done

mkdir -p build
bash scripts/build-programs.sh "$build" >build/packaging-build.log 2>&1 ||
  { tail -30 build/packaging-build.log >&2; fail "the user build does not compile"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch cmake --install "$build" --prefix /usr/local >/dev/null
root=$scratch/usr/local
app_id=dev.brenvar.desktop

desktop-file-validate "$root/share/applications/$app_id.desktop" ||
  fail "the desktop entry does not validate"
appstreamcli validate --no-net "$root/share/metainfo/$app_id.metainfo.xml" >"$scratch/appstream.log" 2>&1 ||
  { cat "$scratch/appstream.log" >&2; fail "the metainfo does not validate"; }
grep -q "<release version=\"$version\"" "$root/share/metainfo/$app_id.metainfo.xml" ||
  fail "the metainfo has no release entry for $version"

for program in mcp-brenvar-server mcp-brenvar-desktop; do
  said=$("$root/bin/$program" --version) || fail "$program --version failed"
  [[ $said == "$program $version" ]] || fail "$program --version says '$said', not '$program $version'"
  page=$root/share/man/man1/$program.1
  [[ -f $page ]] || fail "no manual page $page"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) ||
    fail "man cannot render $page"
  [[ -z $warnings ]] || fail "$page renders with warnings:"$'\n'"$warnings"
done

deb=$(bash scripts/build-deb.sh "$build" build/deb) || fail "make deb failed"
[[ $(dpkg-deb --field "$deb" Version) == "$version" ]] || fail "$deb is not version $version"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libwebkit2gtk-4.1-0 libsqlite3-0 libvips42 libc6; do
  grep -q "$library" <<<"$depends" || fail "the package's dependencies lack $library: $depends"
done

contents=$(dpkg-deb --contents "$deb" | awk '{print $NF}')
expected=(
  ./usr/bin/mcp-brenvar-server
  ./usr/bin/mcp-brenvar-desktop
  "./usr/share/applications/$app_id.desktop"
  "./usr/share/metainfo/$app_id.metainfo.xml"
  "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  ./usr/share/man/man1/mcp-brenvar-server.1.gz
  ./usr/share/man/man1/mcp-brenvar-desktop.1.gz
  ./usr/share/mcp-brenvar/web/page/index.html
  ./usr/share/mcp-brenvar/web/static/js/vendor/marked.min.js
  ./usr/share/mcp-brenvar/web/static/js/bundle/client.js
  ./usr/share/mcp-brenvar/web/static/js/bundle/client.js.map
  ./usr/share/mcp-brenvar/web/locales/zh-TW.json
  ./usr/share/doc/mcp-brenvar-desktop/copyright
)
for size in 16 24 32 48 64 128 256 512; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expected[@]}"; do
  grep -qxF "$path" <<<"$contents" || fail "$deb lacks $path"
done

# Errors fail; warnings are shown for a person to weigh.
lintian --fail-on error "$deb" | tee "$scratch/lintian.log" ||
  fail "lintian reports errors on $deb"

echo "check-packaging: $deb ($version) validates, installs its menu entry, icons and manual pages, and passes lintian"
