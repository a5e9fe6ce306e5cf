#include "docs/lzw_encoder.h"

#include <algorithm>
#include <cstring>

namespace zent {

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEnd = 257;
constexpr uint32_t kFirstFree = 258;
constexpr uint32_t kCodeLimit = 4096;  // assigning this code clears the table instead

// Packs codes least significant bit first; 32 bits at a time leave the accumulator.
struct BitSink {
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

}  // namespace

CLzwEncoder::CLzwEncoder() : m_aChildren(size_t(4096) * 256, 0), m_aUsed(4096) {}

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

    BitSink sink{m_aRaw.get()};
    sink.Put(kClear, 9);
    if (n == 0) {
        sink.Put(kEnd, 9);
    } else {
        uint16_t* const children = m_aChildren.data();
        uint32_t* const used = m_aUsed.data();
        uint32_t nUsed = 0;
        auto clear = [&] {
            for (uint32_t i = 0; i < nUsed; ++i) children[used[i]] = 0;
            nUsed = 0;
        };
        unsigned codeWidth = 9;
        uint32_t widthLimit = 512;
        uint32_t next = kFirstFree;
        uint32_t cur = top[0];
        for (int r = 0; r < height; ++r) {
            const uint8_t* row = top + ptrdiff_t(r) * stride;
            for (int x = (r == 0 ? 1 : 0); x < width; ++x) {
                const uint32_t p = row[x];
                const uint32_t key = p << 12 | cur;
                const uint32_t child = children[key];
                if (child != 0) {
                    cur = child;
                    continue;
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
