#include "docs/lzw_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace zent {

namespace {

inline uint64_t Load64le(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// Copies n bytes (n > 0) from src to dst, where src + n <= dst, in 16-byte
// pieces (each loaded before it is stored). May write up to 15 bytes past
// dst + n and read up to 15 bytes past src + n; the bytes that matter are
// never ones this call has written.
inline void CopySpan(uint8_t* dst, const uint8_t* src, size_t n) {
    for (;;) {
        uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(dst, &a, 8);
        std::memcpy(dst + 8, &b, 8);
        if (n <= 16) return;
        n -= 16;
        src += 16;
        dst += 16;
    }
}

}  // namespace

bool SkipGifSubBlocks(ByteCursor& cur) {
    uint8_t buf[16384];
    for (;;) {
        uint64_t base = cur.Pos();
        size_t got = cur.BytesSome(buf, sizeof buf);
        if (got == 0) return false;
        size_t i = 0;
        while (i < got) {
            uint8_t size = buf[i];
            if (size == 0) return cur.Seek(base + i + 1);
            i += 1 + size_t(size);
        }
        // The next size byte lies beyond this piece, possibly beyond the window.
        if (!cur.Seek(base + i)) {
            cur.Seek(cur.End());
            return false;
        }
    }
}

void CGifLzwDecoder::SubBlockReader::Start(ByteCursor& cur) {
    m_cur = &cur;
    m_rawPos = m_rawEnd = 0;
    m_blockLeft = 0;
    m_ended = false;
}

size_t CGifLzwDecoder::SubBlockReader::Read(uint8_t* dst, size_t max) {
    size_t n = 0;
    while (n < max && !m_ended) {
        if (m_rawPos == m_rawEnd) {
            m_rawEnd = m_cur->BytesSome(m_raw.data(), m_raw.size());
            m_rawPos = 0;
            if (m_rawEnd == 0) {
                m_ended = true;  // the file ends inside the data
                break;
            }
        }
        if (m_blockLeft == 0) {
            m_blockLeft = m_raw[m_rawPos++];
            if (m_blockLeft == 0) m_ended = true;  // the block of size 0
            continue;
        }
        size_t k = std::min({m_blockLeft, m_rawEnd - m_rawPos, max - n});
        std::memcpy(dst + n, m_raw.data() + m_rawPos, k);
        n += k;
        m_rawPos += k;
        m_blockLeft -= k;
    }
    return n;
}

CGifLzwDecoder::CGifLzwDecoder() = default;

bool CGifLzwDecoder::Decode(ByteCursor& cur, int minCodeSize, size_t pixelCount) {
    m_produced = 0;
    if (minCodeSize < 2 || minCodeSize > 8) return false;
    if (m_pixels.size() < pixelCount + kSlack) {
        try {
            m_pixels.resize(pixelCount + kSlack);
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(m_pixels);
            return false;  // no room for the pixels: the step fails
        }
    }
    m_blocks.Start(cur);

    const uint32_t clearCode = 1u << minCodeSize;
    const uint32_t endCode = clearCode + 1;
    const uint32_t firstFree = clearCode + 2;
    uint8_t* const out = m_pixels.data();
    const size_t cap = pixelCount;
    size_t pos = 0;

    uint32_t width = uint32_t(minCodeSize) + 1;
    uint32_t mask = (1u << width) - 1;
    uint32_t nextFree = firstFree;
    bool haveString = false;  // the previous string exists: the next code completes its entry
    bool endEnds = false;     // an end code ends decoding (after a clear code or a literal)
    size_t prevOff = 0;
    uint32_t prevLen = 0;

    uint8_t* const in = m_input.data();
    const uint8_t* p = in;
    const uint8_t* end = in;
    bool dataEnded = false;
    uint64_t acc = 0;
    uint32_t bits = 0;

    while (pos < cap) {
        if (bits < width) {
            if (end - p < 8 && !dataEnded) {
                size_t keep = size_t(end - p);
                std::memmove(in, p, keep);
                size_t got = m_blocks.Read(in + keep, kInputSize - keep);
                if (got == 0) dataEnded = true;
                p = in;
                end = in + keep + got;
            }
            if (end - p >= 8) {
                acc |= Load64le(p) << bits;
                p += (63 - bits) >> 3;
                bits |= 56;
            } else {
                while (bits < width && p < end) {
                    acc |= uint64_t(*p++) << bits;
                    bits += 8;
                }
                if (bits < width) break;  // a code the data does not complete
            }
        }
        const uint32_t code = uint32_t(acc) & mask;
        acc >>= width;
        bits -= width;

        if (code == clearCode) {
            nextFree = firstFree;
            width = uint32_t(minCodeSize) + 1;
            mask = (1u << width) - 1;
            haveString = false;
            endEnds = true;
            continue;
        }
        if (code == endCode) {
            if (endEnds) break;
            continue;
        }
        if (!haveString) {
            if (code > clearCode) continue;  // no table yet: passed over until a literal
            out[pos] = uint8_t(code);
            prevOff = pos++;
            prevLen = 1;
            haveString = endEnds = true;
            continue;
        }

        uint32_t len;
        if (code < clearCode) {
            out[pos] = uint8_t(code);
            len = 1;
        } else if (code < nextFree) {
            len = m_length[code];
            CopySpan(out + pos, out + m_offset[code], std::min<size_t>(len, cap - pos));
        } else if (code == nextFree && nextFree < uint32_t(kLzwTableSize)) {
            // The entry still pending: the previous string and its own first byte.
            len = prevLen + 1;
            size_t n = std::min<size_t>(len, cap - pos);
            CopySpan(out + pos, out + prevOff, std::min<size_t>(prevLen, n));
            if (n > prevLen) out[pos + prevLen] = out[prevOff];
        } else {
            break;  // names no string: corrupt data ends the image here
        }

        if (nextFree < uint32_t(kLzwTableSize)) {
            // New entry: the previous string plus the first byte of this one,
            // which is the span output just before and at pos.
            m_offset[nextFree] = uint32_t(prevOff);
            m_length[nextFree] = uint16_t(prevLen + 1);
            ++nextFree;
            if (nextFree == (1u << width) && width < 12) {
                ++width;
                mask = (1u << width) - 1;
            }
        }
        prevOff = pos;
        prevLen = len;
        pos += len;
    }
    m_produced = std::min(pos, cap);
    return true;
}

}  // namespace zent
