#include "export/effects.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zent {

namespace {

// Reverses the order of the pixels of every whole tile of one row.
template <int B>
void MirrorTiles(uint8_t* row, int width, int n) {
    for (int x = 0; x + n <= width; x += n) {
        uint8_t* a = row + size_t(x) * B;
        uint8_t* b = row + size_t(x + n - 1) * B;
        while (a < b) {
            uint8_t t[B];
            std::memcpy(t, a, B);
            std::memcpy(a, b, B);
            std::memcpy(b, t, B);
            a += B;
            b -= B;
        }
    }
}

void MirrorTilesAny(uint8_t* row, int width, int n, int bpp) {
    switch (bpp) {
    case 1: MirrorTiles<1>(row, width, n); break;
    case 2: MirrorTiles<2>(row, width, n); break;
    case 3: MirrorTiles<3>(row, width, n); break;
    case 4: MirrorTiles<4>(row, width, n); break;
    default: break;
    }
}

}  // namespace

void ApplyGlass(const BITMAPINFOHEADER& hdr, uint8_t* bits, size_t size, uint32_t flags, int n) {
    if (!(flags & kEffectGlass) || hdr.biBitCount < 8 || n < 1 || !bits) return;
    const int w = hdr.biWidth, h = hdr.biHeight;
    const int bpp = hdr.biBitCount / 8;
    if (w <= 0 || h <= 0 || bpp > 4) return;
    const size_t stride = size_t(DibStride(hdr.biBitCount, w));
    if (stride == 0 || uint64_t(stride) * uint64_t(h) > size) return;

    // Left to right within each whole tile, on every row.
    if (n > 1)
        for (int r = 0; r < h; ++r) MirrorTilesAny(bits + size_t(r) * stride, w, n, bpp);

    // Upside down within each whole band of n rows counted from the top; the
    // top row of a bottom-up picture is its last memory row.
    const size_t rowBytes = size_t(w) * bpp;
    for (int top = h - 1; top >= n - 1; top -= n)
        for (int j = 0; j < n / 2; ++j) {
            uint8_t* a = bits + size_t(top - j) * stride;
            uint8_t* b = bits + size_t(top - n + 1 + j) * stride;
            std::swap_ranges(a, a + rowBytes, b);
        }
}

void ApplyInvert(FormatBlock& fmt, uint8_t* bits, size_t size, uint32_t flags, Dib* dc) {
    if (!(flags & kEffectInvert)) return;
    const int b = fmt.hdr.biBitCount;
    if (b >= 1 && b <= 8) {
        const int entries = 1 << b;
        for (int i = 0; i < entries; ++i) {
            RGBQUAD& c = fmt.colors[i];
            c.rgbRed = uint8_t(255 - c.rgbRed);
            c.rgbGreen = uint8_t(255 - c.rgbGreen);
            c.rgbBlue = uint8_t(255 - c.rgbBlue);
        }
        if (dc) std::copy(fmt.colors, fmt.colors + entries, dc->Format().colors);
        return;
    }
    if (!bits) return;
    const size_t count = std::min<size_t>(fmt.hdr.biSizeImage, size);
    size_t i = 0;
    // Eight bytes at a time, then the tail.
    for (; i + 8 <= count; i += 8) {
        uint64_t v;
        std::memcpy(&v, bits + i, 8);
        v = ~v;
        std::memcpy(bits + i, &v, 8);
    }
    for (; i < count; ++i) bits[i] = uint8_t(~bits[i]);
}

void ApplyColorOffsets(FormatBlock& fmt, const ExportSettings& s) {
    auto add = [](uint8_t v, int32_t d) {
        return uint8_t(std::clamp<int64_t>(int64_t(v) + d, 0, 255));
    };
    for (RGBQUAD& c : fmt.colors) {
        c.rgbRed = add(c.rgbRed, s.m_nOffsetR);
        c.rgbGreen = add(c.rgbGreen, s.m_nOffsetG);
        c.rgbBlue = add(c.rgbBlue, s.m_nOffsetB);
    }
}

}  // namespace zent
