#!/usr/bin/env bash
# Renders every icon of the desktop shell and the web client from the one SVG
# source, src/icons/icon-source.svg. The outputs are committed, so a build needs
# none of these tools; run this only after changing the source.
#
# Needs: rsvg-convert (librsvg2-bin), convert (imagemagick), png2icns (icnsutils).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source_svg="$root/src/icons/icon-source.svg"
icons="$root/src/icons"
web="$root/web/static"

for tool in rsvg-convert convert png2icns; do
  if ! command -v "$tool" >/dev/null; then
    echo "make-icons: '$tool' is missing; install it with: apt-get install librsvg2-bin imagemagick icnsutils" >&2
    exit 1
  fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each size is rendered from the vector source rather than scaled down from a
# large bitmap, so the small icons stay sharp. Metadata is stripped so that
# running the script again gives identical files.
render() {
  local size=$1 out=$2
  rsvg-convert --width "$size" --height "$size" --format png "$source_svg" --output "$work/raw-$size.png"
  convert "$work/raw-$size.png" -strip -define png:exclude-chunks=date,time,tIME "PNG32:$out"
}

for size in 16 24 32 48 64 128 256 512; do
  render "$size" "$work/$size.png"
done

# The desktop's icon theme (hicolor): one PNG per size, installed beside the
# vector source as the scalable icon.
mkdir -p "$icons/hicolor"
for size in 16 24 32 48 64 128 256 512; do
  cp "$work/$size.png" "$icons/hicolor/${size}x${size}.png"
done

cp "$work/32.png" "$icons/32x32.png"
cp "$work/128.png" "$icons/128x128.png"
cp "$work/256.png" "$icons/128x128@2x.png"

png2icns "$icons/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" "$work/64.png" "$work/128.png" "$work/256.png" "$icons/icon.ico"

# The window icon is embedded in the executable as raw pixels: 32 x 32 RGBA,
# 8 bits a channel, not premultiplied, rows top to bottom.
convert "$work/32.png" -depth 8 "rgba:$icons/32x32.rgba"
size=$(stat -c %s "$icons/32x32.rgba")
if [ "$size" -ne 4096 ]; then
  echo "make-icons: 32x32.rgba has $size bytes, expected 4096" >&2
  exit 1
fi

convert "$work/16.png" "$work/32.png" "$work/48.png" "$web/favicon.ico"
render 192 "$web/icon-192.png"
cp "$source_svg" "$web/icon.svg"

echo "make-icons: icons written to src/icons, src/icons/hicolor and web/static"
