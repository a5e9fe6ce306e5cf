// Stretching copies with nearest-pixel sampling.
//
// Sampling rule: the whole source (sw x sh) goes onto the whole target
// (tw x th); target pixel (tx, ty) takes source pixel (tx * sw / tw,
// ty * sh / th), both counted from the top-left corner of the picture
// (integer division, truncating). Shrinking keeps the first pixel of each
// group, enlarging repeats each pixel. The sample columns are computed once
// per copy, so the inner loops do no division; a target row whose source row
// is the one of the row before is copied from it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/stretch.h"

namespace zent {

namespace {

// Sixteen-bit pixels are 5-5-5; each channel is widened so that 31 gives 255.
inline uint8_t Widen5(unsigned v) { return uint8_t(v << 3 | v >> 2); }

inline uint32_t Pack(const RGBQUAD& c) { return RgbToCanvas(c.rgbRed, c.rgbGreen, c.rgbBlue); }
inline uint8_t R(uint32_t c) { return uint8_t(c >> 16); }
inline uint8_t G(uint32_t c) { return uint8_t(c >> 8); }
inline uint8_t B(uint32_t c) { return uint8_t(c); }

// A source picture. Rows are bottom-up; a negative height (as uncompressed
// AVI frames may have) means top-down rows.
struct Source {
    const FormatBlock& fmt;
    const uint8_t* bits;
    int width, height, bitCount;
    bool topDown;
    size_t stride;
    uint32_t lut[256];  // colour table as canvas colours (depths <= 8)

    Source(const FormatBlock& f, const uint8_t* b)
        : fmt(f), bits(b), width(f.hdr.biWidth), height(f.hdr.biHeight < 0 ? -f.hdr.biHeight : f.hdr.biHeight),
          bitCount(f.hdr.biBitCount), topDown(f.hdr.biHeight < 0), stride(size_t(DibStride(bitCount, width))) {
        int n = PaletteEntries(f.hdr);
        for (int i = 0; i < 256; ++i) lut[i] = i < n ? Pack(f.colors[i]) : 0xFF000000u;
    }
    // Picture row y (0 = top).
    const uint8_t* Row(int y) const { return bits + size_t(topDown ? y : height - 1 - y) * stride; }
};

}  // namespace

bool IsDrawableDib(const BITMAPINFOHEADER& h) {
    BITMAPINFOHEADER up = h;
    if (up.biHeight < 0 && up.biHeight != INT32_MIN) up.biHeight = -up.biHeight;
    return IsSupportedDib(up);
}

namespace {

bool ValidSource(const FormatBlock& src, const uint8_t* bits, size_t size) {
    return bits && IsDrawableDib(src.hdr) &&
           size >= DibImageSize(src.hdr.biBitCount, src.hdr.biWidth, src.hdr.biHeight);
}

// xs[i] = (first + i) * sw / tw for the n target columns from first on.
std::vector<int> SampleColumns(int sw, int tw, int first, int n) {
    std::vector<int> xs(size_t(std::max(n, 0)));
    for (int i = 0; i < n; ++i) xs[i] = int(int64_t(first + i) * sw / tw);
    return xs;
}

inline int SampleRow(int ty, int sh, int th) { return int(int64_t(ty) * sh / th); }

inline unsigned IndexAt(const uint8_t* row, int bitCount, int x) {
    switch (bitCount) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    default: return row[x];
    }
}

// Whether the n sample columns are n columns side by side: the columns never
// go back and step by at most one when enlarging, by at least one when
// shrinking, so first and last n - 1 apart means every step is one.
inline bool Contiguous(const int* xs, int n) { return n > 0 && xs[n - 1] - xs[0] == n - 1; }

// The colours of the sampled pixels of one source row, as canvas colours.
void SampleColors(const Source& s, const uint8_t* row, const int* xs, int n, uint32_t* out) {
    switch (s.bitCount) {
    case 8:
        for (int i = 0; i < n; ++i) out[i] = s.lut[row[xs[i]]];
        break;
    case 24:
        if (Contiguous(xs, n)) {
            // Every column in turn (a copy at the source's own width).
            const uint8_t* p = row + size_t(xs[0]) * 3;
            for (int i = 0; i < n; ++i, p += 3) out[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            break;
        }
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = row + size_t(xs[i]) * 3;
            out[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        break;
    case 32:
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = row + size_t(xs[i]) * 4;
            out[i] = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        break;
    case 16:
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = row + size_t(xs[i]) * 2;
            unsigned v = p[0] | unsigned(p[1]) << 8;
            out[i] = RgbToCanvas(Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31));
        }
        break;
    default:  // 1 and 4
        for (int i = 0; i < n; ++i) out[i] = s.lut[IndexAt(row, s.bitCount, xs[i])];
        break;
    }
}

void SampleIndices(const Source& s, const uint8_t* row, const int* xs, int n, uint8_t* out) {
    if (s.bitCount == 8) {
        for (int i = 0; i < n; ++i) out[i] = row[xs[i]];
    } else {
        for (int i = 0; i < n; ++i) out[i] = uint8_t(IndexAt(row, s.bitCount, xs[i]));
    }
}

void StoreColors(const uint32_t* c, int n, int bitCount, uint8_t* row) {
    switch (bitCount) {
    case 24:
        for (int i = 0; i < n; ++i, row += 3) {
            row[0] = B(c[i]);
            row[1] = G(c[i]);
            row[2] = R(c[i]);
        }
        break;
    case 32:
        for (int i = 0; i < n; ++i, row += 4) {
            row[0] = B(c[i]);
            row[1] = G(c[i]);
            row[2] = R(c[i]);
            row[3] = 0;
        }
        break;
    default: {  // 16: 5-5-5
        for (int i = 0; i < n; ++i, row += 2) {
            unsigned v = unsigned(R(c[i]) >> 3) << 10 | unsigned(G(c[i]) >> 3) << 5 | unsigned(B(c[i]) >> 3);
            row[0] = uint8_t(v);
            row[1] = uint8_t(v >> 8);
        }
        break;
    }
    }
}

void StoreIndices(const uint8_t* idx, int n, int bitCount, uint8_t* row) {
    if (bitCount == 8) {
        std::memcpy(row, idx, size_t(n));
        return;
    }
    int perByte = 8 / bitCount;
    unsigned mask = (1u << bitCount) - 1;
    std::memset(row, 0, size_t(DibStride(bitCount, n)));
    for (int i = 0; i < n; ++i) {
        int shift = 8 - bitCount * (i % perByte + 1);
        row[i / perByte] |= uint8_t((idx[i] & mask) << shift);
    }
}

bool SameTable(const FormatBlock& a, const FormatBlock& b, int entries) {
    for (int i = 0; i < entries; ++i) {
        const RGBQUAD &x = a.colors[i], &y = b.colors[i];
        if (x.rgbRed != y.rgbRed || x.rgbGreen != y.rgbGreen || x.rgbBlue != y.rgbBlue) return false;
    }
    return true;
}

// Target rows are produced top to bottom by fill(ty, sourceRow, targetRow);
// a row sampling the same source row as the one before is copied from it.
template <typename RowOf, typename Fill>
void ForEachTargetRow(const Source& s, int th, size_t rowBytes, RowOf rowOf, Fill fill) {
    int prevSy = -1;
    uint8_t* prev = nullptr;
    for (int ty = 0; ty < th; ++ty) {
        int sy = SampleRow(ty, s.height, th);
        uint8_t* out = rowOf(ty);
        if (sy == prevSy && prev) {
            std::memcpy(out, prev, rowBytes);
        } else {
            fill(s.Row(sy), out);
        }
        prevSy = sy;
        prev = out;
    }
}

// Every frame of a save is reduced to the same table: the nearest-colour
// object of the last table used, with the cells it has built, is kept.
CNearestColor& NearestFor(const RGBQUAD* table, int entries) {
    struct Last {
        RGBQUAD table[256];
        int entries = -1;
        std::unique_ptr<CNearestColor> nearest;
    };
    thread_local Last last;
    if (!last.nearest || entries != last.entries ||
        std::memcmp(table, last.table, sizeof(RGBQUAD) * size_t(entries)) != 0) {
        std::memcpy(last.table, table, sizeof(RGBQUAD) * size_t(entries));
        last.entries = entries;
        last.nearest = std::make_unique<CNearestColor>(table, entries);
    }
    return *last.nearest;
}

// Into a bitmap of 8 bits or fewer: colour indices of the target's table.
void StretchToIndexed(const Source& s, Dib& dst) {
    const int tw = dst.Width(), th = dst.Height(), tb = dst.BitCount();
    const int entries = PaletteEntries(dst.Header());
    std::vector<int> xs = SampleColumns(s.width, tw, 0, tw);
    std::vector<uint8_t> idx(static_cast<size_t>(tw));
    auto rowOf = [&](int ty) { return dst.Row(th - 1 - ty); };
    if (s.bitCount <= 8) {
        // An index's nearest target entry depends only on its colour: map the
        // source table once. Same depth and same table: indices stay as they are.
        uint8_t map[256];
        bool identity = s.bitCount == tb && SameTable(s.fmt, dst.Format(), entries);
        if (!identity) {
            CNearestColor& nearest = NearestFor(dst.Format().colors, entries);
            for (int i = 0; i < 256; ++i) map[i] = nearest.Map(R(s.lut[i]), G(s.lut[i]), B(s.lut[i]));
        }
        ForEachTargetRow(s, th, dst.Stride(), rowOf, [&](const uint8_t* src, uint8_t* out) {
            SampleIndices(s, src, xs.data(), tw, idx.data());
            if (!identity)
                for (int i = 0; i < tw; ++i) idx[i] = map[idx[i]];
            StoreIndices(idx.data(), tw, tb, out);
        });
        return;
    }
    CNearestColor& nearest = NearestFor(dst.Format().colors, entries);
    if (s.bitCount == 24 && Contiguous(xs.data(), tw)) {
        // A 24-bit row at its own width: its pixels mapped as they lie.
        ForEachTargetRow(s, th, dst.Stride(), rowOf, [&](const uint8_t* src, uint8_t* out) {
            const uint8_t* bgr = src + size_t(xs[0]) * 3;
            if (tb == 8) {
                nearest.MapBgrRow(bgr, tw, out);
                return;
            }
            nearest.MapBgrRow(bgr, tw, idx.data());
            StoreIndices(idx.data(), tw, tb, out);
        });
        return;
    }
    std::vector<uint32_t> line(static_cast<size_t>(tw));
    ForEachTargetRow(s, th, dst.Stride(), rowOf, [&](const uint8_t* src, uint8_t* out) {
        SampleColors(s, src, xs.data(), tw, line.data());
        nearest.MapRow(line.data(), tw, idx.data());
        StoreIndices(idx.data(), tw, tb, out);
    });
}

}  // namespace

RGBQUAD SourcePixel(const FormatBlock& src, const uint8_t* srcBits, int x, int y) {
    // Read directly (no colour-table conversion of the whole table): callers
    // take pictures pixel by pixel.
    const BITMAPINFOHEADER& h = src.hdr;
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (!srcBits || x < 0 || y < 0 || x >= h.biWidth || y >= height) return {};
    const size_t stride = size_t(DibStride(h.biBitCount, h.biWidth));
    const uint8_t* row = srcBits + size_t(h.biHeight < 0 ? y : height - 1 - y) * stride;
    RGBQUAD q;
    switch (h.biBitCount) {
    case 1:
    case 4:
    case 8: {
        const RGBQUAD& c = src.colors[IndexAt(row, h.biBitCount, x)];
        q.rgbRed = c.rgbRed;
        q.rgbGreen = c.rgbGreen;
        q.rgbBlue = c.rgbBlue;
        break;
    }
    case 16: {
        unsigned v = row[2 * x] | unsigned(row[2 * x + 1]) << 8;
        q.rgbRed = Widen5((v >> 10) & 31);
        q.rgbGreen = Widen5((v >> 5) & 31);
        q.rgbBlue = Widen5(v & 31);
        break;
    }
    default: {
        const uint8_t* p = row + size_t(x) * (h.biBitCount / 8);
        q.rgbBlue = p[0];
        q.rgbGreen = p[1];
        q.rgbRed = p[2];
    }
    }
    return q;
}

bool StretchToCanvas(const FormatBlock& src, const uint8_t* srcBits, size_t srcSize, Canvas& dst, int x,
                     int y, int w, int h) {
    if (!ValidSource(src, srcBits, srcSize)) return false;
    if (w <= 0 || h <= 0) return true;
    // The visible part of the target rectangle, in target coordinates.
    int tx0 = std::max(0, -x), tx1 = int(std::min<int64_t>(w, int64_t(dst.Width()) - x));
    int ty0 = std::max(0, -y), ty1 = int(std::min<int64_t>(h, int64_t(dst.Height()) - y));
    if (tx0 >= tx1 || ty0 >= ty1) return true;
    Source s(src, srcBits);
    const int n = tx1 - tx0;
    std::vector<int> xs = SampleColumns(s.width, w, tx0, n);
    int prevSy = -1;
    const uint32_t* prev = nullptr;
    for (int ty = ty0; ty < ty1; ++ty) {
        int sy = SampleRow(ty, s.height, h);
        uint32_t* out = dst.Row(y + ty) + (x + tx0);
        if (sy == prevSy && prev)
            std::memcpy(out, prev, size_t(n) * 4);
        else
            SampleColors(s, s.Row(sy), xs.data(), n, out);
        prevSy = sy;
        prev = out;
    }
    return true;
}

bool StretchToDib(const FormatBlock& src, const uint8_t* srcBits, size_t srcSize, Dib& dst) {
    if (!ValidSource(src, srcBits, srcSize)) return false;
    if (dst.IsNull() || !IsSupportedDib(dst.Header())) return false;
    Source s(src, srcBits);
    const int tb = dst.BitCount();
    if (tb <= 8) {
        StretchToIndexed(s, dst);
        return true;
    }
    const int tw = dst.Width(), th = dst.Height();
    std::vector<int> xs = SampleColumns(s.width, tw, 0, tw);
    if (tb == s.bitCount && (tb == 24 || tb == 32)) {
        // Same depth: the sampled pixels' bytes are copied as they are (the
        // display picture at 200 % is this case).
        const int bpp = tb / 8;
        ForEachTargetRow(
            s, th, dst.Stride(), [&](int ty) { return dst.Row(th - 1 - ty); },
            [&](const uint8_t* row, uint8_t* out) {
                if (Contiguous(xs.data(), tw))
                    std::memcpy(out, row + size_t(bpp) * size_t(xs[0]), size_t(bpp) * size_t(tw));
                else if (bpp == 3)
                    for (int x = 0; x < tw; ++x) std::memcpy(out + 3 * x, row + 3 * xs[x], 3);
                else
                    for (int x = 0; x < tw; ++x) std::memcpy(out + 4 * x, row + 4 * xs[x], 4);
            });
        return true;
    }
    std::vector<uint32_t> line(static_cast<size_t>(tw));
    ForEachTargetRow(
        s, th, dst.Stride(), [&](int ty) { return dst.Row(th - 1 - ty); },
        [&](const uint8_t* row, uint8_t* out) {
            SampleColors(s, row, xs.data(), tw, line.data());
            StoreColors(line.data(), tw, tb, out);
        });
    return true;
}

}  // namespace zent
