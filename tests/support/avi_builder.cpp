/*
 * Lays out an AVI file in one forward pass: each chunk header goes out with a size of zero, and
 * the size is patched in once the payload has been written. Builder::Run drives the order of
 * headers, frames and indexes, while all bytes pass through a Sink, so files in memory and on disk
 * share one layout. Values known only at the end, such as the OpenDML super index entries, go into
 * space reserved in the headers. A Builder holds references to its sink, streams and options,
 * which must outlive it, and its index state is not reset, so it serves a single Run.
 */
#include "support/avi_builder.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/file.h"

namespace zent::test {

namespace {

// Where the bytes go: a string, or a file written with holes for zeros.
class Sink {
public:
    virtual ~Sink() = default;
    virtual uint64_t Tell() const = 0;
    virtual void Write(const void* p, size_t n) = 0;
    virtual void Zeros(uint64_t n) = 0;
    // Overwrites bytes that already exist and leaves Tell at the append position.
    virtual void Patch(uint64_t pos, const void* p, size_t n) = 0;
    void Str(const std::string& s) { Write(s.data(), s.size()); }
    // Ids are exactly four bytes: shorter strings are padded with spaces and longer ones are cut.
    void Tag(const std::string& s) {
        char b[4] = {' ', ' ', ' ', ' '};
        std::memcpy(b, s.data(), std::min<size_t>(4, s.size()));
        Write(b, 4);
    }
    void U16(uint32_t v) {
        uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        Write(b, 2);
    }
    void U32(uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Write(b, 4);
    }
    void U64(uint64_t v) {
        U32(uint32_t(v));
        U32(uint32_t(v >> 32));
    }
    void PatchU32(uint64_t pos, uint32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Patch(pos, b, 4);
    }
    void PatchU64(uint64_t pos, uint64_t v) {
        PatchU32(pos, uint32_t(v));
        PatchU32(pos + 4, uint32_t(v >> 32));
    }
    // Returns the position of the chunk header, which End needs to find the size field. A list
    // type counts towards the size, because End subtracts only the 8 header bytes.
    uint64_t Begin(const std::string& id, const std::string& listType = "") {
        uint64_t pos = Tell();
        Tag(id);
        U32(0);
        if (!listType.empty()) Tag(listType);
        return pos;
    }
    // An odd payload gets a pad byte that its own size leaves out: with pos 100 and Tell 113 the
    // size is 5 and the next chunk starts at 114. Inner chunks must be ended before the outer one
    // so that the outer size covers them and their padding.
    void End(uint64_t pos) {
        uint64_t size = Tell() - pos - 8;
        PatchU32(pos + 4, uint32_t(size));
        if (size & 1) Zeros(1);
    }
};

class StringSink : public Sink {
public:
    uint64_t Tell() const override { return m_s.size(); }
    void Write(const void* p, size_t n) override { m_s.append(static_cast<const char*>(p), n); }
    void Zeros(uint64_t n) override { m_s.append(size_t(n), '\0'); }
    void Patch(uint64_t pos, const void* p, size_t n) override { std::memcpy(&m_s[size_t(pos)], p, n); }
    std::string m_s;
};

class FileSink : public Sink {
public:
    // Every step's result is kept: Finish reports whether all succeeded.
    explicit FileSink(const std::string& path) { m_ok = m_w.Create(path); }
    uint64_t Tell() const override { return m_w.Tell(); }
    // The write stands before m_ok in the condition, so it is still attempted after an earlier
    // failure and cannot turn a false result back to true.
    void Write(const void* p, size_t n) override { m_ok = m_w.Write(p, n) && m_ok; }
    void Zeros(uint64_t n) override { m_ok = m_w.Seek(m_w.Tell() + n) && m_ok; }
    void Patch(uint64_t pos, const void* p, size_t n) override {
        uint64_t back = m_w.Tell();
        // Seeking back restores the append position that Tell and the next Write depend on.
        m_ok = m_w.Seek(pos) && m_w.Write(p, n) && m_w.Seek(back) && m_ok;
    }
    bool Finish() {
        // Zeros merely moves the position, so a file that ends in zeros gets its full length here.
        m_ok = m_w.Truncate(m_w.Tell()) && m_ok;
        return m_w.Close() && m_ok;
    }
    CFileWriter m_w;
    bool m_ok = true;
};

// One index line, shared by "idx1" and "ix##". A stream of SIZE_MAX marks a "rec " list instead of
// a frame, and size leaves out the header and the pad byte.
struct Entry {
    size_t stream;
    uint64_t pos;  // chunk header
    uint32_t size;
    bool key;
};

// Two decimal digits for chunk ids: 7 gives "07", and hundreds are dropped.
std::string Digits(size_t n) { return {char('0' + n / 10 % 10), char('0' + n % 10)}; }

class Builder {
public:
    Builder(Sink& w, const std::vector<AviStreamSpec>& s, const AviBuildOptions& o) : m_w(w), m_s(s), m_o(o) {}

    void Run() {
        for (const auto& s : m_s) m_maxFrames = std::max(m_maxFrames, s.frameCount);
        m_odml = m_o.index == AviIndex::OpenDml || m_o.index == AviIndex::OpenDmlAndIdx1;
        // The slots are reserved in the headers before any frame is written, so their number must
        // be enough from the start. With 10 frames and 4 per RIFF this gives 3, for parts of 4, 4
        // and 2; with 8 frames one of the 3 slots stays unused.
        m_superSlots = (m_o.framesPerRiff ? m_maxFrames / m_o.framesPerRiff : 0) + 1;
        m_super.assign(m_s.size(), {});
        uint64_t riff = m_w.Begin("RIFF", "AVI ");
        WriteHdrl();
        uint64_t movi = BeginMovi();
        bool first = true;
        for (uint32_t n = 0; n < m_maxFrames; ++n) {
            // Testing n > 0 keeps the first "movi" from being closed while still empty. Without
            // OpenDML everything stays in one RIFF, whatever framesPerRiff says.
            if (m_odml && m_o.framesPerRiff && n > 0 && n % m_o.framesPerRiff == 0) {
                EndMovi(movi, riff, first);
                first = false;
                riff = m_w.Begin("RIFF", "AVIX");
                movi = BeginMovi();
            }
            WriteFrames(n);
        }
        EndMovi(movi, riff, first);
        PatchSuperIndexes();
    }

private:
    void WriteHdrl() {
        uint64_t hdrl = m_w.Begin("LIST", "hdrl");
        uint64_t avih = m_w.Begin("avih");
        // A missing stream or a zero rate falls back to 10, which also avoids a division by zero
        // below.
        uint32_t rate = m_s.empty() || !m_s[0].rate ? 10 : m_s[0].rate;
        // Microseconds per frame of the first stream: scale 1 and rate 10 give 100000. The product
        // is 64-bit because a large scale would overflow 32 bits.
        m_w.U32(uint32_t(1000000ull * (m_s.empty() ? 1 : m_s[0].scale) / rate));
        m_w.U32(0);
        m_w.U32(0);
        m_w.U32(m_o.index == AviIndex::None ? 0 : 0x10);
        m_w.U32(m_maxFrames);
        m_w.U32(0);
        m_w.U32(uint32_t(m_s.size()));
        // Buffer size, width, height and four reserved fields stay zero and complete the 56-byte
        // header.
        m_w.Zeros(4 * 7);
        m_w.End(avih);
        for (size_t i = 0; i < m_s.size(); ++i) WriteStrl(i);
        m_w.End(hdrl);
    }

    void WriteStrl(size_t i) {
        const AviStreamSpec& s = m_s[i];
        uint64_t strl = m_w.Begin("LIST", "strl");
        uint64_t strh = m_w.Begin("strh");
        m_w.Tag(s.type);
        m_w.Tag(s.handler);
        m_w.U32(0);
        m_w.U32(0);
        m_w.U32(0);
        m_w.U32(s.scale);
        m_w.U32(s.rate);
        m_w.U32(0);
        m_w.U32(s.frameCount);
        m_w.U32(s.suggestedBufferSize);
        m_w.U32(UINT32_MAX);
        m_w.U32(0);
        m_w.Zeros(8);
        m_w.End(strh);
        uint64_t strf = m_w.Begin("strf");
        m_w.Str(s.format);
        m_w.End(strf);
        if (m_odml) {
            uint64_t indx = m_w.Begin("indx");
            // The start of the payload is kept so that PatchSuperIndexes can reach the entry count
            // at +4 and the slots at +24.
            m_super[i].indxData = m_w.Tell();
            m_w.U16(4);
            m_w.Write("\0\0", 2);  // sub type 0, index of indexes
            m_w.U32(0);            // entries in use, patched
            m_w.Tag(Digits(i) + s.chunkType);
            m_w.Zeros(12);
            // Each slot takes 16 bytes: a 64-bit position, a size and a duration.
            m_w.Zeros(16ull * m_superSlots);
            m_w.End(indx);
        }
        m_w.End(strl);
    }

    uint64_t BeginMovi() {
        uint64_t pos = m_w.Begin("LIST", "movi");
        // The base is the "movi" type field itself, so a chunk directly after it has offset 4.
        m_moviBase = pos + 8;
        // Headers precede every "movi", so zero can stand for not yet set.
        if (m_firstMovi == 0) m_firstMovi = m_moviBase;
        m_riffEntries.clear();
        return pos;
    }

    void WriteFrames(uint32_t n) {
        uint64_t rec = 0;
        if (m_o.recLists) {
            rec = m_w.Begin("LIST", "rec ");
            // The list is still open when its entry is made, so the entry carries size 0. It goes
            // in ahead of the frames it contains.
            if (m_firstRiff) m_idx1.push_back({SIZE_MAX, rec, 0, false});
        }
        for (size_t i = 0; i < m_s.size(); ++i) {
            if (n >= m_s[i].frameCount) continue;
            AviFrame f = m_s[i].frame(n);
            // A size of 0, or one smaller than the head, becomes the head's length. A 16-byte head
            // with size 1000 is followed by 984 zeros.
            uint32_t size = std::max<uint32_t>(f.size, uint32_t(f.head.size()));
            uint64_t pos = m_w.Begin(Digits(i) + m_s[i].chunkType);
            m_w.Str(f.head);
            m_w.Zeros(size - f.head.size());
            m_w.End(pos);
            Entry e{i, pos, size, f.key};
            m_riffEntries.push_back(e);
            if (m_firstRiff) m_idx1.push_back(e);
        }
        if (m_o.recLists) m_w.End(rec);
    }

    // Writes one "ix##" chunk per stream for the current RIFF. A stream without frames there still
    // gets an empty index and takes a slot, which keeps slot n tied to RIFF n.
    void WriteStdIndexes() {
        for (size_t i = 0; i < m_s.size(); ++i) {
            uint32_t count = 0;
            for (const Entry& e : m_riffEntries) count += e.stream == i;
            uint64_t ix = m_w.Begin("ix" + Digits(i));
            m_w.U16(2);
            m_w.Write("\0\1", 2);
            m_w.U32(count);
            m_w.Tag(Digits(i) + m_s[i].chunkType);
            m_w.U64(m_moviBase);
            m_w.U32(0);
            for (const Entry& e : m_riffEntries) {
                if (e.stream != i) continue;
                // These offsets point at the payload, past the 8-byte header, unlike those in
                // "idx1". A chunk right after the "movi" type gets 12.
                m_w.U32(uint32_t(e.pos + 8 - m_moviBase));
                // The top bit marks a frame that is not a key frame.
                m_w.U32(e.size | (e.key ? 0 : 0x80000000u));
            }
            m_w.End(ix);
            if (m_super[i].slots.size() < m_superSlots)
                m_super[i].slots.push_back({ix, uint32_t(m_w.Tell() - ix), count});
        }
    }

    // The order fixes the nesting: "ix##" chunks belong inside "movi", while "idx1" follows it
    // within the first RIFF. Clearing m_firstRiff stops later frames from being collected for
    // "idx1".
    void EndMovi(uint64_t movi, uint64_t riff, bool first) {
        if (m_odml) WriteStdIndexes();
        m_w.End(movi);
        bool idx1 = m_o.index == AviIndex::Idx1Relative || m_o.index == AviIndex::Idx1Absolute ||
                    m_o.index == AviIndex::OpenDmlAndIdx1;
        if (first && idx1) WriteIdx1();
        m_w.End(riff);
        m_firstRiff = false;
    }

    void WriteIdx1() {
        uint64_t idx = m_w.Begin("idx1");
        // Offsets lead to chunk headers, counted from the start of the file or from the first
        // "movi" type field.
        uint64_t base = m_o.index == AviIndex::Idx1Absolute ? 0 : m_firstMovi;
        for (const Entry& e : m_idx1) {
            bool list = e.stream == SIZE_MAX;
            m_w.Tag(list ? "rec " : Digits(e.stream) + m_s[e.stream].chunkType);
            m_w.U32(list ? 0x1 : e.key ? 0x10 : 0);
            m_w.U32(uint32_t(e.pos - base));
            m_w.U32(e.size);
        }
        m_w.End(idx);
    }

    // Runs after the last RIFF is closed, when all "ix##" positions are known. Slots left over
    // keep their zeros and are not counted as in use.
    void PatchSuperIndexes() {
        if (!m_odml) return;
        for (size_t i = 0; i < m_s.size(); ++i) {
            const auto& sup = m_super[i];
            m_w.PatchU32(sup.indxData + 4, uint32_t(sup.slots.size()));
            uint64_t at = sup.indxData + 24;
            for (const auto& sl : sup.slots) {
                m_w.PatchU64(at, sl.pos);
                m_w.PatchU32(at + 8, sl.size);
                m_w.PatchU32(at + 12, sl.duration);
                at += 16;
            }
        }
    }

    struct Slot {
        uint64_t pos;
        uint32_t size, duration;
    };
    struct Super {
        uint64_t indxData = 0;
        std::vector<Slot> slots;
    };

    Sink& m_w;
    const std::vector<AviStreamSpec>& m_s;
    const AviBuildOptions& m_o;
    uint32_t m_maxFrames = 0;
    bool m_odml = false;
    bool m_firstRiff = true;
    uint32_t m_superSlots = 1;
    uint64_t m_moviBase = 0, m_firstMovi = 0;
    std::vector<Super> m_super;
    std::vector<Entry> m_riffEntries, m_idx1;
};

}  // namespace

std::string BitmapInfo(int width, int height, int bits, const std::string& compression,
                       const std::vector<uint32_t>& colors) {
    StringSink w;
    w.U32(40);
    w.U32(uint32_t(width));
    w.U32(uint32_t(height));
    w.U16(1);
    w.U16(uint32_t(bits));
    // Uncompressed pictures have the numeric code 0 here, not the letters "RGB".
    if (compression.empty() || compression == "RGB") w.U32(0);
    else w.Tag(compression);
    w.U32(0);
    w.U32(0);
    w.U32(0);
    w.U32(uint32_t(colors.size()));
    w.U32(0);
    // Colours are stored low byte first, so 0x00RRGGBB comes out as blue, green, red and zero.
    for (uint32_t c : colors) w.U32(c);
    return w.m_s;
}

AviStreamSpec VideoStream(const std::string& format, std::vector<std::string> frames, std::vector<bool> keys,
                          const std::string& handler) {
    AviStreamSpec s;
    s.handler = handler;
    s.format = format;
    s.frameCount = uint32_t(frames.size());
    // The lambda owns the frames and keys, so the stream can outlive the arguments. The index must
    // be below frameCount, and a non-empty keys needs a flag for each frame.
    s.frame = [frames = std::move(frames), keys = std::move(keys)](uint32_t i) {
        AviFrame f;
        f.head = frames[i];
        f.key = keys.empty() || keys[i];
        return f;
    };
    return s;
}

std::string BuildAvi(const std::vector<AviStreamSpec>& streams, const AviBuildOptions& opt) {
    StringSink w;
    Builder b(w, streams, opt);
    b.Run();
    return w.m_s;
}

bool WriteAviFile(const std::string& path, const std::vector<AviStreamSpec>& streams, const AviBuildOptions& opt) {
    FileSink w(path);
    // Without an open file there is nothing to lay out; later failures are gathered by the sink
    // and reported by Finish.
    if (!w.m_w.IsOpen()) return false;
    Builder b(w, streams, opt);
    b.Run();
    return w.Finish();
}

}  // namespace zent::test
