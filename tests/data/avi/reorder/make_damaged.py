#!/usr/bin/env python3
"""x264_bf3_g6_damaged.avi: x264_bf3_g6.avi with two samples damaged in place
(the index unchanged): sample 9 (inside the IDR run 6-11) overwritten with
0xFF bytes, which hold no unit the decoder takes, so that it gives no picture
for it and the count of pictures falls one behind the samples; the second
half of sample 20's bytes (run 18-23) overwritten the same way, so that its
picture comes out damaged."""
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
d = bytearray(open(src, 'rb').read())
pos = d.find(b'movi') + 4
n = 0
while pos + 8 <= len(d):
    cid = bytes(d[pos:pos + 4])
    size = struct.unpack('<I', d[pos + 4:pos + 8])[0]
    if cid == b'idx1':
        break
    if cid == b'LIST':
        pos += 12
        continue
    if cid[2:] == b'dc':
        body = pos + 8
        if n == 9:
            d[body:body + size] = b'\xff' * size
        elif n == 20:
            d[body + size // 2:body + size] = b'\xff' * (size - size // 2)
        n += 1
    pos += 8 + size + (size & 1)
open(dst, 'wb').write(d)
