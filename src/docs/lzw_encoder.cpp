#include "docs/lzw_encoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zent {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kCodeLimit = 4096;  // assigning this code clears the table instead
// Most near indices kept for each index in lossy coding.
constexpr int kMaxNear = 24;

}  // namespace

// Packs codes least significant bit first; 32 bits at a time leave the accumulator.
struct CLzwEncoder::Sink {
    uint8_t* out;
    uint64_t acc = 0;
    unsigned bits = 0;

    inline void Put(uint32_t code, unsigned width) {
        acc |= uint64_t(code) << bits;
        bits += width;
        if (bits >= 32) {
            const uint32_t v = uint32_t(acc);
            out[0] = uint8_t(v);
            out[1] = uint8_t(v >> 8);
            out[2] = uint8_t(v >> 16);
            out[3] = uint8_t(v >> 24);
            out += 4;
            acc >>= 32;
            bits -= 32;
        }
    }
    // Whole bytes still held, then one byte of the remaining bits (even none).
    void Finish() {
        while (bits >= 8) {
            *out++ = uint8_t(acc);
            acc >>= 8;
            bits -= 8;
        }
        *out++ = uint8_t(acc);
        acc = 0;
        bits = 0;
    }
};

// The tables (about 2.5 MB) are made by the first picture encoded: an
// encoder kept for a thread that never encodes costs nothing.
CLzwEncoder::CLzwEncoder() = default;

void CLzwEncoder::SetLossy(const uint32_t* colours, int maxError, int transparent) {
    m_nLossy = colours ? std::max(maxError, 0) : 0;
    if (m_nLossy == 0) return;
    // Frames of one table and one transparent index share the lists.
    if (m_nNearError == m_nLossy && m_nNearTransparent == transparent && std::equal(colours, colours + 256, m_aNearFor))
        return;
    std::copy(colours, colours + 256, m_aNearFor);
    m_nNearError = m_nLossy;
    m_nNearTransparent = transparent;
    m_aNear.resize(size_t(256) * kMaxNear);
    auto channel = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    for (int a = 0; a < 256; ++a) {
        // (distance, index) of every other index within the bound.
        std::pair<int, int> near[256];
        int count = 0;
        for (int b = 0; b < 256 && a != transparent; ++b) {
            if (b == a || b == transparent) continue;
            int worst = 0, dist = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const int d = channel(colours[a], shift) - channel(colours[b], shift);
                worst = std::max(worst, std::abs(d));
                dist += d * d;
            }
            if (worst <= m_nLossy) near[count++] = {dist, b};
        }
        std::sort(near, near + count);
        count = std::min(count, kMaxNear);
        m_aNearCount[a] = uint8_t(count);
        for (int k = 0; k < count; ++k) m_aNear[size_t(a) * kMaxNear + size_t(k)] = uint8_t(near[k].second);
    }
}

namespace {

// How many of the n bytes from p equal v.
inline uint32_t RunLength(const uint8_t* p, uint32_t n, uint8_t v) {
    const uint64_t all = 0x0101010101010101ull * v;
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        if (const uint64_t diff = w ^ all) return i + uint32_t(__builtin_ctzll(diff) >> 3);  // little-endian
    }
    while (i < n && p[i] == v) ++i;
    return i;
}

// Whether the four bytes from p are all v.
inline bool FourOf(const uint8_t* p, uint32_t v) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w == v * 0x01010101u;
}

// The width of the code written while `next` is the next code to assign: it
// grows by one once 512, 1024 and 2048 have been assigned.
inline unsigned WidthAt(uint32_t next) { return next <= 512 ? 9 : next <= 1024 ? 10 : next <= 2048 ? 11 : 12; }

}  // namespace

void CLzwEncoder::PutCodes(Sink& out, const uint32_t* keys, uint32_t count) {
    Sink sink = out;  // in registers (see EncodeCodes)
    // The i-th code after a clear is written while 258 + i is the next code.
    uint32_t i = 0;
    for (unsigned width = 9; width <= 12 && i < count; ++width) {
        const uint32_t last = std::min(count, (1u << width) - kFirstFree + 1);
        for (; i < last; ++i) sink.Put(keys[i] & 0xFFF, width);
    }
    out = sink;
}

template <bool Lossy>
void CLzwEncoder::EncodeCodes(const uint8_t* top, int width, int height, ptrdiff_t stride, Sink& out) {
    // A copy of its own: the byte stores could alias the caller's, which would
    // keep the bit accumulator in memory.
    Sink sink = out;
    uint16_t* const children = m_aChildren.data();
    // Each string's end since the last clear: keys[next - kFirstFree], the
    // string's code (low 12 bits) and the pixel that ends it. The codes are
    // written from here at each clear and at the end, and the slots the
    // keys name are emptied.
    uint32_t* const keys = m_aUsed.data();
    uint16_t* const runCode = m_aRunCode.get();
    uint16_t* const runMax = m_aRunMax;
    uint16_t* const runTip = m_aRunTip;
    uint8_t* coded = Lossy ? m_aCoded.data() : nullptr;
    uint32_t next = kFirstFree;
    auto resetRuns = [&] {
        for (uint32_t p = 0; p < 256; ++p) {
            runMax[p] = 1;
            runTip[p] = uint16_t(p);
        }
    };
    auto clear = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) children[keys[i]] = 0;
        resetRuns();
    };
    resetRuns();
    uint32_t cur = top[0];
    if (Lossy) *coded++ = top[0];
    // Where the string is one index repeated and at least four more of it
    // follow in the row, it is followed through the run table in one step
    // (as far as the table has the longer runs) instead of a lookup a pixel.
    // Shorter runs, which photographs are full of, cost less one by one.
    // The string the last skip ended on (its code, index and length): a run
    // may go on in the next row.
    uint32_t lastSkip = UINT32_MAX, lastPixel = 0, lastLen = 0;
    auto skipRun = [&](const uint8_t*& px, const uint8_t* end, uint32_t p, uint32_t len) {
        if (!FourOf(px, p) || runMax[p] <= len) return;
        const uint32_t n = RunLength(px, std::min(runMax[p] - len, uint32_t(end - px)), uint8_t(p));
        if (n == 0) return;  // the four bytes went past the row
        cur = runCode[p << 12 | (len + n)];
        lastSkip = cur;
        lastPixel = p;
        lastLen = len + n;
        if (Lossy) {
            std::memset(coded, int(p), n);
            coded += n;
        }
        px += n;
    };
    // The run test reads four bytes from the next pixel, up to three past
    // the row: the row's padding or the next row in memory, or for the last
    // row in memory a copy with room after it.
    const uint8_t* lastInMemory = top + (stride >= 0 ? ptrdiff_t(height - 1) * stride : 0);
    uint8_t* const spare = m_aLastRow.data();
    if (stride > -4 && stride < 4) lastInMemory = nullptr;  // rows that close: each one is copied
    for (int r = 0; r < height; ++r) {
        const uint8_t* px = top + ptrdiff_t(r) * stride;
        if (px == lastInMemory || !lastInMemory) {
            std::memcpy(spare, px, size_t(width));
            px = spare;
        }
        const uint8_t* const end = px + width;
        if (r == 0) ++px;
        // A run may go on from the row before.
        if (cur == lastSkip) skipRun(px, end, lastPixel, lastLen);
        while (px < end) {
            const uint32_t p = *px++;
            const uint32_t key = p << 12 | cur;
            const uint32_t child = children[key];
            if (child != 0) {
                cur = child;
                if (Lossy) *coded++ = uint8_t(p);
                continue;
            }
            if (Lossy) {
                // The string goes on with an index near enough in colour, when it has one.
                const uint8_t* near = &m_aNear[size_t(p) * kMaxNear];
                uint32_t found = 0;
                int k = 0;
                for (; k < m_aNearCount[p] && !found; ++k) found = children[uint32_t(near[k]) << 12 | cur];
                if (found) {
                    cur = found;
                    *coded++ = near[k - 1];
                    continue;
                }
                *coded++ = uint8_t(p);
            }
            keys[next - kFirstFree] = key;
            if (next == kCodeLimit) {
                // The table is full: its codes, then the clear code.
                PutCodes(sink, keys, kCodeLimit - kFirstFree + 1);
                sink.Put(kClear, 12);
                clear(kCodeLimit - kFirstFree + 1);
                next = kFirstFree;
                lastSkip = UINT32_MAX;
            } else {
                children[key] = uint16_t(next);
                // The run one longer than the longest in the table: its code
                // goes into the run table, however the string was reached.
                if (cur == runTip[p]) {
                    runCode[p << 12 | (runMax[p] + 1u)] = uint16_t(next);
                    ++runMax[p];
                    runTip[p] = uint16_t(next);
                }
                ++next;
            }
            cur = p;
            // Most new strings start no run: the test stays in the loop, the
            // skip out of its way.
            if (FourOf(px, p)) [[unlikely]]
                skipRun(px, end, p, 1);
        }
    }
    // The codes since the last clear, the open string's and the end code.
    const uint32_t count = next - kFirstFree;
    keys[count] = cur;
    PutCodes(sink, keys, count + 1);
    sink.Put(kEnd, WidthAt(next));
    clear(count);  // the table is left empty for the next picture
    out = sink;
}

void CLzwEncoder::Encode(const uint8_t* top, int width, int height, ptrdiff_t stride,
                         std::vector<uint8_t>& out) {
    const uint64_t n = (width > 0 && height > 0) ? uint64_t(width) * uint64_t(height) : 0;
    // At most one code per pixel, a clear every 3838 codes, the first clear
    // and the two closing codes, 12 bits each; then the last byte and slack
    // for the 4-byte stores.
    const uint64_t maxCodes = n + n / 3838 + 4;
    const size_t need = size_t(maxCodes * 12 / 8 + 16);
    if (m_nRaw < need) {
        m_aRaw.reset();
        m_aRaw = std::make_unique_for_overwrite<uint8_t[]>(need);
        m_nRaw = need;
    }

    if (m_aLastRow.size() < size_t(std::max(width, 0)) + 8) m_aLastRow.resize(size_t(width) + 8);
    if (m_aChildren.empty()) {
        m_aChildren.assign(size_t(4096) * 256, 0);
        m_aUsed.resize(4096);
        m_aRunCode = std::make_unique_for_overwrite<uint16_t[]>(size_t(256) * kCodeLimit);
    }

    Sink sink{m_aRaw.get()};
    sink.Put(kClear, 9);
    if (n == 0) {
        sink.Put(kEnd, 9);
    } else if (m_nLossy > 0) {
        m_aCoded.resize(size_t(n));
        EncodeCodes<true>(top, width, height, stride, sink);
    } else {
        EncodeCodes<false>(top, width, height, stride, sink);
    }
    sink.Finish();

    // Cut into sub-blocks: 255-byte blocks, the last one with what remains.
    const size_t raw = size_t(sink.out - m_aRaw.get());
    const size_t blocks = (raw + 254) / 255;
    size_t at = out.size();
    out.resize(at + raw + blocks);
    uint8_t* dst = out.data() + at;
    for (size_t done = 0; done < raw;) {
        const size_t len = std::min<size_t>(255, raw - done);
        *dst++ = uint8_t(len);
        std::memcpy(dst, m_aRaw.get() + done, len);
        dst += len;
        done += len;
    }
}

}  // namespace zent
