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

CLzwEncoder::CLzwEncoder() : m_aChildren(size_t(4096) * 256, 0), m_aUsed(4096) {}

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

template <bool Lossy>
void CLzwEncoder::EncodeCodes(const uint8_t* top, int width, int height, ptrdiff_t stride, Sink& sink) {
    uint16_t* const children = m_aChildren.data();
    uint32_t* const used = m_aUsed.data();
    uint8_t* coded = Lossy ? m_aCoded.data() : nullptr;
    uint32_t nUsed = 0;
    auto clear = [&] {
        for (uint32_t i = 0; i < nUsed; ++i) children[used[i]] = 0;
        nUsed = 0;
    };
    unsigned codeWidth = 9;
    uint32_t widthLimit = 512;
    uint32_t next = kFirstFree;
    uint32_t cur = top[0];
    if (Lossy) *coded++ = top[0];
    for (int r = 0; r < height; ++r) {
        const uint8_t* row = top + ptrdiff_t(r) * stride;
        for (int x = (r == 0 ? 1 : 0); x < width; ++x) {
            const uint32_t p = row[x];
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
            sink.Put(cur, codeWidth);
            if (next == kCodeLimit) {
                sink.Put(kClear, 12);
                clear();
                codeWidth = 9;
                widthLimit = 512;
                next = kFirstFree;
            } else {
                children[key] = uint16_t(next);
                used[nUsed++] = key;
                if (next == widthLimit) {
                    ++codeWidth;
                    widthLimit <<= 1;
                }
                ++next;
            }
            cur = p;
        }
    }
    sink.Put(cur, codeWidth);
    sink.Put(kEnd, codeWidth);
    clear();  // the table is left empty for the next picture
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
