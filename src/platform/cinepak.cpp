#include "platform/cinepak.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zent {

namespace {

constexpr int kMaxStrips = 32;
// Pixels a row is rounded up to, and bytes after the last row.
constexpr size_t kRowAlign = 64;
constexpr size_t kSlack = 16;

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }
uint32_t Be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | Be24(p + 1); }

uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The bits that choose between a block's kinds, read most significant first
// from 32-bit words in the data; a word is read when the last one is used up.
struct FlagBits {
    uint32_t flags = 0, mask = 0;
    // The next bit, or -1 when the data has no word left for it.
    int Next(const uint8_t*& p, const uint8_t* end) {
        if (!(mask >>= 1)) {
            if (end - p < 4) return -1;
            flags = Be32(p);
            p += 4;
            mask = 0x80000000u;
        }
        return (flags & mask) != 0;
    }
};

std::atomic<int> g_ownDecoder{-1};  // -1: not decided yet

}  // namespace

bool OwnCinepakDecoder() {
    int v = g_ownDecoder.load(std::memory_order_relaxed);
    if (v >= 0) return v != 0;
    const char* env = std::getenv("ZENT_CINEPAK");
    int none = -1;
    g_ownDecoder.compare_exchange_strong(none, env && std::strcmp(env, "libavcodec") == 0 ? 0 : 1,
                                         std::memory_order_relaxed);
    return g_ownDecoder.load(std::memory_order_relaxed) != 0;
}

void UseOwnCinepakDecoder(bool own) { g_ownDecoder.store(own ? 1 : 0, std::memory_order_relaxed); }

CCinepakPicture& CCinepakPicture::operator=(CCinepakPicture&& other) noexcept {
    if (this != &other) {
        Reset();
        m_p = other.m_p;
        other.m_p = nullptr;
    }
    return *this;
}

void CCinepakPicture::Reset() {
    // The last holder frees it; the decoder, which draws in place only while
    // it is the one holder, sees every other holder's reads done first.
    if (m_p && m_p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_p;
    m_p = nullptr;
}

void CCinepakPicture::ShareInto(CCinepakPicture& out) const {
    if (&out == this) return;
    out.Reset();
    if (!m_p) return;
    m_p->refs.fetch_add(1, std::memory_order_relaxed);
    out.m_p = m_p;
}

// A codebook entry: four samples (2 x 2, row by row), each as the picture
// shows it: B, G, R; a palettised stream's index is the R byte.
using Entry = uint8_t[12];

struct CCinepakDecoder::Codebooks {
    Entry v1[256];
    Entry v4[256];
};

struct CCinepakDecoder::Strip {
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

CCinepakDecoder::CCinepakDecoder() = default;
CCinepakDecoder::~CCinepakDecoder() = default;

void CCinepakDecoder::Open(int width, int height, bool palettised) {
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_codedWidth = (m_width + 3) & ~3;
    m_codedHeight = (m_height + 3) & ~3;
    m_bPalettised = palettised;
    m_nSkip = -1;
    m_books.reset();
    m_colors = {};
    m_frame.Reset();
}

bool CCinepakDecoder::Writable() {
    const CCinepakPicture::Frame* last = m_frame.m_p;
    if (last && last->refs.load(std::memory_order_acquire) == 1) return true;
    try {
        if (!m_books) m_books.reset(new Codebooks[kMaxStrips]());
        auto f = std::make_unique<CCinepakPicture::Frame>();
        f->width = m_width;
        f->height = m_height;
        f->bitCount = m_bPalettised ? 8 : 24;
        // Rows as libavcodec lays them out: the coded width rounded up to 64
        // pixels. A strip whose blocks start off the 4-pixel grid draws up
        // to three pixels past its right edge, which on a row of exactly that
        // width are the next row's first ones, there as here; the last
        // row's go into the slack after it.
        const size_t bpp = m_bPalettised ? 1 : 3;
        f->stride = bpp * ((size_t(m_codedWidth) + kRowAlign - 1) / kRowAlign * kRowAlign);
        f->bytes = f->stride * size_t(m_height) + kSlack;
        f->bits.reset(new uint8_t[f->bytes]);
        if (last) {
            std::memcpy(f->bits.get(), last->bits.get(), f->bytes);
            f->colors = last->colors;
        } else {
            std::memset(f->bits.get(), 0, f->bytes);  // the first picture starts black
        }
        m_frame.Reset();
        m_frame.m_p = f.release();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

CCinepakDecoder::Result CCinepakDecoder::Decode(const uint8_t* data, size_t size, const RGBQUAD* colors,
                                                CCinepakPicture& out) {
    if (!data || size < 10 || m_width <= 0 || m_height <= 0) return Result::Rejected;
    const uint32_t strips = Be16(data + 8);
    // No strips: nothing to draw, unless a palettised stream's colours come with it.
    if (strips == 0 && (!m_bPalettised || !colors)) return Result::Nothing;
    const uint32_t coded = Be24(data + 1);
    // A frame with less than 5 % of the length its header states is too
    // damaged to show (libavcodec's default for discarding damaged frames).
    if (int64_t(size) < int64_t(coded) * 5 / 100) return Result::Rejected;
    if (m_nSkip < 0) {
        // The first frame tells whether the frames carry extra bytes after
        // their header (Sega FILM's Cinepak): a length that is neither the
        // sample's nor a whole part of it. Six bytes when they read
        // FE 00 00 06 00 00, else two.
        if (coded == 0) return Result::Rejected;
        if (coded != size && size % coded != 0) {
            static constexpr uint8_t kSix[] = {0xFE, 0x00, 0x00, 0x06, 0x00, 0x00};
            m_nSkip = size >= 16 && std::memcmp(data + 10, kSix, sizeof kSix) == 0 ? 6 : 2;
        } else {
            m_nSkip = 0;
        }
    }
    const size_t start = 10 + size_t(m_nSkip);
    if (size < start + size_t(strips) * 12) return Result::Rejected;
    if (strips > 0) {
        const uint32_t first = Be24(data + start + 1);
        if (first < 12 || first > coded) return Result::Rejected;
    }
    if (!Writable()) return Result::Rejected;
    if (m_bPalettised && colors) std::copy(colors, colors + 256, m_colors.begin());
    // A strip that turns out damaged ends the frame; what was drawn stays.
    DecodeStrips(data, data + size);
    if (m_bPalettised) m_frame.m_p->colors = m_colors;
    m_frame.ShareInto(out);
    return Result::Picture;
}

void CCinepakDecoder::DecodeStrips(const uint8_t* data, const uint8_t* end) {
    const uint8_t flags = data[0];
    const int strips = std::min<int>(int(Be16(data + 8)), kMaxStrips);
    const uint8_t* p = data + 10 + m_nSkip;
    uint16_t lastBottom = 0;
    for (int i = 0; i < strips; ++i) {
        if (end - p < 12) return;
        Strip s;
        // A top of 0 places the strip below the one before, its bottom
        // field then being its height.
        s.y1 = int(Be16(p + 4));
        s.y2 = int(Be16(p + 8));
        if (s.y1 == 0) {
            s.y1 = lastBottom;
            s.y2 = uint16_t(lastBottom + s.y2);
        }
        s.x1 = int(Be16(p + 6));
        s.x2 = int(Be16(p + 10));
        const int64_t stated = int64_t(Be24(p + 1)) - 12;
        if (stated < 0) return;
        p += 12;
        const int64_t bytes = std::min<int64_t>(stated, end - p);
        // Without flag bit 0 each strip starts from the codebooks the one before it left.
        if (i > 0 && !(flags & 1)) m_books[i] = m_books[i - 1];
        if (!DecodeStrip(m_books[i], s, p, p + bytes)) return;
        p += bytes;
        lastBottom = uint16_t(s.y2);
    }
}

namespace {

// Reads a codebook chunk into book: every entry in turn, or with a bit per
// entry (chunk bit 0) only those whose bit is set; entries of four luma
// samples (chunk bit 2) or of four and a chroma pair. What the data cuts
// short keeps its old entries.
void ReadCodebook(Entry* book, int chunk, const uint8_t* p, const uint8_t* end) {
    const bool selective = chunk & 0x01;
    const int n = chunk & 0x04 ? 4 : 6;
    FlagBits bits;
    bits.mask = 1;
    for (int i = 0; i < 256; ++i) {
        if (selective) {
            const int b = bits.Next(p, end);
            if (b < 0) return;
            if (!b) continue;
        }
        if (end - p < n) return;
        uint8_t* e = book[i];
        if (n == 4) {
            for (int k = 0; k < 4; ++k) e[3 * k] = e[3 * k + 1] = e[3 * k + 2] = p[k];
        } else {
            // The chroma bytes are signed.
            const int u = (p[4] ^ 0x80) - 0x80, v = (p[5] ^ 0x80) - 0x80;
            for (int k = 0; k < 4; ++k) {
                const int y = p[k];
                e[3 * k] = Clamp8(y + 2 * u);
                e[3 * k + 1] = Clamp8(y - u / 2 - v);
                e[3 * k + 2] = Clamp8(y + 2 * v);
            }
        }
        p += n;
    }
}

// One 4 x 4 block of `rows` (1..4) rows from row0 down, stride apart.
// V1: each sample of one entry paints 2 x 2 pixels.
void PaintV1(uint8_t* row0, size_t stride, int rows, const Entry& e, bool indexed) {
    if (indexed) {
        const uint8_t top[4] = {e[2], e[2], e[5], e[5]}, bottom[4] = {e[8], e[8], e[11], e[11]};
        for (int r = 0; r < rows; ++r) std::memcpy(row0 + size_t(r) * stride, r < 2 ? top : bottom, 4);
        return;
    }
    uint8_t top[12], bottom[12];
    for (int k = 0; k < 2; ++k) {
        std::memcpy(top + 6 * k, e + 3 * k, 3);
        std::memcpy(top + 6 * k + 3, e + 3 * k, 3);
        std::memcpy(bottom + 6 * k, e + 6 + 3 * k, 3);
        std::memcpy(bottom + 6 * k + 3, e + 6 + 3 * k, 3);
    }
    for (int r = 0; r < rows; ++r) std::memcpy(row0 + size_t(r) * stride, r < 2 ? top : bottom, 12);
}

// V4: the four entries paint the block's quarters, left to right, top to bottom.
void PaintV4(uint8_t* row0, size_t stride, int rows, const Entry* const q[4], bool indexed) {
    for (int r = 0; r < rows; ++r) {
        uint8_t* o = row0 + size_t(r) * stride;
        const Entry& left = *q[(r >> 1) * 2];
        const Entry& right = *q[(r >> 1) * 2 + 1];
        const int half = (r & 1) * 6;  // the entry's upper or lower pair
        if (indexed) {
            o[0] = left[half + 2];
            o[1] = left[half + 5];
            o[2] = right[half + 2];
            o[3] = right[half + 5];
        } else {
            std::memcpy(o, left + half, 6);
            std::memcpy(o + 6, right + half, 6);
        }
    }
}

}  // namespace

bool CCinepakDecoder::DecodeStrip(Codebooks& books, const Strip& strip, const uint8_t* p, const uint8_t* end) {
    if (strip.x2 > m_codedWidth || strip.y2 > m_codedHeight || strip.x1 >= strip.x2 || strip.y1 >= strip.y2)
        return false;
    while (end - p >= 4) {
        const int chunk = p[0];
        const int64_t stated = int64_t(Be24(p + 1)) - 4;
        if (stated < 0) return false;
        p += 4;
        const int64_t bytes = std::min<int64_t>(stated, end - p);
        switch (chunk) {
        case 0x20: case 0x21: case 0x24: case 0x25: ReadCodebook(books.v4, chunk, p, p + bytes); break;
        case 0x22: case 0x23: case 0x26: case 0x27: ReadCodebook(books.v1, chunk, p, p + bytes); break;
        case 0x30: case 0x31: case 0x32: return DecodeVectors(books, strip, chunk, p, p + bytes);
        default: break;  // unknown chunks are passed over
        }
        p += bytes;
    }
    return false;  // a strip without vectors
}

// The strip's blocks, row by row. Chunk 0x30 gives each block a bit: V4 (4
// indices) or V1 (one); 0x31 first a bit whether the block changes at all;
// 0x32 only V1 indices. Rows below the picture are not drawn.
bool CCinepakDecoder::DecodeVectors(const Codebooks& books, const Strip& strip, int chunk, const uint8_t* p,
                                    const uint8_t* end) {
    CCinepakPicture::Frame& f = *m_frame.m_p;
    const bool indexed = m_bPalettised;
    const int bpp = indexed ? 1 : 3;
    const bool skips = chunk & 0x01, onlyV1 = chunk & 0x02;
    FlagBits bits;
    for (int y = strip.y1; y < strip.y2; y += 4) {
        const int rows = std::min(4, m_height - y);
        uint8_t* line = rows > 0 ? f.bits.get() + size_t(y) * f.stride : nullptr;
        for (int x = strip.x1; x < strip.x2; x += 4) {
            if (skips) {
                const int b = bits.Next(p, end);
                if (b < 0) return false;
                if (!b) continue;  // the block keeps its pixels
            }
            bool v4 = false;
            if (!onlyV1) {
                const int b = bits.Next(p, end);
                if (b < 0) return false;
                v4 = b != 0;
            }
            if (!v4) {
                if (p >= end) return false;
                const Entry& e = books.v1[*p++];
                if (line) PaintV1(line + size_t(x) * bpp, f.stride, rows, e, indexed);
            } else {
                if (end - p < 4) return false;
                const Entry* const q[4] = {&books.v4[p[0]], &books.v4[p[1]], &books.v4[p[2]], &books.v4[p[3]]};
                p += 4;
                if (line) PaintV4(line + size_t(x) * bpp, f.stride, rows, q, indexed);
            }
        }
    }
    return true;
}

}  // namespace zent
