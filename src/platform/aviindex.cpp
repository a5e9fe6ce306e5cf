// Sample tables from the index of an AVI file. Every entry is checked
// against the file: a sample that lies outside it (or is absurdly large) is
// kept as a frame that fails to read, so frame numbers stay as the file has them.
#include "platform/aviindex.h"

#include <algorithm>

namespace zent::avi {

namespace {

constexpr uint32_t kAviIndexOfIndexes = 0;
constexpr uint32_t kAviIndexOfChunks = 1;

bool U64le(ByteCursor& c, uint64_t& v) {
    uint32_t lo, hi;
    if (!c.U32le(lo) || !c.U32le(hi)) return false;
    v = uint64_t(hi) << 32 | lo;
    return true;
}

uint16_t TwoCC(uint32_t ckid) { return uint16_t(ckid >> 16); }
constexpr uint16_t kPaletteChange = uint16_t('p' | 'c' << 8);
constexpr uint16_t kIndexChunk = uint16_t('i' | 'x' << 8);

void AddSample(File& f, Stream& s, uint64_t pos, uint64_t size, bool key) {
    if (s.samples.size() >= kMaxSamplesPerStream || f.totalSamples >= kMaxSamplesPerFile) return;
    ++f.totalSamples;
    const uint64_t fileSize = f.reader.Size();
    Sample smp;
    smp.offset = pos;
    smp.size = uint32_t(std::min<uint64_t>(size, UINT32_MAX));
    smp.key = key;
    smp.bad = size > kAviMaxSampleBytes || pos > fileSize || size > fileSize - pos;
    s.samples.push_back(smp);
}

void ClearSamples(File& f, Stream& s) {
    f.totalSamples -= uint32_t(s.samples.size());
    s.samples.clear();
}

// A standard index ("ix##", or an "indx" that indexes chunks directly):
// header, base offset, then (offset, size) pairs; bit 31 of the size marks a
// frame that is not a key frame.
bool ReadStdIndex(File& f, Stream& s, size_t stream, ByteCursor c) {
    uint16_t longs;
    uint8_t subType, type;
    uint32_t count, chunkId, reserved;
    uint64_t base;
    if (!c.U16le(longs) || !c.U8(subType) || !c.U8(type) || !c.U32le(count) || !c.Tag(chunkId) ||
        !U64le(c, base) || !c.U32le(reserved))
        return false;
    // Only the index of this stream's own chunks is taken, so several streams
    // cannot list the same chunks.
    if (type != kAviIndexOfChunks || longs < 2 || StreamNumberOf(chunkId) != int(stream)) return false;
    const uint64_t entryBytes = uint64_t(longs) * 4;
    count = uint32_t(std::min<uint64_t>(count, c.Remaining() / entryBytes));
    std::vector<uint8_t> block;
    const uint32_t perBlock = 8192;
    for (uint32_t done = 0; done < count;) {
        uint32_t n = std::min(perBlock, count - done);
        block.resize(size_t(n * entryBytes));
        if (!c.Bytes(block.data(), block.size())) return false;
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* e = block.data() + i * entryBytes;
            uint32_t off = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16 | uint32_t(e[3]) << 24;
            uint32_t sz = uint32_t(e[4]) | uint32_t(e[5]) << 8 | uint32_t(e[6]) << 16 | uint32_t(e[7]) << 24;
            bool key = (sz & 0x80000000u) == 0;
            uint64_t pos = base > f.reader.Size() ? UINT64_MAX : base + off;
            AddSample(f, s, pos, sz & 0x7FFFFFFFu, key);
        }
        done += n;
    }
    return true;
}

// An OpenDML "indx": either a super index pointing at "ix##" chunks (which
// must follow one another without overlapping, so a file cannot list the
// same chunk twice), or a standard index itself.
bool ReadOdmlIndex(File& f, Stream& s, size_t stream) {
    ByteCursor c(f.reader, s.indxPos, s.indxPos + s.indxSize);
    uint16_t longs;
    uint8_t subType, type;
    uint32_t count, chunkId;
    if (!c.U16le(longs) || !c.U8(subType) || !c.U8(type) || !c.U32le(count) || !c.Tag(chunkId)) return false;
    if (type == kAviIndexOfChunks) return ReadStdIndex(f, s, stream, ByteCursor(f.reader, s.indxPos, c.End()));
    if (type != kAviIndexOfIndexes || longs != 4 || !c.Skip(12)) return false;
    count = uint32_t(std::min<uint64_t>(count, c.Remaining() / 16));
    uint64_t nextFree = 0;
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t off;
        uint32_t size, duration;
        if (!U64le(c, off) || !c.U32le(size) || !c.U32le(duration)) break;
        ByteCursor top(f.reader);
        Chunk ck;
        if (off < nextFree || !top.Seek(off) || !NextChunk(top, ck)) continue;
        nextFree = ck.data.End();
        any = ReadStdIndex(f, s, stream, ck.data) || any;
    }
    return any;
}

// Offsets in "idx1" count from the list type "movi" in most files and from
// the start of the file in some; the first entry tells which: the chunk id
// must stand where the entry points.
uint64_t Idx1Base(const File& f, const Layout& lay, uint32_t ckid, uint32_t off) {
    auto idAt = [&](uint64_t pos) {
        ByteCursor c(f.reader);
        uint32_t id;
        return c.Seek(pos) && c.Tag(id) && id == ckid;
    };
    if (idAt(lay.moviBase + off)) return lay.moviBase;
    if (idAt(off)) return 0;
    return off < lay.moviBase ? lay.moviBase : 0;
}

void ReadIdx1(File& f, const Layout& lay, std::vector<Stream>& streams, const std::vector<bool>& want) {
    ByteCursor c(f.reader, lay.idx1Pos, lay.idx1Pos + lay.idx1Size);
    const uint64_t count = lay.idx1Size / 16;
    bool haveBase = false;
    uint64_t base = lay.moviBase;
    std::vector<uint8_t> block;
    for (uint64_t done = 0; done < count;) {
        uint64_t n = std::min<uint64_t>(4096, count - done);
        block.resize(size_t(n * 16));
        if (!c.Bytes(block.data(), block.size())) return;
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* e = block.data() + i * 16;
            auto le = [e](int k) {
                return uint32_t(e[k]) | uint32_t(e[k + 1]) << 8 | uint32_t(e[k + 2]) << 16 | uint32_t(e[k + 3]) << 24;
            };
            uint32_t ckid = le(0), flags = le(4), off = le(8), size = le(12);
            int sn = StreamNumberOf(ckid);
            if (sn < 0 || size_t(sn) >= streams.size() || !want[size_t(sn)]) continue;
            if (TwoCC(ckid) == kPaletteChange || TwoCC(ckid) == kIndexChunk) continue;
            if (!haveBase) {
                base = Idx1Base(f, lay, ckid, off);
                haveBase = true;
            }
            AddSample(f, streams[size_t(sn)], base + off + 8, size, (flags & AVIIF_KEYFRAME) != 0);
        }
        done += n;
    }
}

// Without an index, the chunks of "movi" (inside "rec " lists too) are the
// samples, each taken as a key frame.
void ScanList(File& f, ByteCursor c, std::vector<Stream>& streams, const std::vector<bool>& want, int depth) {
    Chunk ck;
    while (NextChunk(c, ck)) {
        if (ck.id == kLIST) {
            if (ck.listType == FourCC('r', 'e', 'c', ' ') && depth < 4) ScanList(f, ck.data, streams, want, depth + 1);
            continue;
        }
        int sn = StreamNumberOf(ck.id);
        if (sn < 0 || size_t(sn) >= streams.size() || !want[size_t(sn)]) continue;
        if (TwoCC(ck.id) == kPaletteChange || TwoCC(ck.id) == kIndexChunk) continue;
        AddSample(f, streams[size_t(sn)], ck.data.Pos(), ck.declared, true);
    }
}

// Most palette changes kept per stream (a whole table each); later ones
// are not applied.
constexpr size_t kMaxPaletteChanges = 16384;

struct PaletteChangeChunk {
    uint64_t pos;
    std::vector<uint8_t> data;
};

// The "##pc" chunks of the palettised streams in "movi" (inside "rec " lists too), in file order.
void ScanPaletteChanges(ByteCursor c, std::vector<std::vector<PaletteChangeChunk>>& out, int depth) {
    Chunk ck;
    while (NextChunk(c, ck)) {
        if (ck.id == kLIST) {
            if (ck.listType == FourCC('r', 'e', 'c', ' ') && depth < 4) ScanPaletteChanges(ck.data, out, depth + 1);
            continue;
        }
        const int sn = StreamNumberOf(ck.id);
        if (sn < 0 || size_t(sn) >= out.size() || TwoCC(ck.id) != kPaletteChange) continue;
        if (out[size_t(sn)].size() >= kMaxPaletteChanges) continue;
        // First entry, count (0: 256), flags, then 4 bytes an entry.
        std::vector<uint8_t> data(size_t(std::min<uint64_t>(ck.data.Remaining(), 4 + 256 * 4)));
        if (!ck.data.Bytes(data.data(), data.size())) continue;
        out[size_t(sn)].push_back({ck.data.Pos(), std::move(data)});
    }
}

// A palettised video stream's colour table as its format gives it: the
// entries after the 40-byte header, the rest black.
bool FormatPalette(const Stream& s, std::array<RGBQUAD, 256>& colors) {
    if (s.info.fccType != streamtypeVIDEO || s.format.size() < 40) return false;
    const uint16_t bits = uint16_t(s.format[14] | s.format[15] << 8);
    if (bits == 0 || bits > 8) return false;
    colors.fill(RGBQUAD{});
    const size_t n = std::min<size_t>(256, (s.format.size() - 40) / 4);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* e = s.format.data() + 40 + 4 * i;
        colors[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
    return true;
}

// Each palette change applies from the first sample after it in the file on.
void BuildPalettes(Stream& s, const std::vector<PaletteChangeChunk>& changes) {
    s.palettes.clear();
    std::array<RGBQUAD, 256> colors;
    if (changes.empty() || !FormatPalette(s, colors)) return;
    std::vector<uint64_t> offsets;
    offsets.reserve(s.samples.size());
    for (const Sample& smp : s.samples) offsets.push_back(smp.offset);
    std::sort(offsets.begin(), offsets.end());
    for (const PaletteChangeChunk& c : changes) {
        if (c.data.size() < 4) continue;
        const int first = c.data[0];
        const int count = c.data[1] == 0 ? 256 : c.data[1];
        for (int k = 0; k < count && first + k < 256 && 4 + 4 * size_t(k) + 4 <= c.data.size(); ++k) {
            const uint8_t* e = c.data.data() + 4 + 4 * k;  // red, green, blue, flags
            colors[size_t(first) + size_t(k)] = RGBQUAD{e[2], e[1], e[0], 0};
        }
        const int32_t from =
            int32_t(std::lower_bound(offsets.begin(), offsets.end(), c.pos) - offsets.begin());
        if (!s.palettes.empty() && s.palettes.back().from == from)
            s.palettes.back().colors = colors;
        else
            s.palettes.push_back({from, colors});
    }
}

void FinishStream(Stream& s) {
    uint32_t largest = 0;
    s.keys.clear();
    for (size_t i = 0; i < s.samples.size(); ++i) {
        const Sample& smp = s.samples[i];
        if (smp.bad) continue;
        largest = std::max(largest, smp.size);
        if (smp.key) s.keys.push_back(int32_t(i));
    }
    // An index that marks no frame at all as a key frame (seen in files of
    // old capture tools) is taken to mean that every frame is one.
    if (s.keys.empty()) {
        for (size_t i = 0; i < s.samples.size(); ++i) {
            s.samples[i].key = true;
            if (!s.samples[i].bad) s.keys.push_back(int32_t(i));
        }
    }
    s.info.dwLength = uint32_t(s.samples.size());
    s.info.dwKeyFrames = uint32_t(s.keys.size());
    // The buffer a reader needs is the largest sample listed: the header's
    // suggestion is corrected when it is smaller and never taken beyond it
    // (a header may ask for hundreds of megabytes a tiny file never holds).
    s.info.dwSuggestedBufferSize = largest;
}

}  // namespace

int StreamNumberOf(uint32_t ckid) {
    char a = char(ckid & 0xFF), b = char((ckid >> 8) & 0xFF);
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

void BuildSampleTables(File& f, const Layout& lay) {
    std::vector<bool> want(f.streams.size(), false);
    bool anyWanted = false;
    for (size_t i = 0; i < f.streams.size(); ++i) {
        Stream& s = f.streams[i];
        if (s.indxSize > 0 && ReadOdmlIndex(f, s, i)) continue;
        ClearSamples(f, s);
        want[i] = anyWanted = true;
    }
    if (anyWanted) {
        bool indexed = false;
        if (lay.haveIdx1 && lay.haveMovi) {
            ReadIdx1(f, lay, f.streams, want);
            for (size_t i = 0; i < f.streams.size(); ++i) indexed = indexed || (want[i] && !f.streams[i].samples.empty());
        }
        // No "idx1", or one that lists nothing usable: scan "movi".
        if (!indexed) {
            for (size_t i = 0; i < f.streams.size(); ++i)
                if (want[i]) ClearSamples(f, f.streams[i]);
            for (const Layout::Range& r : lay.movi)
                ScanList(f, ByteCursor(f.reader, r.begin, r.end), f.streams, want, 0);
        }
    }
    for (Stream& s : f.streams) FinishStream(s);
    // Palette changes are read only for the streams that have a palette.
    std::vector<std::vector<PaletteChangeChunk>> changes(f.streams.size());
    std::array<RGBQUAD, 256> unused;
    bool anyPalettised = false;
    for (const Stream& s : f.streams) anyPalettised = anyPalettised || FormatPalette(s, unused);
    if (!anyPalettised) return;
    for (const Layout::Range& r : lay.movi) ScanPaletteChanges(ByteCursor(f.reader, r.begin, r.end), changes, 0);
    for (size_t i = 0; i < f.streams.size(); ++i) BuildPalettes(f.streams[i], changes[i]);
}

}  // namespace zent::avi
