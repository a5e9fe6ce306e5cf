#include "export/palette.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#include "docs/palettes.h"
#include "platform/stretch.h"

namespace zent {

bool FillKindPalette(uint32_t kind, RGBQUAD* entries) {
    switch (kind) {
    case 1: FillStandardPalette(entries); return true;
    case 2: FillBlackWhitePalette(entries); return true;
    default: return false;
    }
}

namespace {

// For each channel value v, the set of entries whose box covers v in that
// channel (bit h = entry h). A colour lies in entry h's box exactly when bit h
// is set in all three sets, so the lowest entry holding a colour is the lowest
// bit of their intersection.
class BoxIndex {
public:
    explicit BoxIndex(int p) : m_p(std::clamp(p, -256, 256)) { std::memset(m_sets, 0, sizeof m_sets); }

    void Place(int entry, const RGBQUAD& c, bool on) {
        Mark(0, c.rgbRed, entry, on);
        Mark(1, c.rgbGreen, entry, on);
        Mark(2, c.rgbBlue, entry, on);
    }

    // Lowest entry whose box holds (r, g, b), or -1.
    int Find(uint8_t r, uint8_t g, uint8_t b) const {
        const uint64_t* sr = m_sets[0][r];
        const uint64_t* sg = m_sets[1][g];
        const uint64_t* sb = m_sets[2][b];
        for (int w = 0; w < 4; ++w) {
            uint64_t bitsSet = sr[w] & sg[w] & sb[w];
            if (bitsSet) return w * 64 + std::countr_zero(bitsSet);
        }
        return -1;
    }

private:
    void Mark(int channel, int c, int entry, bool on) {
        int lo = std::max(c - m_p, 0), hi = std::min(c + m_p, 255);
        uint64_t bit = uint64_t(1) << (entry & 63);
        for (int v = lo; v <= hi; ++v) {
            uint64_t& word = m_sets[channel][v][entry >> 6];
            word = on ? word | bit : word & ~bit;
        }
    }

    int m_p;
    uint64_t m_sets[3][256][4];
};

class OptimalBuilder {
public:
    OptimalBuilder(RGBQUAD* table, int p) : m_table(table), m_index(p) {
        for (int h = 0; h < 256; ++h) m_index.Place(h, m_table[h], true);
    }

    void Visit(uint8_t r, uint8_t g, uint8_t b) {
        if (m_haveLast && r == m_lastR && g == m_lastG && b == m_lastB) {
            ++m_count[m_lastEntry];
            return;
        }
        int h = m_index.Find(r, g, b);
        if (h < 0) {
            h = NextVictim();
            m_index.Place(h, m_table[h], false);
            m_table[h] = RGBQUAD{b, g, r, 0};
            m_index.Place(h, m_table[h], true);
            m_count[h] = 1;
        } else {
            ++m_count[h];
        }
        m_haveLast = true;
        m_lastR = r, m_lastG = g, m_lastB = b;
        m_lastEntry = h;
    }

private:
    // The cursor walks on (255 wraps to 0) past entries used more than the
    // threshold; each full round without a find raises the threshold by one
    // and starts the round again where it began. Rounds that cannot find
    // anything are skipped by raising the threshold straight to the lowest
    // count, which is where the walk would stop raising it.
    int NextVictim() {
        for (;;) {
            for (int i = 0; i < 256; ++i) {
                int e = (m_cursor + i) & 255;
                if (m_count[e] <= m_threshold) {
                    m_cursor = e;
                    return e;
                }
            }
            m_threshold = *std::min_element(m_count, m_count + 256);
        }
    }

    RGBQUAD* m_table;
    BoxIndex m_index;
    uint64_t m_count[256] = {};
    int m_cursor = 0;
    uint64_t m_threshold = 0;
    bool m_haveLast = false;
    uint8_t m_lastR = 0, m_lastG = 0, m_lastB = 0;
    int m_lastEntry = 0;
};

}  // namespace

bool BuildOptimalPalette(const FormatBlock& src, const uint8_t* bits, size_t size, int p,
                         RGBQUAD* table) {
    const BITMAPINFOHEADER& h = src.hdr;
    if (h.biBitCount <= 8) {
        if (!IsSupportedDib(h)) return false;
        std::memcpy(table, src.colors, sizeof src.colors);
        return true;
    }
    if (!IsSupportedDib(h) || !bits || size < DibImageSize(h.biBitCount, h.biWidth, h.biHeight))
        return false;
    // The index takes some 24 KB: keep it off the stack.
    auto builder = std::make_unique<OptimalBuilder>(table, p);
    const int w = h.biWidth, height = h.biHeight;
    const size_t stride = size_t(DibStride(h.biBitCount, w));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = bits + size_t(height - 1 - y) * stride;  // bottom-up rows
        if (h.biBitCount == 24 || h.biBitCount == 32) {
            const int step = h.biBitCount / 8;
            for (int x = 0; x < w; ++x, row += step) builder->Visit(row[2], row[1], row[0]);
        } else {
            for (int x = 0; x < w; ++x) {
                RGBQUAD c = SourcePixel(src, bits, x, y);
                builder->Visit(c.rgbRed, c.rgbGreen, c.rgbBlue);
            }
        }
    }
    return true;
}

}  // namespace zent
