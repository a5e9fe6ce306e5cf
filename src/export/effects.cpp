#include "export/effects.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace zent {

namespace {

// dst = src with the pixels of every whole tile of n in reverse order; the
// columns after the last whole tile are copied as they are. dst and src are
// distinct rows of width pixels of B bytes.
template <int B, int N>
void MirrorRowFixed(uint8_t* dst, const uint8_t* src, int width) {
    int x = 0;
    for (; x + N <= width; x += N) {
        uint8_t* d = dst + size_t(x) * B;
        const uint8_t* s = src + size_t(x) * B;
        for (int k = 0; k < N; ++k) std::memcpy(d + k * B, s + (N - 1 - k) * B, B);
    }
    std::memcpy(dst + size_t(x) * B, src + size_t(x) * B, size_t(width - x) * B);
}

// 24-bit pixels in tiles of 8, four bytes moved per pixel: each store also
// writes the next pixel's first byte, which that pixel's own store (or the
// tail copy) then replaces. The row's very last tile pixel is stored with
// three bytes so nothing past the tiles is touched. src must have 4 bytes of
// slack after the row.
void MirrorRow24By8(uint8_t* dst, const uint8_t* src, int width) {
    const int tiles = width / 8;
    for (int t = 0; t < tiles; ++t) {
        uint8_t* d = dst + size_t(t) * 24;
        const uint8_t* s = src + size_t(t) * 24;
        const int wide = t == tiles - 1 ? 7 : 8;
        for (int k = 0; k < wide; ++k) {
            uint32_t v;
            std::memcpy(&v, s + (7 - k) * 3, 4);
            std::memcpy(d + k * 3, &v, 4);
        }
        if (wide == 7) std::memcpy(d + 21, s, 3);
    }
    const size_t done = size_t(tiles) * 24;
    std::memcpy(dst + done, src + done, size_t(width) * 3 - done);
}

template <int B>
void MirrorRow(uint8_t* dst, const uint8_t* src, int width, int n) {
    if (B == 3 && n == 8) return MirrorRow24By8(dst, src, width);
    if (n == 8) return MirrorRowFixed<B, 8>(dst, src, width);
    int x = 0;
    for (; x + n <= width; x += n) {
        uint8_t* d = dst + size_t(x) * B;
        const uint8_t* s = src + size_t(x) * B;
        for (int k = 0; k < n; ++k) std::memcpy(d + size_t(k) * B, s + size_t(n - 1 - k) * B, B);
    }
    std::memcpy(dst + size_t(x) * B, src + size_t(x) * B, size_t(width - x) * B);
}

using MirrorFn = void (*)(uint8_t*, const uint8_t*, int, int);

MirrorFn MirrorFor(int bpp) {
    switch (bpp) {
    case 1: return MirrorRow<1>;
    case 2: return MirrorRow<2>;
    case 3: return MirrorRow<3>;
    default: return MirrorRow<4>;
    }
}

}  // namespace

// Both passes at once: within a whole band, memory rows a and b that trade
// places are each written mirrored from a copy of the other; rows outside
// whole bands (and the middle row of an odd band) are mirrored in place.
void ApplyGlass(const BITMAPINFOHEADER& hdr, uint8_t* bits, size_t size, uint32_t flags, int n) {
    if (!(flags & kEffectGlass) || hdr.biBitCount < 8 || n < 1 || !bits) return;
    const int w = hdr.biWidth, h = hdr.biHeight;
    const int bpp = hdr.biBitCount / 8;
    if (w <= 0 || h <= 0 || bpp > 4) return;
    const size_t stride = size_t(DibStride(hdr.biBitCount, w));
    if (stride == 0 || uint64_t(stride) * uint64_t(h) > size) return;

    const MirrorFn mirror = MirrorFor(bpp);
    const size_t rowBytes = size_t(w) * bpp;
    // The copies carry slack for the four-byte moves of the 24-bit mirror.
    std::vector<uint8_t> tmpA(rowBytes + 4), tmpB(rowBytes + 4);
    auto row = [&](int r) { return bits + size_t(r) * stride; };
    auto mirrorInPlace = [&](int r) {
        std::memcpy(tmpA.data(), row(r), rowBytes);
        mirror(row(r), tmpA.data(), w, n);
    };

    // Bands of n rows counted from the top; the top row of a bottom-up
    // picture is its last memory row.
    int top = h - 1;
    for (; top >= n - 1; top -= n) {
        for (int j = 0; j < n / 2; ++j) {
            const int a = top - j, b = top - n + 1 + j;
            std::memcpy(tmpA.data(), row(a), rowBytes);
            std::memcpy(tmpB.data(), row(b), rowBytes);
            mirror(row(a), tmpB.data(), w, n);
            mirror(row(b), tmpA.data(), w, n);
        }
        if (n % 2) mirrorInPlace(top - n / 2);
    }
    // The rows below the last whole band: left to right only.
    for (int r = top; r >= 0; --r) mirrorInPlace(r);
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
