#!/bin/bash
# Makes the GIFs of tests/export/gif_resave_test.cpp with the real tools
# (ffmpeg, gifsicle, ImageMagick, Pillow) and a few by hand. Run from this
# folder; the files are committed, this script says how they were made.
set -euo pipefail
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Eight 48 x 36 frames: a still colour field with a square moving over it.
$py - "$work" <<'PY'
import sys
from PIL import Image, ImageDraw
out = sys.argv[1]
for i in range(8):
    im = Image.new("RGB", (48, 36))
    px = im.load()
    for y in range(36):
        for x in range(48):
            px[x, y] = (x * 5, y * 7, 128 + (x * y) % 96)
    d = ImageDraw.Draw(im)
    d.rectangle([4 + i * 4, 6 + (i % 3) * 5, 15 + i * 4, 17 + (i % 3) * 5], fill=(250, 40 + i * 20, 30))
    d.ellipse([30 - i * 2, 20, 38 - i * 2, 28], fill=(20, 230, 60 + i * 10))
    im.save(f"{out}/f{i}.png")
PY

# ffmpeg: its default GIF encoder (offsetting and transparent unchanged
# pixels), and transdiff asked for alone on a palette of the clip.
ffmpeg -v error -y -framerate 10 -i "$work/f%d.png" ff_default.gif
ffmpeg -v error -y -framerate 10 -i "$work/f%d.png" \
    -vf "split[a][b];[a]palettegen=max_colors=64[p];[b][p]paletteuse" -gifflags +transdiff ff_transdiff.gif

# ImageMagick: full frames, then optimised ones and small palettes.
convert -delay 10 "$work"/f?.png -loop 0 "$work/im_full.gif"
convert "$work/im_full.gif" -layers optimize im_optimize.gif
convert "$work/im_full.gif" -layers OptimizeTransparency im_opt_transparency.gif
convert "$work/im_full.gif" +dither -colors 16 -layers optimize im_16.gif
convert "$work/im_full.gif" -colors 128 im_128.gif

# gifsicle over ImageMagick's full frames.
gifsicle -O1 "$work/im_full.gif" -o gs_O1.gif
gifsicle -O3 "$work/im_full.gif" -o gs_O3.gif
gifsicle -O2 --colors 64 "$work/im_full.gif" -o gs_colors64.gif

# Pillow: optimize, disposal 2 on every frame, per-frame durations, loop=2.
$py - "$work" <<'PY'
import sys
from PIL import Image
w = sys.argv[1]
frames = [Image.open(f"{w}/f{i}.png").convert("RGB") for i in range(8)]
pal = [f.quantize(64) for f in frames]
pal[0].save("pil_optimize.gif", save_all=True, append_images=pal[1:], optimize=True, duration=80, loop=0)
pal[0].save("pil_disposal2.gif", save_all=True, append_images=pal[1:], disposal=2, duration=50, loop=0)
pal[0].save("pil_durations.gif", save_all=True, append_images=pal[1:3], duration=[10, 3000, 1000], loop=0)
pal[0].save("pil_loop2.gif", save_all=True, append_images=pal[1:4], duration=100, loop=2)
PY

# By hand: disposal 2 and 3 with transparency, local tables only, and
# interlaced sub-frames with their own tables.
$py - <<'PY'
import struct

def lzw(indices, bits=8):
    # Codes of bits + 1 bits only: a clear code before the table would grow.
    clear, end = 1 << bits, (1 << bits) + 1
    width = bits + 1
    limit = (1 << width) - (1 << bits) - 2
    codes = []
    for k, v in enumerate(indices):
        if k % limit == 0:
            codes.append(clear)
        codes.append(v)
    codes.append(end)
    acc = nbits = 0
    out = bytearray()
    for c in codes:
        acc |= c << nbits
        nbits += width
        while nbits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            nbits -= 8
    if nbits:
        out.append(acc & 0xFF)
    blocks = bytearray([bits])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks += bytes([len(chunk)]) + chunk
    return bytes(blocks + b"\0")

def table(n, seed):
    return bytes((i * 37 + seed * 11) % 256 if c == 0 else (i * 73 + seed * 5 + c * 90) % 256
                 for i in range(n) for c in range(3))

def gce(disposal=0, transparent=None, delay=10):
    packed = disposal << 2 | (1 if transparent is not None else 0)
    return b"\x21\xF9\x04" + bytes([packed]) + struct.pack("<H", delay) + bytes([transparent or 0]) + b"\0"

def image(left, top, w, h, px, local=None, interlace=False):
    packed = 0
    if local is not None:
        n = len(local) // 3
        packed |= 0x80 | (n.bit_length() - 2)
    if interlace:
        packed |= 0x40
        rows = [px[y * w:(y + 1) * w] for y in range(h)]
        order = list(range(0, h, 8)) + list(range(4, h, 8)) + list(range(2, h, 4)) + list(range(1, h, 2))
        px = [v for y in order for v in rows[y]]
    out = b"\x2C" + struct.pack("<HHHH", left, top, w, h) + bytes([packed])
    if local is not None:
        out += local
    return out + lzw(px)

def screen(w, h, gtable=None, background=0):
    packed = 0x70
    if gtable is not None:
        packed |= 0x80 | ((len(gtable) // 3).bit_length() - 2)
    head = b"GIF89a" + struct.pack("<HH", w, h) + bytes([packed, background, 0])
    return head + (gtable or b"")

loop = b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
W, H = 24, 16
full = [(x + y * 3) % 64 for y in range(H) for x in range(W)]
box = lambda w, h, v: [v + (x + y) % 4 for y in range(h) for x in range(w)]

# Disposal 2 and 3: a patch put back to the background, a patch put back to
# what was beneath, a transparent patch over both.
g = screen(W, H, table(64, 1)) + loop
g += gce(0) + image(0, 0, W, H, full)
g += gce(2, delay=20) + image(2, 2, 8, 6, box(8, 6, 40))
g += gce(3, transparent=0, delay=30) + image(6, 4, 10, 8, [0 if (x + y) % 3 == 0 else 50 for y in range(8) for x in range(10)])
g += gce(1, transparent=0) + image(12, 6, 8, 8, [0 if x < 4 else 20 for y in range(8) for x in range(8)])
g += gce(3, delay=5) + image(0, 8, 24, 8, box(24, 8, 10))
g += gce(0) + image(16, 0, 8, 8, box(8, 8, 30))
open("hand_disposal.gif", "wb").write(g + b"\x3B")

# No global table: every image brings its own, of 4, 16 and 64 entries.
g = screen(W, H) + loop
g += gce(1) + image(0, 0, W, H, [v % 16 for v in full], table(16, 2))
g += gce(1, transparent=3) + image(4, 4, 8, 8, [(x + y) % 4 for y in range(8) for x in range(8)], table(4, 3))
g += gce(2) + image(10, 2, 12, 10, [(x * y) % 64 for y in range(10) for x in range(12)], table(64, 4))
g += gce(0) + image(0, 10, 10, 6, [x % 16 for y in range(6) for x in range(10)], table(16, 5))
open("hand_local_only.gif", "wb").write(g + b"\x3B")

# Interlaced images of every height the passes care about, placed off the
# origin, one of them reaching past the screen.
g = screen(W, H, table(32, 6)) + loop
g += gce(0) + image(0, 0, W, H, [v % 32 for v in full], interlace=True)
for k, h in enumerate((1, 3, 5, 9)):
    g += gce(1, transparent=7) + image(k * 5, 16 - h if k < 3 else 10, 6, h,
                                       [7 if (x + y) % 2 else (k * 8 + x + y) % 32 for y in range(h) for x in range(6)],
                                       table(32, 7 + k) if k % 2 else None, interlace=True)
open("hand_interlaced.gif", "wb").write(g + b"\x3B")
PY
