#!/usr/bin/env bash
# Renders resources/rovadel.svg into the Windows icon resources/rovadel.ico (16, 32, 48, 64 and
# 128 px as 32-bit bitmaps with alpha, 256 px as a PNG entry) and the 256 px resources/rovadel.png
# for Linux desktops, then checks the icon's layout byte by byte.
# Needs rsvg-convert (librsvg2-bin), ImageMagick (imagemagick) and python3.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# Another "convert" may come earlier on the PATH; ImageMagick's is the one in /usr/bin.
magick=/usr/bin/convert
for tool in rsvg-convert "$magick" /usr/bin/identify python3; do
    command -v "$tool" >/dev/null || { echo "render-icon.sh: $tool is missing" >&2; exit 1; }
done

svg=resources/rovadel.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sizes=(16 32 48 64 128 256)
for size in "${sizes[@]}"; do
    rsvg-convert --width "$size" --height "$size" --format png "$svg" --output "$work/$size.png"
    # Raw rows, blue-green-red-alpha, the byte order of a 32-bit icon bitmap.
    "$magick" "$work/$size.png" -depth 8 "BGRA:$work/$size.bgra"
done
cp "$work/256.png" resources/rovadel.png

# ImageMagick writes every ICO entry as a bitmap, so the icon is put together here.
python3 - "$work" resources/rovadel.ico "${sizes[@]}" <<'EOF'
import struct, sys

work, target, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
PNG = b"\x89PNG\r\n\x1a\n"

def bitmap(size):
    # An icon bitmap: BITMAPINFOHEADER with twice the height (colour rows, then the AND mask),
    # rows bottom-up. With 32-bit colour the alpha channel decides; the mask stays clear.
    raw = open(f"{work}/{size}.bgra", "rb").read()
    assert len(raw) == size * size * 4
    row = size * 4
    pixels = b"".join(raw[y * row:(y + 1) * row] for y in reversed(range(size)))
    mask = bytes(((size + 31) // 32) * 4 * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask

images = [open(f"{work}/{s}.png", "rb").read() if s >= 256 else bitmap(s) for s in sizes]
offset = 6 + 16 * len(images)
directory = struct.pack("<HHH", 0, 1, len(images))
for size, data in zip(sizes, images):
    # Width and height 0 stand for 256.
    directory += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(target, "wb") as out:
    out.write(directory + b"".join(images))

# Read it back as a reader would.
data = open(target, "rb").read()
reserved, kind, count = struct.unpack_from("<HHH", data, 0)
assert (reserved, kind, count) == (0, 1, len(sizes)), "bad ICONDIR"
for i, size in enumerate(sizes):
    w, h, colours, _, planes, bits, length, start = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
    assert (w or 256, h or 256) == (size, size) and planes == 1 and bits == 32, f"entry {i}"
    body = data[start:start + length]
    assert len(body) == length, f"entry {i} runs past the end"
    if size >= 256:
        assert body.startswith(PNG), "the 256 px entry is not a PNG"
        print(f"{size:4d} px  PNG     {length:7d} bytes")
    else:
        hsize, bw, bh, bplanes, bbits = struct.unpack_from("<IiiHH", body, 0)
        assert (hsize, bw, bh, bplanes, bbits) == (40, size, 2 * size, 1, 32), f"entry {i} header"
        print(f"{size:4d} px  bitmap  {length:7d} bytes, 32 bits per pixel")
print(f"{target}: {len(data)} bytes")
EOF
echo "resources/rovadel.png: $(/usr/bin/identify -format '%wx%h %[channels]' resources/rovadel.png)"
