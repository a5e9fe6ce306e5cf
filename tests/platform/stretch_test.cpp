/*
 * Tests nearest-pixel stretching of bitmaps, onto a 32-bit canvas with StretchToCanvas and into
 * other bitmaps of 1 to 32 bits with StretchToDib. Most sources come from MakeDib, which fills a
 * picture from a function of (x, y), so the expected pixel follows from that function and the
 * scaled position. The first test ties SourcePixel to the canvas result, and later ones use it,
 * with the plain search of CNearestColor, as their reference. Picture rows count from the top but
 * Dib::Row counts from the bottom, so picture row y of a bitmap h high is Row(h - 1 - y).
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "docs/palettes.h"
#include "platform/stretch.h"
#include "support/picture.h"

using namespace zent;

namespace {

// A bottom-up bitmap of the given depth whose picture pixel (x, y), y from the
// top, holds value(x, y): an index for depths <= 8, 0xRRGGBB otherwise.
Dib MakeDib(int bits, int w, int h, const std::function<uint32_t(int, int)>& value) {
    return test::MakePicture(w, h, bits, value);
}

// The canvas value expected for a MakeDib value v, which is a table index up to 8 bits and a
// colour above that.
uint32_t Colour(const FormatBlock& f, int bits, uint32_t v) {
    if (bits <= 8) return RgbToCanvas(f.colors[v].rgbRed, f.colors[v].rgbGreen, f.colors[v].rgbBlue);
    if (bits == 16) {
        // A 16-bit pixel keeps 5 bits per channel; reading widens them by repeating the top bits
        // below. 200 becomes 25, then 200 | 6 = 206, while 255 comes back as 255.
        auto w = [](uint32_t c) { return uint8_t((c >> 3) << 3 | (c >> 3) >> 2); };
        return RgbToCanvas(w((v >> 16) & 255), w((v >> 8) & 255), w(v & 255));
    }
    return 0xFF000000u | v;
}

// Green and blue are not masked, so they stay inside their bytes only for x up to 51 and y up to
// 28.
uint32_t Pattern(int x, int y) { return uint32_t((x * 37 + y * 11) & 255) << 16 | uint32_t(x * 5) << 8 | uint32_t(y * 9); }

}  // namespace

TEST(Stretch, EveryDepthOntoTheCanvasAtHalfSameAndDoubleSize) {
    const int w = 18, h = 10;
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        auto value = [bits](int x, int y) {
            uint32_t v = Pattern(x, y);
            // Indexed depths take the low bits of the red byte as their index: at (1, 0) red is
            // 37, which gives index 5 in a 4-bit picture.
            return bits <= 8 ? (v >> 16) & ((1u << bits) - 1) : v;
        };
        Dib src = MakeDib(bits, w, h, value);
        // The 7 x 13 target shrinks one way and grows the other, with no whole ratio, so the
        // rounding of the sample position matters.
        for (auto [tw, th] : {std::pair{w / 2, h / 2}, std::pair{w, h}, std::pair{2 * w, 2 * h}, std::pair{7, 13}}) {
            Canvas c(tw, th, 0);
            ASSERT_TRUE(StretchToCanvas(src.Format(), src.Bits(), src.SizeBytes(), c, 0, 0, tw, th));
            for (int ty = 0; ty < th; ++ty)
                for (int tx = 0; tx < tw; ++tx) {
                    // The division rounds down: with tw = 7, target column 3 takes source column 3
                    // * 18 / 7 = 7.
                    int sx = tx * w / tw, sy = ty * h / th;
                    ASSERT_EQ(c.Pixel(tx, ty), Colour(src.Format(), bits, value(sx, sy)))
                        << bits << "-bit to " << tw << "x" << th << " at " << tx << "," << ty;
                    RGBQUAD q = SourcePixel(src.Format(), src.Bits(), sx, sy);
                    ASSERT_EQ(RgbToCanvas(q.rgbRed, q.rgbGreen, q.rgbBlue), c.Pixel(tx, ty));
                }
        }
    }
}

TEST(Stretch, HalfAndDoubleSizeSampleTheExpectedPixels) {
    // A 4 x 2 picture with distinct colours; the top row is 1..4, the bottom 5..8.
    Dib src = MakeDib(24, 4, 2, [](int x, int y) { return uint32_t(1 + x + 4 * y); });
    Canvas half(2, 1, 0);
    ASSERT_TRUE(StretchToCanvas(src.Format(), src.Bits(), src.SizeBytes(), half, 0, 0, 2, 1));
    EXPECT_EQ(half.Pixel(0, 0), 0xFF000001u);  // columns 0 and 2 of the top row
    EXPECT_EQ(half.Pixel(1, 0), 0xFF000003u);
    // Doubling turns each source pixel into a 2 x 2 block: target (5, 3) takes source (5 * 4 / 8,
    // 3 * 2 / 4) = (2, 1), which holds 7.
    Canvas twice(8, 4, 0);
    ASSERT_TRUE(StretchToCanvas(src.Format(), src.Bits(), src.SizeBytes(), twice, 0, 0, 8, 4));
    const uint32_t want[4][8] = {{1, 1, 2, 2, 3, 3, 4, 4}, {1, 1, 2, 2, 3, 3, 4, 4},
                                 {5, 5, 6, 6, 7, 7, 8, 8}, {5, 5, 6, 6, 7, 7, 8, 8}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(twice.Pixel(x, y), 0xFF000000u | want[y][x]) << x << "," << y;
}

TEST(Stretch, BottomUpMemoryRowsLandTopDownOnTheCanvas) {
    FormatBlock f;
    // One 24-bit pixel takes 3 bytes and a row is padded to a multiple of 4, so the two rows fill
    // exactly 8 bytes, in blue, green, red order.
    f.hdr.biWidth = 1;
    f.hdr.biHeight = 2;
    f.hdr.biBitCount = 24;
    // Memory row 0 (first in the buffer) is the bottom of the picture.
    const uint8_t bits[8] = {0x00, 0x00, 0xFF, 0, 0xFF, 0x00, 0x00, 0};  // red, then blue
    Canvas c(1, 2, 0);
    ASSERT_TRUE(StretchToCanvas(f, bits, sizeof bits, c, 0, 0, 1, 2));
    EXPECT_EQ(c.Pixel(0, 0), 0xFF0000FFu);  // top: blue
    EXPECT_EQ(c.Pixel(0, 1), 0xFFFF0000u);  // bottom: red
}

TEST(Stretch, ANegativeHeightMeansTopDownRows) {
    FormatBlock f;
    f.hdr.biWidth = 1;
    f.hdr.biHeight = -2;
    f.hdr.biBitCount = 24;
    const uint8_t bits[8] = {0x00, 0x00, 0xFF, 0, 0xFF, 0x00, 0x00, 0};  // red, then blue
    Canvas c(1, 2, 0);
    ASSERT_TRUE(StretchToCanvas(f, bits, sizeof bits, c, 0, 0, 1, 2));
    EXPECT_EQ(c.Pixel(0, 0), 0xFFFF0000u);  // first memory row on top
    EXPECT_EQ(c.Pixel(0, 1), 0xFF0000FFu);
    // The size check uses the height without its sign: two rows of 4 bytes are needed, and 7 bytes
    // are refused.
    EXPECT_FALSE(StretchToCanvas(f, bits, sizeof bits - 1, c, 0, 0, 1, 2));
}

TEST(Stretch, CanvasTargetIsClippedAndOffset) {
    Dib src = MakeDib(24, 4, 4, [](int x, int y) { return uint32_t(1 + x + 4 * y); });
    Canvas c(3, 3, 0xFF123456u);
    // The scale comes from the full 8 x 8 target, not from its visible part; clipping drops pixels
    // without shifting the others.
    ASSERT_TRUE(StretchToCanvas(src.Format(), src.Bits(), src.SizeBytes(), c, -2, 1, 8, 8));
    // Target (tx, ty) = canvas (tx - 2, ty + 1) takes source (tx / 2, ty / 2).
    EXPECT_EQ(c.Pixel(0, 0), 0xFF123456u);  // row 0 untouched
    EXPECT_EQ(c.Pixel(0, 1), 0xFF000002u);  // tx 2 -> sx 1, ty 0
    EXPECT_EQ(c.Pixel(2, 1), 0xFF000003u);  // tx 4 -> sx 2
    EXPECT_EQ(c.Pixel(2, 2), 0xFF000003u);  // ty 1 -> sy 0
    // Having nothing to draw counts as success; false is kept for input that cannot be used.
    EXPECT_TRUE(StretchToCanvas(src.Format(), src.Bits(), src.SizeBytes(), c, 50, 50, 8, 8));  // wholly outside
}

TEST(Stretch, RefusesHeadersThatDoNotDescribeTheBits) {
    Dib src = MakeDib(24, 5, 3, Pattern);
    Canvas c(5, 3, 0);
    EXPECT_FALSE(StretchToCanvas(src.Format(), src.Bits(), src.SizeBytes() - 1, c, 0, 0, 5, 3));
    EXPECT_FALSE(StretchToCanvas(src.Format(), nullptr, src.SizeBytes(), c, 0, 0, 5, 3));
    FormatBlock bad = src.Format();
    // Each change breaks one thing. The 5 x 3 source has 3 rows of 16 bytes, so a height of 4 asks
    // for 64 bytes where 48 exist. A width of 1 << 30 at 24 bits would wrap to exactly 0 bits in
    // 32-bit arithmetic and so seem to fit.
    for (auto change : std::initializer_list<std::function<void(BITMAPINFOHEADER&)>>{
             [](BITMAPINFOHEADER& h) { h.biBitCount = 12; }, [](BITMAPINFOHEADER& h) { h.biCompression = 1; },
             [](BITMAPINFOHEADER& h) { h.biWidth = 0; }, [](BITMAPINFOHEADER& h) { h.biHeight = 4; }, [](BITMAPINFOHEADER& h) { h.biHeight = 0; },
             [](BITMAPINFOHEADER& h) { h.biWidth = 1 << 30; }}) {
        // Start again from the good header, so that the changes do not add up.
        bad = src.Format();
        change(bad.hdr);
        EXPECT_FALSE(StretchToCanvas(bad, src.Bits(), src.SizeBytes(), c, 0, 0, 5, 3));
        Dib out;
        FormatBlock of = src.Format();
        // The target is valid, so the refusal below can only be due to the source header.
        ASSERT_TRUE(out.Create(of));
        EXPECT_FALSE(StretchToDib(bad, src.Bits(), src.SizeBytes(), out));
    }
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(c.Pixel(x, y), 0u);  // nothing was drawn
    // A bitmap that was never created is no target, even for a good source.
    Dib empty;
    EXPECT_FALSE(StretchToDib(src.Format(), src.Bits(), src.SizeBytes(), empty));
}

TEST(Stretch, IntoTrueColourBitmaps) {
    Dib src8 = MakeDib(8, 6, 4, [](int x, int y) { return uint32_t(x * 40 + y); });
    for (int tb : {16, 24, 32}) {
        FormatBlock f;
        f.hdr.biWidth = 12;
        f.hdr.biHeight = 8;
        f.hdr.biBitCount = uint16_t(tb);
        Dib dst;
        ASSERT_TRUE(dst.Create(f));
        ASSERT_TRUE(StretchToDib(src8.Format(), src8.Bits(), src8.SizeBytes(), dst));
        // Reading the target back gives the source colours (16 bits: to 5 bits per channel).
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x) {
                RGBQUAD got = SourcePixel(dst.Format(), dst.Bits(), x, y);
                const RGBQUAD& want = src8.Format().colors[(x / 2) * 40 + y / 2];
                // Cutting a channel to 5 bits and widening it again moves it by at most 7: 7 comes
                // back as 0.
                int tol = tb == 16 ? 7 : 0;
                ASSERT_NEAR(got.rgbRed, want.rgbRed, tol) << tb;
                ASSERT_NEAR(got.rgbGreen, want.rgbGreen, tol) << tb;
                ASSERT_NEAR(got.rgbBlue, want.rgbBlue, tol) << tb;
            }
    }
}

TEST(Stretch, IntoAnEightBitBitmapTakesTheNearestEntryOfItsTable) {
    std::mt19937 rng(99);
    Dib src = MakeDib(24, 40, 30, [&](int, int) { return uint32_t(rng() & 0xFFFFFF); });
    FormatBlock f;
    f.hdr.biWidth = 40;
    f.hdr.biHeight = 30;
    f.hdr.biBitCount = 8;
    FillStandardPalette(f.colors);
    Dib dst;
    ASSERT_TRUE(dst.Create(f));
    ASSERT_TRUE(StretchToDib(src.Format(), src.Bits(), src.SizeBytes(), dst));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            // The random colours are kept nowhere but in the source, so they are read back from
            // it.
            RGBQUAD c = SourcePixel(src.Format(), src.Bits(), x, y);
            ASSERT_EQ(dst.Row(29 - y)[x], CNearestColor::Search(f.colors, 256, c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    // Runs of colours into 8-, 4- and 1-bit targets at the source's width
    // (the 24-bit row is mapped as it lies) and at other widths (sampled).
    Dib runs = MakeDib(24, 41, 7, [&](int x, int y) { return uint32_t(((x / (1 + y)) * 2654435761u) & 0xFFFFFF); });
    // Row y of the source has runs of y + 1 equal pixels: row 0 can change at every pixel, row 6
    // only at every seventh.
    for (int bits : {8, 4, 1})
        for (int w : {41, 40, 60}) {
            SCOPED_TRACE(::testing::Message() << bits << "-bit target " << w << " wide");
            FormatBlock t = f;
            t.hdr.biBitCount = uint16_t(bits);
            t.hdr.biWidth = w;
            t.hdr.biHeight = 7;
            // A target of fewer bits uses only the start of the table, so a 1-bit target chooses
            // between entries 0 and 1.
            const int entries = 1 << bits;
            Dib d;
            ASSERT_TRUE(d.Create(t));
            ASSERT_TRUE(StretchToDib(runs.Format(), runs.Bits(), runs.SizeBytes(), d));
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < w; ++x) {
                    const RGBQUAD c = SourcePixel(runs.Format(), runs.Bits(), x * 41 / w, y);
                    // The leftmost pixel sits in the highest bits of its byte. At 4 bits, x = 3 is
                    // in byte 1 with shift 0; at 1 bit, x = 10 is in byte 1 with shift 5.
                    const int perByte = 8 / bits, shift = 8 - bits * (x % perByte + 1);
                    ASSERT_EQ((d.Row(6 - y)[x / perByte] >> shift) & (entries - 1),
                              CNearestColor::Search(t.colors, entries, c.rgbRed, c.rgbGreen, c.rgbBlue))
                        << x << "," << y;
                }
        }
    // A white picture onto the standard palette gives entry 255 everywhere.
    Dib white = MakeDib(32, 3, 3, [](int, int) { return 0xFFFFFFu; });
    ASSERT_TRUE(StretchToDib(white.Format(), white.Bits(), white.SizeBytes(), dst));
    // Every pixel must be the same, so the rows need no flipping here.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) ASSERT_EQ(dst.Row(y)[x], 255);
}

TEST(Stretch, IndexedSourceIntoIndexedTarget) {
    Dib src = MakeDib(8, 4, 2, [](int x, int y) { return uint32_t(x + 4 * y + 250 * (x == 3)); });
    // Same depth, same table: the indices are copied, even where entries repeat
    // (a nearest-colour search would turn 10 into 1).
    Dib dup = MakeDib(8, 4, 2, [](int x, int) { return x == 0 ? 10u : 1u; });
    // This comes before the target is created from the same format, so both tables hold the
    // repeated colour and still match.
    dup.Format().colors[10] = dup.Format().colors[1];
    Dib dst;
    ASSERT_TRUE(dst.Create(dup.Format()));
    ASSERT_TRUE(StretchToDib(dup.Format(), dup.Bits(), dup.SizeBytes(), dst));
    EXPECT_EQ(dst.Row(1)[0], 10);
    EXPECT_EQ(dst.Row(1)[1], 1);
    // A different table: each index becomes the nearest entry of the target table.
    FormatBlock grey = src.Format();
    FillBlackWhitePalette(grey.colors);
    ASSERT_TRUE(dst.Create(grey));
    ASSERT_TRUE(StretchToDib(src.Format(), src.Bits(), src.SizeBytes(), dst));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
            const RGBQUAD& c = src.Format().colors[src.Row(1 - y)[x]];
            EXPECT_EQ(dst.Row(1 - y)[x], CNearestColor::Search(grey.colors, 256, c.rgbRed, c.rgbGreen, c.rgbBlue));
        }
    // Into a 4-bit target: packed nibbles, nearest of its 16 entries.
    FormatBlock four = src.Format();
    // Only depth and width change: the table stays the source's, but just its first 16 entries can
    // be chosen, so higher indices have to be mapped.
    four.hdr.biBitCount = 4;
    four.hdr.biWidth = 8;  // doubled horizontally
    Dib d4;
    ASSERT_TRUE(d4.Create(four));
    ASSERT_TRUE(StretchToDib(src.Format(), src.Bits(), src.SizeBytes(), d4));
    for (int x = 0; x < 8; ++x) {
        const RGBQUAD& c = src.Format().colors[src.Row(1)[x / 2]];
        int want = CNearestColor::Search(four.colors, 16, c.rgbRed, c.rgbGreen, c.rgbBlue);
        // x / 2 finds the byte here, while above it undid the doubling. Even x is the high nibble:
        // x = 5 is the low nibble of byte 2 and shows source column 2.
        EXPECT_EQ((d4.Row(1)[x / 2] >> (x % 2 ? 0 : 4)) & 15, want) << x;
    }
}
