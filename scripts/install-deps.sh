#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, and nothing twice:
# Debian packages that are missing, then the pinned npm packages when the
# lock file changed since the last install. Takes seconds when all is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # build
  g++ cmake make pkg-config ccache ninja-build
  libwebkit2gtk-4.1-dev libgtk-3-dev libbrotli-dev libspdlog-dev libfmt-dev
  nlohmann-json3-dev libboost1.81-dev libgtest-dev libssl-dev libvips-dev libsqlite3-dev
  # fuzz targets: clang with the libFuzzer runtime
  clang-14 libclang-rt-14-dev
  # tests: headless desktop, driving it, screenshots, browser
  xvfb xauth xdotool xclip x11-utils imagemagick dbus chromium
  python3-gi  # the tests' own desktop notification service
  fonts-noto-cjk fonts-noto-color-emoji
  fonts-dejavu-core  # the contact sheet's labels: ImageMagick's default font is not installed
  # packaging: make deb, and the checks of the menu entry, metainfo, manual pages and package
  dpkg-dev desktop-file-utils appstream lintian man-db
)

missing=()
for pkg in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

command -v npm >/dev/null || { echo "install-deps: Node.js 20 with npm is needed" >&2; exit 1; }

# npm ci only when the lock file is newer than the last install.
stamp=node_modules/.package-lock.json
if [[ ! -f $stamp || package-lock.json -nt $stamp ]]; then
  echo "install-deps: npm ci"
  npm ci --no-audit --no-fund
fi
