#!/usr/bin/python3
# Makes the BMP fixtures of this folder and their reference decodes.
# Run in this folder with Debian's python3 (python3-pil) and ImageMagick.
# Each NAME.bmp gets NAME.rgb: the picture as an independent decoder reads
# it, top-down rows of width x 3 bytes (red, green, blue).
import struct
import subprocess
from PIL import Image, ImageFile

W, H = 13, 7


def source():
    im = Image.new('RGB', (W, H))
    for y in range(H):
        for x in range(W):
            im.putpixel((x, y), (x * 19 % 256, y * 37 % 256, (x * y * 11 + 50) % 256))
    return im


def pil_reference(name, truncated=False):
    ImageFile.LOAD_TRUNCATED_IMAGES = truncated
    with Image.open(name + '.bmp') as im:
        im.load()
        data = im.convert('RGB').tobytes()
    open(name + '.rgb', 'wb').write(data)


def magick_reference(name):
    subprocess.run(['convert', name + '.bmp', '-depth', '8', 'rgb:' + name + '.rgb'], check=True)


def bmp(header, table, pixels, offset=None):
    """A file header, the given information header, colour table and pixels."""
    off = 14 + len(header) + len(table) if offset is None else offset
    body = header + table
    body += b'\0' * (off - 14 - len(body))
    return struct.pack('<2sIHHI', b'BM', 14 + len(body) + len(pixels), 0, 0, off) + body + pixels


def info(width, height, bits, compression=0, size=40, clr_used=0, size_image=0):
    h = struct.pack('<IiiHHIIiiII', size, width, height, 1, bits, compression, size_image, 2835, 2835, clr_used, 0)
    return h + b'\0' * (size - 40) if size > 40 else h[:size]


def rows(im, bits, pack, top_down=False):
    """Stored rows (bottom-up unless top_down) of pixels packed by pack(x, y)."""
    stride = (bits * W + 31) // 32 * 4
    out = b''
    order = range(H) if top_down else range(H - 1, -1, -1)
    for y in order:
        r = b''.join(pack(x, y) for x in range(W))
        out += r + b'\0' * (stride - len(r))
    return out


def masked(im, masks, bits):
    def channel(v, m):
        if m == 0:
            return 0
        shift = (m & -m).bit_length() - 1
        width = bin(m).count('1')
        return (v >> (8 - width) if width <= 8 else v << (width - 8)) << shift

    def pack(x, y):
        r, g, b = im.getpixel((x, y))
        v = channel(r, masks[0]) | channel(g, masks[1]) | channel(b, masks[2])
        return struct.pack('<H' if bits == 16 else '<I', v)
    return pack


def palette_image(im, colors):
    return im.quantize(colors, dither=Image.Dither.NONE)


def quads(pal):
    return b''.join(bytes([pal[3 * i + 2], pal[3 * i + 1], pal[3 * i], 0]) for i in range(len(pal) // 3))


def write(name, data):
    open(name + '.bmp', 'wb').write(data)


def rle4(pal):
    """A 4-bit run-length picture with runs, absolute runs, an early end of
    line, a delta move and the end-of-bitmap code; skipped pixels are index 0."""
    d = bytes([5, 0x12, 0, 5, 0x34, 0x56, 0x70, 0, 3, 0x9A]) + b'\0\0'   # row 0: run, absolute (padded), run
    d += bytes([13, 0xFE]) + b'\0\0'                                       # row 1: a full run
    d += bytes([4, 0xAB]) + b'\0\0'                                        # row 2: ends early
    d += bytes([2, 0x11, 0, 2, 3, 1, 4, 0x22]) + b'\0\0'                   # row 3: delta 3 right, 1 up
    d += bytes([6, 0x33]) + b'\0\1\0\0'                                # row 5, end of bitmap, padding
    write('rle4', bmp(info(W, H, 4, 2, clr_used=16, size_image=len(d)), quads(pal), d))


def main():
    im = source()
    # Depths 1, 4 and 8 without compression, 24 bits: Pillow and ImageMagick.
    im.convert('1').save('bits1.bmp')
    pil_reference('bits1')
    subprocess.run(['convert', 'src.png', '-colors', '12', '-compress', 'none', 'BMP3:bits4.bmp'], check=True)
    pil_reference('bits4')
    palette_image(im, 40).save('bits8.bmp')
    pil_reference('bits8')
    im.save('bits24.bmp')
    pil_reference('bits24')
    # Run-length: ImageMagick's default for an 8-bit file, and a made 4-bit one.
    subprocess.run(['convert', 'src.png', '-colors', '40', '-compress', 'RLE', 'BMP3:rle8.bmp'], check=True)
    pil_reference('rle8')
    # (Pillow 9.4 misreads absolute runs of 4-bit data; ImageMagick and ffmpeg agree.)
    rle4(palette_image(im, 16).getpalette()[:48])
    magick_reference('rle4')
    # 16 bits: 5-5-5 and 5-6-5 as ImageMagick writes them.
    subprocess.run(['convert', 'src.png', '-define', 'bmp:subtype=RGB555', 'bits16_555.bmp'], check=True)
    magick_reference('bits16_555')
    subprocess.run(['convert', 'src.png', '-define', 'bmp:subtype=RGB565', 'bits16_565.bmp'], check=True)
    magick_reference('bits16_565')
    # Colour masks: the default 32-bit ones and another order. (Channels
    # narrower or wider than 8 bits other than 5-5-5 and 5-6-5 are widened by
    # each decoder its own way; the reader's tests check those by rule.)
    for name, bits, masks, size in [
        ('bits32', 32, (0xFF0000, 0xFF00, 0xFF), 40),
        ('bits32_rgbx', 32, (0xFF, 0xFF00, 0xFF0000), 108),
    ]:
        h = info(W, H, bits, 3, size)
        m = struct.pack('<III', *masks)
        header = h[:40] + m + h[52:] if size > 40 else h + m
        write(name, bmp(header, b'', rows(im, bits, masked(im, masks, bits))))
        magick_reference(name)
    # Top-down rows (negative height).
    write('topdown24', bmp(info(W, -H, 24), b'', rows(im, 24, lambda x, y: bytes(reversed(im.getpixel((x, y)))), True)))
    pil_reference('topdown24')
    # OS/2 headers: the 12-byte one (ImageMagick's BMP2) and a 64-byte one.
    subprocess.run(['convert', 'src.png', '-colors', '40', '-type', 'palette', 'BMP2:os2_8.bmp'], check=True)
    pil_reference('os2_8')
    p8 = palette_image(im, 40)
    pal = p8.getpalette()[:768]
    pal += [0] * (768 - len(pal))
    write('os2v2_8', bmp(info(W, H, 8, 0, 64), quads(pal), rows(p8, 8, lambda x, y: bytes([p8.getpixel((x, y))]))))
    pil_reference('os2v2_8')
    # Pixel data cut short after three rows, and without its top row. (Pillow
    # leaves out a row that is there only in part; the reader's tests check
    # those.)
    data = open('bits24.bmp', 'rb').read()
    open('cut24.bmp', 'wb').write(data[:54 + 40 * 3])
    pil_reference('cut24', truncated=True)
    data = open('bits8.bmp', 'rb').read()
    off = struct.unpack_from('<I', data, 10)[0]
    open('cut8.bmp', 'wb').write(data[:off + 16 * (H - 1)])
    pil_reference('cut8', truncated=True)


if __name__ == '__main__':
    im = source()
    im.save('src.png')
    main()
    import os
    os.remove('src.png')
