#!/usr/bin/python3
# Makes divx_packed.avi from an MPEG-4 part 2 AVI with one B-frame between
# reference frames (unpacked.avi, see README.md): the "packed bitstream" layout
# DivX 5 writes. Each reference VOP travels in one chunk with the B-VOP that
# follows it in decode order, the B-VOP's own chunk holds a not-coded VOP,
# and the first chunk carries the DivX user data that announces the packing
# ("DivX503b1393p"). The number of chunks, and so of frames, is unchanged.
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
d = open(src, 'rb').read()


def chunks(b, off, end):
    while off + 8 <= end:
        cid, sz = b[off:off + 4], struct.unpack('<I', b[off + 4:off + 8])[0]
        yield cid, off, sz
        off += 8 + sz + (sz & 1)


top = {c: (o, s) for c, o, s in chunks(d, 12, len(d)) if c != b'LIST'}
lists = {d[o + 8:o + 12]: (o, s) for c, o, s in chunks(d, 12, len(d)) if c == b'LIST'}
hdrl_off, hdrl_size = lists[b'hdrl']
movi_off, movi_size = lists[b'movi']
samples = []
for cid, o, sz in chunks(d, movi_off + 12, movi_off + 8 + movi_size):
    if cid == b'00dc':
        samples.append(d[o + 8:o + 8 + sz])


def vop_type(s):
    i = s.find(b'\x00\x00\x01\xb6')
    return (s[i + 4] >> 6) if i >= 0 else None  # 0 I, 1 P, 2 B


# A not-coded P-VOP: coding type 01, modulo_time_base 0, marker, a 4-bit time
# increment (time base 1/10), marker, vop_coded 0, then stuffing to the byte.
NVOP = b'\x00\x00\x01\xb6' + bytes([0b01010000, 0b10011111])
USERDATA = b'\x00\x00\x01\xb2DivX503b1393p'

out, keys, i = [], [], 0
while i < len(samples):
    s = samples[i]
    if i + 1 < len(samples) and vop_type(s) != 2 and vop_type(samples[i + 1]) == 2:
        out += [s + samples[i + 1], NVOP]
        keys += [vop_type(s) == 0, False]
        i += 2
    else:
        out.append(s)
        keys.append(vop_type(s) == 0)
        i += 1
first = out[0]
at = first.find(b'\x00\x00\x01\xb6')
out[0] = first[:at] + USERDATA + first[at:]

movi = b'movi'
idx = b''
for s, k in zip(out, keys):
    idx += b'00dc' + struct.pack('<III', 0x10 if k else 0, len(movi), len(s))
    movi += b'00dc' + struct.pack('<I', len(s)) + s + (b'\x00' if len(s) & 1 else b'')
hdrl = d[hdrl_off:hdrl_off + 8 + hdrl_size]
body = b'AVI ' + hdrl + b'LIST' + struct.pack('<I', len(movi)) + movi + b'idx1' + struct.pack('<I', len(idx)) + idx
open(dst, 'wb').write(b'RIFF' + struct.pack('<I', len(body)) + body)
