/*
 * Averages source pixels into target pixels with exact integer weights, along each row first and
 * then down the columns. AxisSpans works out the weights of both axes up front. AreaScaleToDib
 * checks header, target and buffer size before it reads a pixel, then builds each target row by
 * adding up the horizontally summed source rows it covers. Nothing is divided until a row is
 * complete, so each channel is rounded once.
 */
#include "export/quality/areascale.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/stretch.h"

namespace zent {

namespace {

// The source pixels target pixel t covers along one axis, with integer
// weights: in units of 1/dst of a source pixel, source pixel i spans
// [i*dst, (i+1)*dst) and target pixel t spans [t*src, (t+1)*src), so the
// weights of each target pixel add up to src exactly.
struct Span {
    int first = 0;
    std::vector<uint32_t> weights;
};

// Shrinking 5 pixels to 2, target 0 spans [0,5) and takes source pixels 0, 1, 2 with weights 2, 2,
// 1; target 1 spans [5,10), starts at 5 / 2 = 2 and takes pixels 2, 3, 4 with weights 1, 2, 2.
std::vector<Span> AxisSpans(int src, int dst) {
    std::vector<Span> spans(static_cast<size_t>(dst));
    for (int t = 0; t < dst; ++t) {
        const uint64_t lo = uint64_t(t) * uint64_t(src), hi = lo + uint64_t(src);
        Span& s = spans[size_t(t)];
        s.first = int(lo / uint64_t(dst));
        for (uint64_t i = uint64_t(s.first); i < uint64_t(src) && i * uint64_t(dst) < hi; ++i) {
            const uint64_t a = std::max(lo, i * uint64_t(dst)), b = std::min(hi, (i + 1) * uint64_t(dst));
            s.weights.push_back(uint32_t(b - a));
        }
    }
    return spans;
}

}  // namespace

bool ShrinksSource(const BITMAPINFOHEADER& src, int w, int h) {
    // biHeight is negative for a top-down picture, so only its size is compared.
    return w < src.biWidth || h < std::abs(src.biHeight);
}

bool AreaScaleToDib(const FormatBlock& src, const uint8_t* srcBits, size_t srcSize, Dib& dst) {
    const BITMAPINFOHEADER& sh = src.hdr;
    if (!IsDrawableDib(sh) || dst.IsNull() || (dst.BitCount() != 24 && dst.BitCount() != 32)) return false;
    const int sw = sh.biWidth, shgt = std::abs(sh.biHeight);
    if (DibImageSize(sh.biBitCount, sw, shgt) > srcSize) return false;
    const int w = dst.Width(), h = dst.Height();
    const std::vector<Span> xs = AxisSpans(sw, w), ys = AxisSpans(shgt, h);
    // The weights add up to sw across and shgt down, so dividing by their product brings a sum
    // back to 0..255.
    const uint64_t total = uint64_t(sw) * uint64_t(shgt);
    const int bpp = dst.BitCount() / 8;

    std::vector<uint32_t> srcRow(size_t(sw) * 3);
    std::vector<uint64_t> hRow(size_t(w) * 3), acc(size_t(w) * 3);
    auto readRow = [&](int y) {
        for (int x = 0; x < sw; ++x) {
            const RGBQUAD c = SourcePixel(src, srcBits, x, y);
            srcRow[size_t(x) * 3] = c.rgbRed;
            srcRow[size_t(x) * 3 + 1] = c.rgbGreen;
            srcRow[size_t(x) * 3 + 2] = c.rgbBlue;
        }
        for (int t = 0; t < w; ++t) {
            const Span& s = xs[size_t(t)];
            uint64_t r = 0, g = 0, b = 0;
            for (size_t k = 0; k < s.weights.size(); ++k) {
                const uint32_t* p = &srcRow[(size_t(s.first) + k) * 3];
                r += uint64_t(p[0]) * s.weights[k];
                g += uint64_t(p[1]) * s.weights[k];
                b += uint64_t(p[2]) * s.weights[k];
            }
            hRow[size_t(t) * 3] = r;
            hRow[size_t(t) * 3 + 1] = g;
            hRow[size_t(t) * 3 + 2] = b;
        }
    };
    int loaded = -1;
    for (int ty = 0; ty < h; ++ty) {
        const Span& s = ys[size_t(ty)];
        std::fill(acc.begin(), acc.end(), 0);
        for (size_t k = 0; k < s.weights.size(); ++k) {
            const int y = s.first + int(k);
            // Neighbouring target rows can share a source row: going from 5 rows to 2, row 2 ends
            // the first and begins the second. hRow still holds it, so it is not read again.
            if (y != loaded) {
                readRow(y);
                loaded = y;
            }
            for (size_t i = 0; i < acc.size(); ++i) acc[i] += hRow[i] * s.weights[k];
        }
        // Target rows are stored in the opposite order to ty, and each pixel as blue, green, red.
        uint8_t* out = dst.Row(h - 1 - ty);
        for (int t = 0; t < w; ++t) {
            out[t * bpp + 2] = uint8_t((acc[size_t(t) * 3] + total / 2) / total);
            out[t * bpp + 1] = uint8_t((acc[size_t(t) * 3 + 1] + total / 2) / total);
            out[t * bpp] = uint8_t((acc[size_t(t) * 3 + 2] + total / 2) / total);
            if (bpp == 4) out[t * bpp + 3] = 0;
        }
    }
    return true;
}

}  // namespace zent
