#!/usr/bin/python3
# Makes the files of other makers' kinds in this folder: ffmpeg encodes where
# ffmpeg can, byte-level writing (real RIFF and QuickTime structures) where it
# cannot, and for every file ffmpeg's own decode as the reference
# (`ffmpeg -i F -f rawvideo -pix_fmt bgr24 F.bgr24`). Run in this folder.
import os
import struct
import subprocess
import zlib

FF = ["ffmpeg", "-y", "-v", "error", "-bitexact"]


def run(args):
    subprocess.run(FF + args, check=True)


def reference(name, extra=()):
    run(["-i", name, *extra, "-f", "rawvideo", "-pix_fmt", "bgr24", os.path.splitext(name)[0] + ".bgr24"])


def avi_reference(name, width, height):
    """ffmpeg's pictures of an AVI file, one per sample from the first that
    gives one: a sample without a picture of its own shows the last picture
    whose timestamp (the sample number) comes before it. ffmpeg's own
    constant-rate output fills such gaps too, but rounds: of two missing
    frames it shows the next picture in the second."""
    out = os.path.splitext(name)[0] + ".bgr24"
    run(["-i", name, "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt", "bgr24", out])
    probe = subprocess.run(["ffprobe", "-v", "quiet", "-select_streams", "v:0", "-show_entries",
                            "frame=best_effort_timestamp", "-of", "csv=p=0", name],
                           check=True, capture_output=True, text=True).stdout.split()
    pts = [int(p) for p in probe]
    pictures = open(out, "rb").read()
    size = width * height * 3
    assert len(pictures) == size * len(pts)
    samples = len(read_avi_samples(name)[1])
    frames = b""
    for k in range(pts[0], samples):
        shown = max(i for i, p in enumerate(pts) if p <= k)
        frames += pictures[shown * size:(shown + 1) * size]
    open(out, "wb").write(frames)


# --- RIFF AVI -----------------------------------------------------------------

def chunk(tag, data):
    pad = b"\0" if len(data) % 2 else b""
    return tag + struct.pack("<I", len(data)) + data + pad


def lst(kind, data):
    return chunk(b"LIST", kind + data)


def bitmapinfo(w, h, bits, compression, colors=b"", used=0):
    return struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, compression, 0, 0, 0, used, 0) + colors


def avi(path, w, h, handler, strf, frames, rate=10):
    """frames: list of (chunk id suffix or None, data, key, [palette change bytes])."""
    n = sum(1 for f in frames if f[0])
    biggest = max(len(f[1]) for f in frames)
    avih = struct.pack("<IIIIIIIIII4I", 1000000 // rate, 0, 0, 0x10, n, 0, 1, biggest, w, h, 0, 0, 0, 0)
    strh = b"vids" + handler + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, 1, rate, 0, n, biggest,
                                           0xFFFFFFFF, 0, 0, 0, w, h)
    hdrl = lst(b"hdrl", chunk(b"avih", avih) + lst(b"strl", chunk(b"strh", strh) + chunk(b"strf", strf)))
    movi = b""
    index = []
    for tag, data, key, pal in frames:
        if pal:
            movi += chunk(b"00pc", pal)
        index.append((b"00" + tag, 0x10 if key else 0, 4 + len(movi), len(data)))
        movi += chunk(b"00" + tag, data)
    idx1 = b"".join(t + struct.pack("<III", fl, off, size) for t, fl, off, size in index)
    body = b"AVI " + hdrl + lst(b"movi", movi) + chunk(b"idx1", idx1)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def palette_change(first, entries):
    """A "##pc" chunk's data: first entry, count (0 = 256), flags, PALETTEENTRY r, g, b, flags."""
    count = len(entries) & 0xFF
    return struct.pack("<BBH", first, count, 0) + b"".join(bytes((r, g, b, 0)) for r, g, b in entries)


def base_palette():
    return [((i * 37) % 256, (i * 91 + 40) % 256, (255 - i * 13) % 256) for i in range(256)]


def rgbquads(pal):
    return b"".join(bytes((b, g, r, 0)) for r, g, b in pal)


def msvideo1_8(w, h, frame, prev):
    """An 8-bit MS Video 1 frame of one-colour 4x4 blocks (a block equal to the
    previous frame's is skipped); blocks run left to right, bottom row first."""
    out = bytearray()
    skip = 0
    blocks = []
    for by in range((h // 4) - 1, -1, -1):
        for bx in range(w // 4):
            blocks.append((bx, by))

    def flush():
        nonlocal skip
        while skip:
            k = min(skip, 0x3FF)
            out.extend((k & 0xFF, 0x84 + (k >> 8)))
            skip -= k

    for bx, by in blocks:
        c = frame(bx, by)
        if prev is not None and prev(bx, by) == c:
            skip += 1
            continue
        flush()
        out.extend((c, 0x80))
    flush()
    return bytes(out)


def pal_change_files():
    w, h = 64, 48
    pal = base_palette()
    # The pictures: a diagonal pattern with a bar that moves a block a frame.
    def picture(k):
        return lambda bx, by: (bx * 3 + by * 5) % 48 if bx != k % (w // 4) else 200 + k
    changes = {4: palette_change(8, [(250, 10 * i, 0) for i in range(16)]),
               8: palette_change(0, [(255 - r, 255 - g, 255 - b) for r, g, b in pal])}
    frames = []
    for k in range(12):
        data = msvideo1_8(w, h, picture(k), picture(k - 1) if k else None)
        frames.append((b"dc", data, k == 0, changes.get(k)))
    avi("pal_change.avi", w, h, b"CRAM", bitmapinfo(w, h, 8, 0x4D415243, rgbquads(pal), 256), frames)
    # The same pictures uncompressed (bottom-up 8-bit rows).
    raw = []
    for k in range(12):
        p = picture(k)
        rows = b"".join(bytes(p(x // 4, (h - 1 - y) // 4) for x in range(w)) for y in range(h))
        raw.append((b"db", rows, True, changes.get(k)))
    avi("pal_change_raw.avi", w, h, b"DIB ", bitmapinfo(w, h, 8, 0, rgbquads(pal), 256), raw)


def tscc_files():
    """TSCC (zlib over 24-bit Microsoft RLE) with 2-byte "no change" samples."""
    w, h = 32, 24

    def rle_picture(k):
        out = bytearray()
        for y in range(h):  # bottom-up rows
            x = 0
            while x < w:
                n = min(8, w - x)
                b, g, r = (x * 7 + k * 40) % 256, (y * 9) % 256, (k * 70 + x) % 256
                out.extend((n, b, g, r))
                x += n
            out.extend((0, 0))
        out.extend((0, 1))
        return bytes(out)

    frames = []
    for k in range(10):
        if k in (3, 4, 7):
            data = b"\x00\x00"  # no change: not a zlib stream
        else:
            data = zlib.compress(rle_picture(k), 9)
        frames.append((b"dc", data, k == 0, None))
    avi("tscc_nochange.avi", w, h, b"tscc", bitmapinfo(w, h, 24, 0x63637374), frames)


def read_avi_samples(path):
    d = open(path, "rb").read()
    samples = []
    strf = None

    def walk(at, end):
        nonlocal strf
        while at + 8 <= end:
            tag, size = d[at:at + 4], struct.unpack("<I", d[at + 4:at + 8])[0]
            if tag in (b"RIFF", b"LIST"):
                walk(at + 12, at + 8 + size)
            elif tag == b"strf" and strf is None:
                strf = d[at + 8:at + 8 + size]
            elif tag[:2] == b"00" and tag[2:] in (b"dc", b"db"):
                samples.append(d[at + 8:at + 8 + size])
            at += 8 + size + (size & 1)

    walk(12, len(d))
    keys = []
    i = d.rfind(b"idx1")
    n = struct.unpack("<I", d[i + 4:i + 8])[0] // 16
    for e in range(n):
        tag, flags = d[i + 8 + 16 * e:i + 12 + 16 * e], struct.unpack("<I", d[i + 12 + 16 * e:i + 16 + 16 * e])[0]
        if tag[:2] == b"00" and tag[2:] in (b"dc", b"db"):
            keys.append(bool(flags & 0x10))
    return strf, samples, keys


def h264_files():
    run(["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10", "-frames:v", "35", "-c:v", "libx264", "-bf", "0",
         "-g", "10", "-pix_fmt", "yuv420p", "x264_src.avi"])
    strf, samples, keys = read_avi_samples("x264_src.avi")
    w, h = struct.unpack("<ii", strf[4:12])
    # Starts 5 samples into the stream, on P-frames whose references are gone
    # (as a cut capture does): the first picture comes at the key sample 5.
    for name, tag, extra in (("h264_smv2.avi", b"SMV2", b""), ("h264_x264.avi", b"X264", b"\0\0\0\0"),
                             ("h264_avc1.avi", b"avc1", b"")):
        fmt = strf[:16] + tag + strf[20:40] + extra
        fmt = struct.pack("<I", 40) + fmt[4:]
        frames = [(b"dc", s, True, None) for s in samples[5:]]
        avi(name, w, h, tag, fmt, frames)
    os.remove("x264_src.avi")


def all_key_files():
    """Indexes that mark delta frames as key frames (every sample)."""
    for name, codec in (("allkey_mpeg4.avi", ["-c:v", "mpeg4", "-bf", "0", "-g", "12"]),
                        ("allkey_cinepak.avi", ["-c:v", "cinepak", "-g", "12"])):
        src = "src_" + name
        run(["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10", "-frames:v", "30", *codec, src])
        strf, samples, keys = read_avi_samples(src)
        w, h = struct.unpack("<ii", strf[4:12])
        handler = b"FMP4" if "mpeg4" in name else b"cvid"
        avi(name, w, h, handler, strf, [(b"dc", s, True, None) for s in samples])
        os.remove(src)


# --- QuickTime -----------------------------------------------------------------

def atoms(d, at, end):
    while at + 8 <= end:
        size = struct.unpack(">I", d[at:at + 4])[0]
        if size < 8:
            return
        yield at, size, d[at + 4:at + 8]
        at += size


def find_path(d, at, end, path):
    for a, size, t in atoms(d, at, end):
        if t == path[0]:
            if len(path) == 1:
                return a, size
            return find_path(d, a + 8, a + size, path[1:])
    return None


def patch_palettised_cinepak(src, dst, table):
    """A grey Cinepak movie made palettised: the sample description's depth
    becomes 8 and its colour table id -1 (the default table) or 0 with the
    given table after it. The movie atom ends the file, so offsets stay."""
    d = bytearray(open(src, "rb").read())
    moov = find_path(d, 0, len(d), [b"moov"])
    assert moov[0] + moov[1] == len(d), "the movie atom must end the file"
    trak = find_path(d, moov[0] + 8, moov[0] + moov[1], [b"trak"])
    chain = [b"mdia", b"minf", b"stbl", b"stsd"]
    stsd = find_path(d, trak[0] + 8, trak[0] + trak[1], chain)
    entry = stsd[0] + 16  # first sample description
    depth_at = entry + 8 + 74  # after the 8-byte header: reserved(6) ref(2) ver(2) rev(2) vendor(4) tq(4) sq(4) w h hres vres(16) size(4) frames(2) name(32)
    struct.pack_into(">H", d, depth_at, 8)
    if table is None:
        struct.pack_into(">h", d, depth_at + 2, -1)
    else:
        struct.pack_into(">h", d, depth_at + 2, 0)
        ctab = struct.pack(">IHH", 0, 0, len(table) - 1) + b"".join(
            struct.pack(">HHHH", i, r * 257, g * 257, b * 257) for i, (r, g, b) in enumerate(table))
        insert_at = depth_at + 4
        d[insert_at:insert_at] = ctab
        grow = len(ctab)
        # Every atom that holds the insertion point grows.
        for at in (moov[0], trak[0]):
            struct.pack_into(">I", d, at, struct.unpack(">I", d[at:at + 4])[0] + grow)
        at, end = trak[0] + 8, trak[0] + trak[1]
        for t in chain + [None]:
            if t is None:
                struct.pack_into(">I", d, entry, struct.unpack(">I", d[entry:entry + 4])[0] + grow)
                break
            a, size = find_path(d, at, end + grow, [t])
            struct.pack_into(">I", d, a, size + grow)
            at, end = a + 8, a + size
    open(dst, "wb").write(bytes(d))


def mov_files():
    run(["-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10", "-frames:v", "8", "-c:v", "cinepak", "-g", "4",
         "-pix_fmt", "gray", "grey_cvid.mov"])
    patch_palettised_cinepak("grey_cvid.mov", "cvid_pal8_default.mov", None)
    patch_palettised_cinepak("grey_cvid.mov", "cvid_pal8_table.mov",
                             [((i * 5) % 256, (255 - i) % 256, (i * 11) % 256) for i in range(256)])
    os.remove("grey_cvid.mov")
    tone = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.8"]
    run([*tone, "-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.6", "-map", "0:a", "-map", "1:v",
         "-c:a", "pcm_s16be", "-c:v", "cinepak", "sound_first.mov"])
    run([*tone, "-f", "lavfi", "-i", "testsrc2=size=32x24:rate=10:duration=0.6", "-f", "lavfi", "-i",
         "smptebars=size=32x24:rate=10:duration=0.4", "-map", "1:v", "-map", "0:a", "-map", "2:v",
         "-c:a", "pcm_s16be", "-c:v", "cinepak", "sound_between.mov"])


if __name__ == "__main__":
    pal_change_files()
    tscc_files()
    h264_files()
    all_key_files()
    mov_files()
    for f in sorted(os.listdir(".")):
        if f.endswith(".avi"):
            strf = read_avi_samples(f)[0]
            w, h = struct.unpack("<ii", strf[4:12])
            avi_reference(f, w, abs(h))
        elif f.endswith(".mov"):
            if f == "sound_between.mov":
                reference(f, ["-map", "0:v:0"])
                os.rename("sound_between.bgr24", "sound_between.1.bgr24")
                reference(f, ["-map", "0:v:1"])
                os.rename("sound_between.bgr24", "sound_between.2.bgr24")
            else:
                reference(f)
