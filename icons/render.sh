#!/usr/bin/env bash
# Renders the application icon from logo.svg into every image the build and the
# packages use. The results are committed, so a build never needs these tools
# (apt: librsvg2-bin, icnsutils, python3). Run it after changing logo.svg.
set -euo pipefail
cd "$(dirname "$0")"

render() { rsvg-convert --width "$1" --height "$1" --format png logo.svg --output "$2"; }

# The executable's icon group and the icon embedded for the windows and the tray.
for size in 16 24 32 48 64 256; do
  render "$size" "${size}x${size}.png"
done
# The sizes the packaged program lists.
render 128 128x128.png
cp 256x256.png 128x128@2x.png

# Every image of the .ico is stored as PNG (32-bit with alpha), as the
# executable's icon group carries them.
python3 - 16x16.png 24x24.png 32x32.png 48x48.png 64x64.png 256x256.png <<'PY'
import struct, sys
pngs = [open(p, 'rb').read() for p in sys.argv[1:]]
sizes = [int(p.split('x')[0]) for p in sys.argv[1:]]
out = struct.pack('<HHH', 0, 1, len(pngs))
offset = 6 + 16 * len(pngs)
for size, data in zip(sizes, pngs):
    out += struct.pack('<BBBBHHII', size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open('icon.ico', 'wb').write(out + b''.join(pngs))
PY

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for size in 16 32 48 128 256 512; do
  render "$size" "$tmp/$size.png"
done
png2icns icon.icns "$tmp"/16.png "$tmp"/32.png "$tmp"/48.png "$tmp"/128.png "$tmp"/256.png "$tmp"/512.png >/dev/null
