#!/usr/bin/env bash
# Builds the Debian package of a user build (scripts/build-programs.sh):
# installs it under /usr in a staging folder, computes the dependencies from
# the two binaries with dpkg-shlibdeps, and packs it with dpkg-deb.
# Usage: scripts/build-deb.sh BUILD_DIR OUT_DIR   (prints the package's path)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: scripts/build-deb.sh BUILD_DIR OUT_DIR}
out=${2:?usage: scripts/build-deb.sh BUILD_DIR OUT_DIR}
package=mcp-brenvar-desktop

for tool in dpkg-deb dpkg-shlibdeps gzip; do
  command -v "$tool" >/dev/null ||
    { echo "build-deb: '$tool' is missing; run 'make deps' (it installs dpkg-dev)" >&2; exit 1; }
done
[[ -x $build/bin/mcp-brenvar-server && -x $build/bin/mcp-brenvar-desktop ]] ||
  { echo "build-deb: $build holds no built programs; run 'make programs' first" >&2; exit 1; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[[ -n $version ]] || { echo "build-deb: no project version in $build/CMakeCache.txt" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
umask 022

DESTDIR=$root cmake --install "$build" --prefix /usr --strip >/dev/null

# Debian keeps manual pages and changelogs compressed, without a time stamp.
gzip -9n "$root"/usr/share/man/man1/*.1
doc=$root/usr/share/doc/$package
install -d "$doc"
install -m 644 packaging/copyright "$doc/copyright"
# The release's date, as the metainfo states it.
release_date=$(sed -n 's/.*<release version="[^"]*" date="\([0-9-]*\)".*/\1/p' \
  "$root"/usr/share/metainfo/*.metainfo.xml | head -1)
changelog_date=$(date -R -u -d "${release_date:?no release date in the metainfo} 12:00")
cat >"$work/changelog" <<CHANGELOG
$package ($version) unstable; urgency=medium

  * Release $version: the desktop window, the MCP server, a menu entry,
    icons, manual pages and AppStream metainfo.

 -- MCP Brenvar developers <maintainers@example.org>  $changelog_date
CHANGELOG
gzip -9n -c "$work/changelog" >"$doc/changelog.gz"
chmod 644 "$doc/changelog.gz"

# dpkg-shlibdeps reads the package list of a source tree: a minimal one.
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$package" "$package" >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O -e root/usr/bin/mcp-brenvar-server -e root/usr/bin/mcp-brenvar-desktop 2>"$work/shlibdeps.log" |
  sed -n 's/^shlibs:Depends=//p') || { cat "$work/shlibdeps.log" >&2; exit 1; }
[[ -n $depends ]] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; cat "$work/shlibdeps.log" >&2; exit 1; }

install -d "$root/DEBIAN"
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<CONTROL
Package: $package
Version: $version
Architecture: $arch
Maintainer: MCP Brenvar developers <maintainers@example.org>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: devel
Priority: optional
Homepage: https://example.org/mcp-brenvar
Description: desktop window where you answer an AI coding agent
 An AI coding agent that works through the Model Context Protocol (MCP)
 hands you a summary of its work and waits. MCP Brenvar is the desktop
 window where you read that summary and answer it, with text, images and
 saved prompts.
 .
 The package holds mcp-brenvar-server, the MCP server an agent starts, and
 mcp-brenvar-desktop, the window it opens, with a menu entry that brings
 back a waiting agent's session.
CONTROL
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb=$out/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
