// The quality mode's stages on their own: area filter, clip palette, stable
// dithering and the changed-rectangle differencing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <thread>

#include "export/quality/areascale.h"
#include "export/quality/clippalette.h"
#include "export/quality/framediff.h"
#include "export/quality/frametiming.h"
#include "export/quality/qualitysave.h"
#include "export/quality/qualitystage.h"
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

namespace zent {
namespace {

// "Unchanged" with a threshold: a pixel keeps the index it was last written
// with while its colour stays within the threshold of the colour it had
// then, so a slow drift is written once it adds up, and a jump at once.
TEST(Unchanged, APixelKeepsItsIndexUntilItDriftsPastTheThresholdFromItsLastWrite) {
    // A threshold of two levels on every channel.
    const int threshold = ColourDistance((const uint8_t[]){0, 0, 0}, (const uint8_t[]){2, 2, 2});
    std::vector<uint8_t> prevIndex, written;
    std::vector<int> driftWrites, stillWrites, jumpWrites;
    for (int f = 0; f < 8; ++f) {
        CReducedFrame r;
        r.w = 3, r.h = 1;
        r.index = {uint8_t(f), uint8_t(f), uint8_t(f)};  // what the reduction gave: the frame's number
        const uint8_t drift = uint8_t(100 + f), jump = uint8_t(f < 5 ? 50 : 90);
        r.rgba = {drift, drift, drift, 255, 40, 40, 40, 255, jump, jump, jump, 255};
        KeepUnchanged(r, prevIndex, written, threshold);
        if (r.index[0] == f) driftWrites.push_back(f);
        if (r.index[1] == f) stillWrites.push_back(f);
        if (r.index[2] == f) jumpWrites.push_back(f);
        prevIndex = r.index;
    }
    // Drifting one level a frame: written at 0, then when 3 levels away from that.
    EXPECT_EQ(driftWrites, (std::vector<int>{0, 3, 6}));
    EXPECT_EQ(stillWrites, (std::vector<int>{0}));
    EXPECT_EQ(jumpWrites, (std::vector<int>{0, 5}));
    // Without a threshold every change is written.
    std::vector<uint8_t> none;
    CReducedFrame a;
    a.w = 1, a.h = 1, a.index = {7}, a.rgba = {101, 100, 100, 255};
    std::vector<uint8_t> last = {100, 100, 100, 255};
    KeepUnchanged(a, std::vector<uint8_t>{3}, last, 0);
    EXPECT_EQ(a.index[0], 7);
    EXPECT_EQ(last, a.rgba);
}

// A pixel within the threshold amid written ones is written too when its
// source moved at all; in a still area, or unmoved, it keeps its index.
TEST(Unchanged, APixelKeptAloneAmidWrittenOnesIsWritten) {
    const int threshold = ColourDistance((const uint8_t[]){0, 0, 0}, (const uint8_t[]){2, 2, 2});
    const int w = 5, h = 3;
    for (const bool moved : {true, false}) {
        CReducedFrame r;
        r.w = w, r.h = h;
        r.index.assign(size_t(w * h), 9);  // the reduction's fresh indices
        std::vector<uint8_t> prevIndex(size_t(w * h), 4), written(size_t(w * h) * 4, 100);
        r.rgba.assign(size_t(w * h) * 4, 255);
        for (int i = 0; i < w * h; ++i) {
            const int x = i % w;
            // Columns 0..2 change past the threshold, 3 and 4 stay within it.
            const uint8_t v = x <= 2 ? 160 : 101;
            r.rgba[size_t(i) * 4] = r.rgba[size_t(i) * 4 + 1] = r.rgba[size_t(i) * 4 + 2] = v;
        }
        // The middle of the changing columns stays within the threshold.
        const size_t lone = size_t(1 * w + 1);
        const uint8_t v = moved ? 101 : 100;
        r.rgba[lone * 4] = r.rgba[lone * 4 + 1] = r.rgba[lone * 4 + 2] = v;
        KeepUnchanged(r, prevIndex, written, threshold);
        EXPECT_EQ(r.changed[lone], moved ? 1 : 0) << moved;
        EXPECT_EQ(r.index[lone], moved ? 9 : 4) << moved;
        // The still columns keep their indices, the edge ones beside written pixels too.
        for (int y = 0; y < h; ++y)
            for (int x = 3; x < w; ++x) {
                EXPECT_EQ(r.changed[size_t(y * w + x)], 0) << x << "," << y;
                EXPECT_EQ(r.index[size_t(y * w + x)], 4) << x << "," << y;
            }
        EXPECT_EQ(written[lone * 4], moved ? 101 : 100);
    }
}

// Kept areas too small to save bytes are coincidences: on grain a few
// pixels of every frame land within the threshold of their last colour. A
// kept area of fewer than kCoincidentArea pixels is written where its source
// moved; a larger one (a slow drift) and unmoved pixels keep their indices.
TEST(Unchanged, KeptAreasTooSmallToSaveBytesAreWritten) {
    const int threshold = ColourDistance((const uint8_t[]){0, 0, 0}, (const uint8_t[]){3, 3, 3});
    const int w = 64, h = 48;
    const size_t n = size_t(w * h);
    std::mt19937 rng(5);
    CReducedFrame r;
    r.w = w, r.h = h;
    r.index.assign(n, 9);
    std::vector<uint8_t> prevIndex(n, 4), written(n * 4, 100);
    r.rgba.assign(n * 4, 255);
    std::vector<int> kind(n);  // 0 grain past the threshold, 1 grain within it, 2 unmoved, 3 drift
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y * w + x);
            // 144 pixels drifting one level, in a ring of written ones.
            const bool block = x >= 40 && x < 52 && y >= 20 && y < 32;
            const bool ring = x >= 39 && x < 53 && y >= 19 && y < 33;
            kind[i] = block ? 3 : ring ? 0 : rng() % 5 == 0 ? (rng() % 3 == 0 ? 2 : 1) : 0;
            const uint8_t v = kind[i] == 0 ? 140 : kind[i] == 1 ? 102 : kind[i] == 2 ? 100 : 101;
            r.rgba[i * 4] = r.rgba[i * 4 + 1] = r.rgba[i * 4 + 2] = v;
        }
    KeepUnchanged(r, prevIndex, written, threshold);
    for (size_t i = 0; i < n; ++i) {
        const bool keeps = kind[i] >= 2;
        ASSERT_EQ(r.changed[i], keeps ? 0 : 1) << i % size_t(w) << "," << i / size_t(w) << " kind " << kind[i];
        ASSERT_EQ(r.index[i], keeps ? 4 : 9) << i;
        ASSERT_EQ(written[i * 4], kind[i] == 0 ? 140 : kind[i] == 1 ? 102 : 100) << i;
    }
    // A frame too small to hold such an area is one area: nothing is written by it.
    CReducedFrame tiny;
    tiny.w = 4, tiny.h = 4;
    tiny.index.assign(16, 9);
    tiny.rgba.assign(16 * 4, 101);
    std::vector<uint8_t> tinyWritten(16 * 4, 100);
    tiny.rgba[5 * 4] = tiny.rgba[5 * 4 + 1] = tiny.rgba[5 * 4 + 2] = 140;
    KeepUnchanged(tiny, std::vector<uint8_t>(16, 4), tinyWritten, threshold);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(tiny.changed[i], i == 5 ? 1 : 0) << i;
}

// Error diffuses in smooth areas only: a pixel on an edge or in texture
// neither takes its neighbours' error nor passes its own on, so it is
// reduced to its plain nearest colour.
TEST(Dither, TexturedPixelsTakeNoError) {
    const Palette grey = Greys(17);  // steps of 16: 95, 111, ...
    CNearestColor nearest(grey.data(), 17);
    // Right half flat between two levels, left half stripes whose dark
    // ones (104) a little error would take to the next level; the flat
    // pixels next to them pass their error towards them.
    const CTrueFrame f = Frame(32, 16, [](int x, int) {
        const uint32_t v = x >= 16 ? 0x59u : x % 2 ? 104u : 160u;
        return v << 16 | v << 8 | v;
    });
    ReduceOptions o;
    o.strength = 8;
    o.edge = 6;
    CReducedFrame d;
    ReduceFrame(f, nullptr, grey.data(), true, nearest, d, o);
    std::set<uint8_t> flat;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const size_t i = size_t(y * 32 + x);
            const uint8_t* p = &f.rgba[i * 4];
            if (x < 16) {
                ASSERT_EQ(d.index[i], nearest.Map(p[0], p[1], p[2])) << x << "," << y;
            } else if (x >= 18) {
                flat.insert(d.index[i]);
            }
        }
    // The flat half is still dithered: a mix of the two levels around it.
    EXPECT_GE(flat.size(), 2u);
}

TEST(QualityKnob, HigherQualityKeepsLessAndDithersMore) {
    EXPECT_EQ(QualityReduceOptions(100).threshold, 0);
    // The default keeps a colour within 3 levels on every channel, not 4.
    const int keep = QualityReduceOptions(kDefaultQuality).threshold;
    EXPECT_GE(keep, ColourDistance((const uint8_t[]){0, 0, 0}, (const uint8_t[]){3, 3, 3}));
    EXPECT_LT(keep, ColourDistance((const uint8_t[]){0, 0, 0}, (const uint8_t[]){4, 4, 4}));
    for (int q = 2; q <= 100; ++q) {
        const ReduceOptions lo = QualityReduceOptions(q - 1), hi = QualityReduceOptions(q);
        EXPECT_LE(hi.threshold, lo.threshold) << q;
        EXPECT_GE(hi.strength, lo.strength) << q;
        EXPECT_LE(hi.minError, lo.minError) << q;
    }
    // Out of range is clamped.
    EXPECT_EQ(QualityReduceOptions(500).threshold, 0);
    EXPECT_EQ(QualityReduceOptions(-3).threshold, QualityReduceOptions(1).threshold);
}

// A clip of few colours gets a palette of exactly its colours.
TEST(ClipPalette, AClipOfFewColoursIsExact) {
    // 200 colours spread over the cube, a few of them one level apart
    // (a 5-bit cell would merge those).
    std::vector<uint32_t> colours;
    std::mt19937 rng(7);
    for (int i = 0; i < 196; ++i) colours.push_back(rng() & 0xFFFFFF);
    colours.insert(colours.end(), {0x808080, 0x808081, 0x818080, 0x808180});
    CClipPalette clip(255);
    for (int f = 0; f < 5; ++f) {
        const CTrueFrame frame = Frame(40, 20, [&](int x, int y) { return colours[size_t(x + y * 40 + f * 7) % colours.size()]; });
        ASSERT_TRUE(clip.AddFrame(frame.rgba.data(), frame.w, frame.h));
    }
    EXPECT_TRUE(clip.Exact());
    Palette table;
    int count = 0;
    ASSERT_TRUE(clip.Build(table, count));
    EXPECT_EQ(count, 200);
    for (uint32_t c : colours) {
        bool found = false;
        for (int i = 0; i < count && !found; ++i)
            found = table[size_t(i)].rgbRed == (c >> 16 & 255) && table[size_t(i)].rgbGreen == (c >> 8 & 255) &&
                    table[size_t(i)].rgbBlue == (c & 255);
        EXPECT_TRUE(found) << std::hex << c;
    }
    // A noisy clip is not.
    CClipPalette noisy(256);
    const CTrueFrame frame = Frame(256, 256, [&](int, int) { return uint32_t(rng() & 0xFFFFFF); });
    ASSERT_TRUE(noisy.AddFrame(frame.rgba.data(), frame.w, frame.h));
    EXPECT_FALSE(noisy.Exact());
    EXPECT_TRUE(noisy.Build(table, count));
    EXPECT_EQ(count, 256);
}

// A picture's colours counted on their own (on a worker) and then added
// give the histogram of the picture added whole: the same palette, also
// when the exact colours overflow part way through a frame.
TEST(ClipPalette, ColoursCountedApartGiveTheSamePalette) {
    std::mt19937 rng(11);
    std::vector<CTrueFrame> frames;
    // Runs and repeats of few colours, then noise that passes the exact table's limit.
    frames.push_back(Frame(64, 48, [](int x, int y) { return uint32_t((x / 5 + y / 3) % 40) * 0x050301u; }));
    frames.push_back(Frame(64, 48, [](int x, int) { return x < 32 ? 0x102030u : 0x102031u; }));
    frames.push_back(Frame(200, 200, [&](int, int) { return uint32_t(rng() & 0xFFFFFF); }));
    frames.push_back(Frame(64, 48, [](int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(y * 5); }));
    for (size_t upTo : {size_t(2), frames.size()}) {
        CClipPalette whole(255), apart(255);
        CFrameColours colours;
        for (size_t f = 0; f < upTo; ++f) {
            ASSERT_TRUE(whole.AddFrame(frames[f].rgba.data(), frames[f].w, frames[f].h));
            CountFrameColours(frames[f].rgba.data(), frames[f].w, frames[f].h, colours);
            ASSERT_TRUE(apart.AddColours(colours));
        }
        EXPECT_EQ(whole.Exact(), apart.Exact());
        EXPECT_EQ(apart.Exact(), upTo == 2);
        Palette a, b;
        int na = 0, nb = 0;
        ASSERT_TRUE(whole.Build(a, na));
        ASSERT_TRUE(apart.Build(b, nb));
        EXPECT_EQ(na, nb);
        EXPECT_EQ(a, b);
    }
}

// Frames chosen by time.
FrameTimes Rate(int64_t ticksPerFrame, int64_t ticksPerSecond) {
    return {[ticksPerFrame](int n) { return int64_t(n) * ticksPerFrame; }, ticksPerSecond};
}

std::vector<int> FramesOf(const std::vector<FramePick>& p) {
    std::vector<int> f;
    for (const FramePick& k : p) f.push_back(k.frame);
    return f;
}
std::vector<int> DelaysOf(const std::vector<FramePick>& p) {
    std::vector<int> d;
    for (const FramePick& k : p) d.push_back(k.delayCs);
    return d;
}

TEST(FrameTiming, DelaysCarryTheirRoundingSoTheTotalTimeIsExact) {
    // 15 fps: 6.67 cs a frame; each frame starts at its time rounded to
    // 10 ms (0, 7, 13, 20, ...), so the delays are 7, 6, 7.
    const auto all = PickFrames(Rate(1, 15), 0, 29, 0, 0, 0);
    ASSERT_EQ(all.size(), 30u);
    EXPECT_EQ(DelaysOf(all), (std::vector<int>{7, 6, 7, 7, 6, 7, 7, 6, 7, 7, 6, 7, 7, 6, 7,
                                                7, 6, 7, 7, 6, 7, 7, 6, 7, 7, 6, 7, 7, 6, 7}));
    // NTSC's 29.97 (1001 / 30000): 1000 frames last 3336.67 cs.
    int total = 0;
    for (const FramePick& p : PickFrames(Rate(1001, 30000), 0, 999, 0, 0, 0)) total += p.delayCs;
    EXPECT_EQ(total, 3337);
    // A range in milliseconds: the frames that start within it, the last
    // one shown until the range ends.
    const auto part = PickFrames(Rate(1, 15), 0, 29, 500, 1500, 0);
    EXPECT_EQ(FramesOf(part).front(), 8);  // 0.533 s
    EXPECT_EQ(FramesOf(part).back(), 22);  // 1.467 s
    total = 0;
    for (const FramePick& p : part) total += p.delayCs;
    EXPECT_EQ(total, 97);  // 0.533 s to 1.5 s
    EXPECT_TRUE(PickFrames(Rate(1, 15), 0, 29, 2500, 0, 0).empty());  // after the end
}

TEST(FrameTiming, ARateLeavesOutTheFramesNoSlotShows) {
    // 15 fps at 6: the slot of frame i is round(0.4 i); each slot shows the
    // last frame that rounds to it.
    const auto six = PickFrames(Rate(1, 15), 0, 14, 0, 0, 6000);
    EXPECT_EQ(FramesOf(six), (std::vector<int>{1, 3, 6, 8, 11, 13}));
    EXPECT_EQ(DelaysOf(six), (std::vector<int>{17, 16, 17, 17, 16, 17}));
    // A rate above the source's keeps every frame with its own times.
    EXPECT_EQ(DelaysOf(PickFrames(Rate(1, 15), 0, 5, 0, 0, 30000)), (std::vector<int>{7, 6, 7, 7, 6, 7}));
    // Within the frame range only, its first frame at time 0.
    EXPECT_EQ(FramesOf(PickFrames(Rate(1, 15), 5, 9, 0, 0, 6000)), (std::vector<int>{6, 8}));
}

// Frames' own tables shared along runs of four: a frame like its run's first
// takes that frame's table, one unlike it is quantised alone, whatever the
// order the threads reach them in; a run whose first frame has no picture,
// or an abandoned save, keeps no frame waiting.
TEST(QualitySave, FramesLikeTheirRunsFirstShareItsTable) {
    ExportSettings s;
    s.m_bOptimize = s.m_bDither = s.m_bSmooth = 1;
    s.m_nQuality = 85;
    for (int i = 0; i < 256; ++i) s.m_aPalette[size_t(i)] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    const int w = 64, h = 48;
    auto photo = [](int shift) {
        return [shift](int x, int y) {
            const double r = 128 + 100 * std::sin((x + shift) * 0.11 + y * 0.05),
                         g = 128 + 90 * std::sin(y * 0.13 - x * 0.03), b = 128 + 110 * std::cos((x + y) * 0.07);
            return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
        };
    };
    // A still picture with a small square moving over it.
    auto mover = [&](int i) {
        return Picture(w, h, [&, i](int x, int y) {
            return x >= 4 * i && x < 4 * i + 5 && y >= 20 && y < 25 ? 0xF0F0F0u : photo(0)(x, y);
        });
    };
    const Dib a = mover(0), b = mover(1), d = mover(3), c = Picture(w, h, photo(9));
    const Dib other = Picture(w, h, [](int x, int y) { return uint32_t(x * 4) << 16 | uint32_t(200 - y) << 8 | 30u; });
    // Frames 0..7: two runs; frame 2 is unlike its run's first.
    const Dib* pics[] = {&a, &b, &other, &d, &c, &c, &c, &c};
    auto reduce = [&](const CQualitySave& q, int i, CReducedFrame& out, const Dib* pic = nullptr) {
        CQualitySave::Work work;
        const Dib& d = pic ? *pic : *pics[i];
        ASSERT_TRUE(q.Reduce(0, 0, d.Format(), d.Bits(), nullptr, nullptr, w, h, i, work, out)) << i;
    };
    CQualitySave inOrder(s);
    CReducedFrame frames[8];
    for (int i = 0; i < 8; ++i) reduce(inOrder, i, frames[i]);
    for (const CReducedFrame& f : frames) ASSERT_TRUE(f.local);
    for (int i : {1, 3}) {
        EXPECT_EQ(frames[i].palette, frames[0].palette) << i;
        CReducedFrame alone;  // not the table it would have made for itself
        reduce(CQualitySave(s), 0, alone, pics[i]);
        EXPECT_NE(alone.palette, frames[0].palette) << i;
    }
    EXPECT_NE(frames[2].palette, frames[0].palette);
    for (int i : {5, 6, 7}) EXPECT_EQ(frames[i].palette, frames[4].palette) << i;
    EXPECT_NE(frames[4].palette, frames[0].palette);  // a run starts afresh
    // Frame 2 alone is what a run's first would be: its own quantisation.
    CReducedFrame first;
    reduce(CQualitySave(s), 0, first, &other);
    EXPECT_EQ(frames[2].palette, first.palette);
    // The later frames of a run reached first wait for its first: the same frames.
    CQualitySave threaded(s);
    CReducedFrame again[8];
    std::vector<std::thread> threads;
    for (int i = 7; i >= 0; --i) threads.emplace_back([&, i] { reduce(threaded, i, again[i]); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(again[i].palette, frames[i].palette) << i;
        EXPECT_EQ(again[i].index, frames[i].index) << i;
    }
    // No picture for a run's first: the others are quantised alone.
    CQualitySave missing(s);
    missing.NoPicture(4);
    CReducedFrame alone;
    reduce(missing, 6, alone, &other);
    EXPECT_TRUE(alone.local);
    EXPECT_EQ(alone.palette, first.palette);
    // Abandoned: a frame waiting for its run's first goes on alone.
    CQualitySave abandoned(s);
    CReducedFrame waited;
    std::thread waiter([&] { reduce(abandoned, 1, waited); });
    abandoned.Abandon();
    waiter.join();
    EXPECT_TRUE(waited.local);
}

// The ordered stage's per-pixel steps run in bands of rows on any number of
// threads and give the same frames and bytes: frames kept within the
// threshold with lone pixels, still pixels improved by frames' own tables
// and by the remap, on a picture whose bands end mid-way (and a last band
// of a few rows), so that every band edge is crossed by what they judge.
TEST(QualitySequencer, SameFramesAndBytesOnAnyNumberOfBandThreads) {
    ExportSettings s;
    s.m_bOptimize = s.m_bDither = 1;
    s.m_nQuality = 95;
    const int w = 70, h = 53, frames = 8;
    CQualityPlan plan = MakeQualityPlan(s);
    ASSERT_GT(plan.improve, 0);
    Palette shared{}, own{};
    for (int i = 0; i < 216; ++i) {
        shared[size_t(i)] = RGBQUAD{uint8_t(i % 6 * 51), uint8_t(i / 6 % 6 * 51), uint8_t(i / 36 * 51), 0};
        own[size_t(i)] = RGBQUAD{uint8_t(i % 6 * 40 + 20), uint8_t(i / 6 % 6 * 40 + 20), uint8_t(i / 36 * 40 + 20), 0};
    }
    SetClipPalette(plan, shared, 216);
    CNearestColor nearShared(plan.palette.data(), plan.entries), nearOwn(own.data(), 216);
    std::mt19937 noise(7);
    std::vector<CTrueFrame> pictures;
    for (int f = 0; f < frames; ++f) {
        // A smooth still picture with a square moving down across the band
        // edges and a grain of a level or two that the threshold keeps.
        pictures.push_back(Frame(w, h, [&](int x, int y) {
            if (x >= 20 && x < 34 && y >= 6 * f && y < 6 * f + 12) return 0xE0F0F0u;
            const int grain = int(noise() % 5) - 2;
            auto level = [grain](double v) { return uint32_t(std::clamp(int(v) + grain, 0, 255)); };
            return level(128 + 100 * std::sin(x * 0.11 + y * 0.05)) << 16 |
                   level(128 + 90 * std::sin(y * 0.13 - x * 0.03)) << 8 | level(128 + 110 * std::cos((x + y) * 0.07));
        }));
    }
    BITMAPINFOHEADER src{};
    src.biWidth = w, src.biHeight = h, src.biBitCount = 24;
    int remapped = 0;
    auto run = [&](int helpers) {
        CQualitySequencer sequencer;
        sequencer.SetBandThreads(helpers);
        CLzwEncoder encoder;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> states;
        for (int f = 0; f < frames; ++f) {
            CReducedFrame r;
            const bool local = f % 3 == 2;  // every third frame with a table of its own
            ReduceFrame(pictures[size_t(f)], f ? &pictures[size_t(f - 1)] : nullptr,
                        local ? own.data() : plan.palette.data(), true, local ? nearOwn : nearShared, r, plan.reduce);
            if (local) {
                r.local = true;
                r.palette = own;
                r.entries = 216;
            }
            sequencer.Prepare(plan, r, s, 0, 0, w, h);
            FormatBlock ex;
            FillQualityHeader(r.local ? r.palette : plan.palette, s, 0, src, w, h, ex);
            if (!sequencer.Emit(plan, r, s, false, 0, 0, w, h, ex, encoder, bytes)) bytes.push_back(0);
            states.insert(states.end(), r.index.begin(), r.index.end());
            states.insert(states.end(), r.changed.begin(), r.changed.end());
            states.push_back(uint8_t(r.local));
            states.push_back(uint8_t(r.anyUnchanged));
            remapped += r.local && !local;
        }
        return std::make_pair(bytes, states);
    };
    const auto alone = run(0);
    ASSERT_FALSE(alone.first.empty());
    EXPECT_GT(remapped, 0);  // the remap gave a frame of the shared palette colours of its own
    for (int helpers : {1, 3}) {
        SCOPED_TRACE(helpers);
        const auto shared3 = run(helpers);
        EXPECT_EQ(shared3.second, alone.second);
        EXPECT_EQ(shared3.first, alone.first);
    }
    // The same frames as the whole-picture KeepUnchanged gives where nothing is improved.
    CQualityPlan plain = plan;
    plain.improve = 0;
    plain.localTables = false;
    CQualitySequencer sequencer;
    sequencer.SetBandThreads(3);
    std::vector<uint8_t> prevIndex, written;
    for (int f = 0; f < frames; ++f) {
        CReducedFrame a, b;
        ReduceFrame(pictures[size_t(f)], nullptr, plan.palette.data(), true, nearShared, a, plan.reduce);
        b = a;
        sequencer.Prepare(plain, a, s, 0, 0, w, h);
        KeepUnchanged(b, prevIndex, written, plan.reduce.threshold);
        prevIndex = b.index;
        EXPECT_EQ(a.index, b.index) << f;
        EXPECT_EQ(a.changed, b.changed) << f;
        EXPECT_EQ(a.anyUnchanged, b.anyUnchanged) << f;
    }
}

}  // namespace
}  // namespace zent
