#!/usr/bin/env python3
# Makes the hostile inputs of the reader cost table in the given folder:
# tiny files whose headers claim huge pictures, buffers or atom counts.
# Needs ffmpeg (for the AVI inputs) and tests/data/mov/cvid.mov.
import os
import struct
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def gif(screen_w, screen_h, images):
    """images: (width, height, left, top, code-stream bytes) each."""
    out = b'GIF89a' + struct.pack('<HHBBB', screen_w, screen_h, 0xF7, 0, 0) + bytes(768)
    for w, h, left, top, data in images:
        out += b'\x2C' + struct.pack('<HHHHB', left, top, w, h, 0) + b'\x08'
        for i in range(0, len(data), 255):
            piece = data[i:i + 255]
            out += bytes([len(piece)]) + piece
        out += b'\x00'
    return out + b'\x3B'


def pack_codes(codes):
    out, acc, bits = bytearray(), 0, 0
    for code, width in codes:
        acc |= code << bits
        bits += width
        while bits >= 8:
            out.append(acc & 0xFF)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xFF)
    return bytes(out)


def zeros_stream(pixels):
    """The shortest code stream of `pixels` zeros (code size 8): each code one
    pixel longer than the one before, until the table is full."""
    codes, width, next_free, produced, length = [(256, 9), (0, 9)], 9, 258, 1, 1
    while produced < pixels:
        if next_free < 4096:
            code, length = next_free, length + 1
            next_free += 1
        else:
            code = 4095
        codes.append((code, width))
        produced += length
        if next_free == (1 << width) and width < 12:
            width += 1
    codes.append((257, width))
    return pack_codes(codes)


def riff_chunks(data, start, end):
    pos = start
    while pos + 8 <= end:
        cid, size = data[pos:pos + 4], struct.unpack_from('<I', data, pos + 4)[0]
        yield cid, pos, size
        pos += 8 + size + (size & 1)


def patch_suggested(avi, value):
    data = bytearray(avi)
    pos = 0
    while True:
        pos = data.find(b'strh', pos)
        if pos < 0:
            break
        struct.pack_into('<I', data, pos + 8 + 36, value)
        pos += 4
    pos = data.find(b'avih')
    struct.pack_into('<I', data, pos + 8 + 28, value)
    return bytes(data)


def ffmpeg(args, out):
    subprocess.run(['ffmpeg', '-loglevel', 'error', '-y'] + args + [out], check=True)


def main(folder):
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)
    # GIF: a 16384 x 16384 image on a 1 x 1 screen, with a few codes of data.
    open(p('gif_16384_on_1x1.gif'), 'wb').write(
        gif(1, 1, [(16384, 16384, 0, 0, pack_codes([(256, 9)] + [(0, 9)] * 700 + [(257, 9)]))]))
    # GIF: a 65535 x 4095 image of zeros on a 1 x 1 screen, its data complete.
    open(p('gif_65535x4095_on_1x1.gif'), 'wb').write(
        gif(1, 1, [(65535, 4095, 0, 0, zeros_stream(65535 * 4095))]))
    # GIF: an 8192 x 8192 screen with 50 (and 1024) one-pixel images.
    one = pack_codes([(256, 9), (0, 9), (257, 9)])
    for n in (50, 1024):
        open(p('gif_8192_screen_%d_pixels.gif' % n), 'wb').write(
            gif(8192, 8192, [(1, 1, k % 8192, k % 8192, one) for k in range(n)]))
    # GIF: a million empty comment blocks before one image (3 MB of 3-byte blocks).
    one_image = gif(1, 1, [(1, 1, 0, 0, one)])
    open(p('gif_1000000_comments.gif'), 'wb').write(one_image[:781] + b'\x21\xFE\x00' * 1000000 + one_image[781:])
    # GIF: a million one-pixel frames on a 16 x 16 screen.
    frame = lambda k: b'\x2C' + struct.pack('<HHHHB', k % 16, k // 16 % 16, 1, 1, 0) + b'\x08' + bytes([len(one)]) + one + b'\x00'
    open(p('gif_1000000_frames.gif'), 'wb').write(
        gif(16, 16, [])[:-1] + b''.join(frame(k) for k in range(1000000)) + b'\x3B')
    # AVI: a tiny MJPEG file whose headers suggest a 256 MB buffer.
    small = p('tmp_small.avi')
    ffmpeg(['-f', 'lavfi', '-i', 'testsrc=size=16x16:rate=5', '-frames:v', '3', '-c:v', 'mjpeg'], small)
    open(p('avi_suggested_256mb.avi'), 'wb').write(patch_suggested(open(small, 'rb').read(), 0x0FFFFFFF))
    # AVI: 100 such video streams.
    many = p('tmp_many.avi')
    ffmpeg(['-i', small] + ['-map', '0:v'] * 100 + ['-c', 'copy'], many)
    open(p('avi_100_streams_suggested_256mb.avi'), 'wb').write(patch_suggested(open(many, 'rb').read(), 0x0FFFFFFF))
    # AVI: one 8192 x 8192 MJPEG frame that the index lists 300 times.
    big = p('tmp_big.avi')
    ffmpeg(['-f', 'lavfi', '-i', 'color=c=gray:size=8192x8192', '-frames:v', '1', '-c:v', 'mjpeg', '-q:v', '31'], big)
    data = bytearray(open(big, 'rb').read())
    idx = data.find(b'idx1')
    size = struct.unpack_from('<I', data, idx + 4)[0]
    entries = [data[idx + 8 + i:idx + 8 + i + 16] for i in range(0, size, 16)]
    video = [e for e in entries if e[:4] == b'00dc'][0]
    new_idx = b'idx1' + struct.pack('<I', 16 * 300) + bytes(video) * 300
    data = data[:idx] + new_idx + data[idx + 8 + size:]
    struct.pack_into('<I', data, 4, len(data) - 8)
    struct.pack_into('<I', data, data.find(b'avih') + 8 + 16, 300)   # dwTotalFrames
    struct.pack_into('<I', data, data.find(b'strh') + 8 + 32, 300)   # dwLength
    open(p('avi_8192_mjpeg_listed_300.avi'), 'wb').write(bytes(data))
    for t in (small, many, big):
        os.remove(t)
    # AVI: one 8192 x 8192 MJPEG frame (about 400 KB).
    ffmpeg(['-f', 'lavfi', '-i', 'color=c=gray:size=8192x8192', '-frames:v', '1', '-c:v', 'mjpeg', '-q:v', '31'],
           p('avi_mjpeg_8192.avi'))
    # GIF: 100,000 one-pixel frames on a 16 x 16 screen.
    open(p('gif_100000_frames.gif'), 'wb').write(
        gif(16, 16, [])[:-1] + b''.join(frame(k) for k in range(100000)) + b'\x3B')
    # GIF: a 65535 x 65535 screen (more than can be held) with one pixel.
    open(p('gif_65535_screen.gif'), 'wb').write(gif(65535, 65535, [(1, 1, 0, 0, one)]))
    # BMP: a 154-byte header claiming 8192 x 8192 x 24, and a 253-byte RLE8
    # bitmap claiming 8192 x 8192 whose runs cover a few rows.
    def bmp(width, height, bits, comp, data, colours=0):
        off = 14 + 40 + 4 * colours
        hdr = struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, comp, len(data), 2835, 2835, colours, 0)
        return b'BM' + struct.pack('<IHHI', off + len(data), 0, 0, off) + hdr + bytes(4 * colours) + data
    open(p('bmp_154_8192.bmp'), 'wb').write(bmp(8192, 8192, 24, 0, bytes(100)))
    rle = (b'\xff\x07' * 40 + b'\x00\x00') * 3
    open(p('bmp_rle_253.bmp'), 'wb').write(bmp(8192, 8192, 8, 1, rle[:253 - 62 - 2] + b'\x00\x01', 2))
    # QuickTime: 1,000,000 empty atoms at the start of "moov".
    mov = open(os.path.join(ROOT, 'tests/data/mov/cvid.mov'), 'rb').read()
    moov = mov.find(b'moov') - 4
    size = struct.unpack_from('>I', mov, moov)[0]
    junk = struct.pack('>I4s', 8, b'free') * 1000000
    out = mov[:moov] + struct.pack('>I', size + len(junk)) + b'moov' + junk + mov[moov + 8:]
    open(p('mov_1000000_atoms.mov'), 'wb').write(out)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'hostile')
