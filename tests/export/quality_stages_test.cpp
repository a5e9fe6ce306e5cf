// The quality mode's stages on their own: area filter, clip palette, stable
// dithering and the changed-rectangle differencing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "export/quality/areascale.h"
#include "export/quality/clippalette.h"
#include "export/quality/framediff.h"
#include "export/quality/reduce.h"

namespace zent {
namespace {

// A 24-bit picture of w x h whose pixel (x, y from the top) is f(x, y) = 0xRRGGBB.
template <class F>
Dib Picture(int w, int h, F f, int bits = 24) {
    FormatBlock fmt;
    fmt.hdr.biWidth = w;
    fmt.hdr.biHeight = h;
    fmt.hdr.biBitCount = uint16_t(bits);
    Dib d;
    EXPECT_TRUE(d.Create(fmt));
    const int bpp = bits / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = d.Row(h - 1 - y) + x * bpp;
            const uint32_t c = f(x, y);
            p[0] = uint8_t(c), p[1] = uint8_t(c >> 8), p[2] = uint8_t(c >> 16);
        }
    return d;
}

Dib Target(int w, int h) { return Picture(w, h, [](int, int) { return 0u; }, 32); }

uint32_t At(const Dib& d, int x, int y) {
    const uint8_t* p = d.Row(d.Height() - 1 - y) + x * (d.BitCount() / 8);
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

CTrueFrame Frame(int w, int h, const std::function<uint32_t(int, int)>& f) {
    CTrueFrame t;
    TrueFrameFromDib(Picture(w, h, f), t);
    return t;
}

TEST(AreaScale, AveragesWhatEachTargetPixelCovers) {
    // Halving: each target pixel is the mean of a 2 x 2 block.
    Dib src = Picture(4, 2, [](int x, int y) { return uint32_t((x * 40 + y * 20) << 8); });
    Dib dst = Target(2, 1);
    ASSERT_TRUE(AreaScaleToDib(src.Format(), src.Bits(), src.SizeBytes(), dst));
    EXPECT_EQ(At(dst, 0, 0), uint32_t(30) << 8);   // (0 + 40 + 20 + 60) / 4
    EXPECT_EQ(At(dst, 1, 0), uint32_t(110) << 8);  // (80 + 120 + 100 + 140) / 4

    // Three to two: the middle pixel is shared, a third to each side.
    Dib line = Picture(3, 1, [](int x, int) { return x == 1 ? 0xFF0000u : 0u; });
    Dib two = Target(2, 1);
    ASSERT_TRUE(AreaScaleToDib(line.Format(), line.Bits(), line.SizeBytes(), two));
    EXPECT_EQ(At(two, 0, 0), 0x550000u);
    EXPECT_EQ(At(two, 1, 0), 0x550000u);
}

TEST(AreaScale, KeepsFlatAreasFlatAndRefusesShortSources) {
    Dib src = Picture(37, 23, [](int, int) { return 0x3C7AB1u; });
    Dib dst = Target(10, 7);
    ASSERT_TRUE(AreaScaleToDib(src.Format(), src.Bits(), src.SizeBytes(), dst));
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(At(dst, x, y), 0x3C7AB1u) << x << "," << y;
    EXPECT_FALSE(AreaScaleToDib(src.Format(), src.Bits(), src.SizeBytes() - 1, dst));
    EXPECT_TRUE(ShrinksSource(src.Header(), 36, 23));
    EXPECT_TRUE(ShrinksSource(src.Header(), 37, 22));
    EXPECT_FALSE(ShrinksSource(src.Header(), 37, 23));
}

TEST(ClipPalette, SampleIsEvenAndWholeForShortRanges) {
    for (int n : {1, 7, kClipPaletteSample}) {
        int taken = 0;
        for (int i = 0; i < n; ++i) taken += InClipPaletteSample(i, n);
        EXPECT_EQ(taken, n);
    }
    for (int n : {kClipPaletteSample + 1, 1000, 100000}) {
        int taken = 0, largestGap = 0, last = -1;
        for (int i = 0; i < n; ++i)
            if (InClipPaletteSample(i, n)) {
                ++taken;
                largestGap = std::max(largestGap, i - last);
                last = i;
            }
        EXPECT_EQ(taken, kClipPaletteSample) << n;
        EXPECT_LE(largestGap, n / kClipPaletteSample + 1) << n;
    }
    EXPECT_FALSE(InClipPaletteSample(-1, 10));
    EXPECT_FALSE(InClipPaletteSample(10, 10));
}

// Mean squared error of the nearest-colour reduction of a frame to a table.
double NearestError(const CTrueFrame& f, const Palette& table, int count) {
    CNearestColor nearest(table.data(), count);
    double sum = 0;
    for (size_t i = 0; i < f.rgba.size(); i += 4) {
        const RGBQUAD& c = table[nearest.Map(f.rgba[i], f.rgba[i + 1], f.rgba[i + 2])];
        sum += std::pow(f.rgba[i] - c.rgbRed, 2) + std::pow(f.rgba[i + 1] - c.rgbGreen, 2) +
               std::pow(f.rgba[i + 2] - c.rgbBlue, 2);
    }
    return sum / double(f.rgba.size() / 4 * 3);
}

TEST(ClipPalette, HoldsTheColoursOfBothScenesOfACut) {
    // Warm gradients, then after the cut cool ones: a palette of the first
    // frame alone would miss the second scene.
    auto warm = [](int x, int y) { return uint32_t(200 + x % 56) << 16 | uint32_t(y * 2) << 8 | 20u; };
    auto cool = [](int x, int y) { return uint32_t(10) << 16 | uint32_t(x * 2) << 8 | uint32_t(150 + y % 100); };
    CClipPalette clip(255);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(clip.AddFrame(Frame(64, 64, i < 3 ? warm : cool).rgba.data(), 64, 64));
    Palette table;
    int count = 0;
    ASSERT_TRUE(clip.Build(table, count));
    EXPECT_GT(count, 16);
    EXPECT_LE(count, 255);
    const double a = NearestError(Frame(64, 64, warm), table, count);
    const double b = NearestError(Frame(64, 64, cool), table, count);
    // Both scenes within a few dB of each other, and both close.
    EXPECT_LT(std::abs(10 * std::log10(a / b)), 4.0);
    EXPECT_LT(std::max(a, b), 4.0);

    CClipPalette empty(256);
    EXPECT_FALSE(empty.Build(table, count));
}

Palette Greys(int levels) {
    Palette p{};
    for (int i = 0; i < levels; ++i) {
        const uint8_t v = uint8_t(i * 255 / (levels - 1));
        p[size_t(i)] = RGBQUAD{v, v, v, 0};
    }
    return p;
}

TEST(Dither, DiffusesTheErrorSoAreasKeepTheirMeanColour) {
    const Palette grey = Greys(17);  // 0, 15, 31, ..., 255: steps of 16
    CNearestColor nearest(grey.data(), 17);
    for (uint32_t v : {0x59u, 0x64u, 0xC3u}) {  // 89, 100, 195: off the palette's levels
        SCOPED_TRACE(v);
        const CTrueFrame flat = Frame(32, 32, [v](int, int) { return v << 16 | v << 8 | v; });
        CReducedFrame plain, dithered;
        ReduceFrame(flat, nullptr, grey.data(), false, nearest, plain);
        ReduceFrame(flat, nullptr, grey.data(), true, nearest, dithered);
        double plainMean = 0, mean = 0;
        for (uint8_t i : plain.index) plainMean += grey[i].rgbRed;
        for (uint8_t i : dithered.index) mean += grey[i].rgbRed;
        plainMean /= double(plain.index.size());
        mean /= double(dithered.index.size());
        // Nearer the source than the nearest colour alone, and a mix of levels.
        EXPECT_LT(std::abs(mean - double(v)), std::abs(plainMean - double(v)) / 2);
        EXPECT_NE(*std::min_element(dithered.index.begin(), dithered.index.end()),
                  *std::max_element(dithered.index.begin(), dithered.index.end()));
        for (uint8_t c : dithered.changed) ASSERT_EQ(c, 1);
    }
}

TEST(Dither, UnchangedPixelsKeepTheirIndexAndChangedOnesDiffuse) {
    const Palette grey = Greys(5);
    CNearestColor nearest(grey.data(), 5);
    auto ramp = [](int x, int y) { uint32_t v = uint32_t(x * 4 + y); return v << 16 | v << 8 | v; };
    const CTrueFrame a = Frame(48, 40, ramp);
    // The second frame differs in a block only.
    const CTrueFrame b = Frame(48, 40, [&](int x, int y) { return x >= 10 && x < 20 && y >= 5 && y < 15 ? 0x808080u : ramp(x, y); });
    CReducedFrame first, second;
    ReduceFrame(a, nullptr, grey.data(), true, nearest, first);
    ReduceFrame(b, &a, grey.data(), true, nearest, second);
    std::vector<uint8_t> written = a.rgba;
    KeepUnchanged(second, first.index, written, 0);
    ASSERT_TRUE(second.anyUnchanged);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x) {
            const size_t i = size_t(y) * 48 + size_t(x);
            const bool inBlock = x >= 10 && x < 20 && y >= 5 && y < 15;
            EXPECT_EQ(second.changed[i], inBlock ? 1 : 0);
            if (!inBlock) {
                ASSERT_EQ(second.index[i], first.index[i]) << x << "," << y;
            }
        }
    // 128 lies between 127 and 191: the block is all (or nearly all) 127, untouched by the error around it.
    int off = 0;
    for (int y = 5; y < 15; ++y)
        for (int x = 10; x < 20; ++x) off += second.index[size_t(y) * 48 + size_t(x)] != 2;
    EXPECT_LE(off, 3);
    // Another size: nothing is taken over.
    CReducedFrame other;
    ReduceFrame(Frame(8, 8, ramp), &a, grey.data(), true, nearest, other);
    EXPECT_FALSE(other.anyUnchanged);
}

// The screen after drawing the rectangle over prev.
std::vector<uint8_t> Compose(std::vector<uint8_t> screen, int w, const CFrameRect& r) {
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            const uint8_t v = r.pixels[size_t(y) * size_t(r.w) + size_t(x)];
            if (v != r.transparent) screen[size_t(r.y + y) * size_t(w) + size_t(r.x + x)] = v;
        }
    return screen;
}

TEST(FrameDiff, RectangleAndTransparencyComposeTheFrame) {
    struct Case {
        const char* name;
        int changes;   // pixels changed at random
        int reserved;
        int colours;   // indices the frames use
    };
    const Case cases[] = {
        {"identical", 0, -1, 256}, {"one pixel", 1, -1, 256}, {"a few", 5, 255, 255},
        {"many", 400, -1, 40},     {"every colour used", 3000, -1, 256},
    };
    std::mt19937 rng(7);
    const int w = 61, h = 47;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> prev(size_t(w * h));
        for (auto& v : prev) v = uint8_t(rng() % unsigned(c.colours));
        std::vector<uint8_t> cur = prev;
        for (int k = 0; k < c.changes; ++k) cur[rng() % cur.size()] = uint8_t(rng() % unsigned(c.colours));
        CFrameRect r;
        DiffFrame(prev.data(), cur.data(), w, h, c.reserved, r);
        EXPECT_EQ(Compose(prev, w, r), cur);
        ASSERT_GE(r.w, 1);
        ASSERT_GE(r.h, 1);
        if (c.reserved >= 0) {
            EXPECT_EQ(r.transparent, c.reserved);
        }
        if (c.changes == 0) {
            EXPECT_EQ(r.w * r.h, 1);
        }
        if (c.changes == 1 && prev != cur) {
            EXPECT_EQ(r.w * r.h, 1);
            EXPECT_EQ(cur[size_t(r.y * w + r.x)], r.pixels[0]);
        }
        if (c.colours == 256 && c.changes > 1000) {
            EXPECT_EQ(r.transparent, -1);
        }
    }
}

}  // namespace
}  // namespace zent
