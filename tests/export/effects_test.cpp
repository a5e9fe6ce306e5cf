/*
 * Applies the glass, invert and colour offset effects to small generated pictures and compares the
 * results with values worked out separately. The effects change their bits or colour table in
 * place, so the tests keep an untouched copy to compare with. For glass, a coded picture is built,
 * turned, and read back pixel by pixel against a model of where each pixel should come from. Glass
 * and invert undo themselves, which is checked by applying them a second time, while colour
 * offsets add up and clamp from one call to the next.
 */
#include <gtest/gtest.h>

#include "export/effects.h"
#include "views/memdoc.h"

namespace zent {
namespace {

using test::MakePicture;

// A value unique to each pixel that fits the depth (distinct for 20 x 20).
uint32_t Code(int x, int y, int bits) {
    if (bits == 8) return uint32_t(x * 12 + y);  // 0..247, unique for x, y < 20
    // Keeps x and y in the top five bits of red and green, so they survive the loss of the low
    // three bits: x = 19 gives a red byte of 152, and 152 / 8 is 19 again.
    if (bits == 16) return uint32_t(x) << 19 | uint32_t(y) << 11 | 0x08;  // 5-5-5 safe
    return 0x010000u * uint32_t(x) + 0x0100u * uint32_t(y) + 0x5A;
}

// Colour or index of picture pixel (x, y), y from the top.
uint32_t Pixel(const Dib& d, int x, int y) {
    // Dib rows are stored bottom-up, so the top row is the last one.
    const uint8_t* row = d.Row(d.Height() - 1 - y);
    const int b = d.BitCount() / 8;
    uint32_t v = 0;
    // Copies at most three bytes into a zeroed value, so the fourth byte of a 32-bit pixel plays
    // no part in the comparison. Below 8 bits b would be 0 and nothing would be read.
    std::memcpy(&v, row + size_t(x) * b, size_t(std::min(b, 3)));
    return v;
}

// Where glass with N = 8 takes pixel (x, y) of a 20 x 20 picture from: whole
// tiles turn by 180 degrees, the right columns 16-19 only flip upside down
// within each whole band, the bottom rows 16-19 only mirror within each whole
// tile, the corner stays.
void GlassSource(int x, int y, int& sx, int& sy) {
    // Mirrors within a tile of eight: x = 3 reads from 4, and x = 10 reads from 8 + 7 - 2 = 13.
    // Columns from 16 on do not fill a tile and keep their x.
    sx = x < 16 ? x / 8 * 8 + 7 - x % 8 : x;
    sy = y < 16 ? y / 8 * 8 + 7 - y % 8 : y;
}

class GlassDepth : public ::testing::TestWithParam<int> {};

TEST_P(GlassDepth, TurnsEveryRegionOfA20x20Picture) {
    const int bits = GetParam();
    Dib src = MakePicture(20, 20, bits, [&](int x, int y) { return Code(x, y, bits); });
    Dib d = src;
    ApplyGlass(d.Header(), d.Bits(), d.SizeBytes(), kEffectGlass, 8);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            int sx, sy;
            GlassSource(x, y, sx, sy);
            ASSERT_EQ(Pixel(d, x, y), Pixel(src, sx, sy)) << "pixel " << x << "," << y;
        }
    // Twice gives the original back.
    ApplyGlass(d.Header(), d.Bits(), d.SizeBytes(), kEffectGlass, 8);
    // Mirroring is its own inverse (3 goes to 4 and back to 3). Comparing the whole buffer also
    // shows that no byte outside the pixels was disturbed.
    EXPECT_EQ(0, std::memcmp(d.Bits(), src.Bits(), d.SizeBytes()));
}

INSTANTIATE_TEST_SUITE_P(Depths, GlassDepth, ::testing::Values(8, 16, 24, 32));

TEST(Glass, LeavesPicturesAloneWithoutTheFlagOrBelow8Bits) {
    // The first two cases have the flag but too few bits, the third has no flag at all, and the
    // last carries only another effect's flag.
    struct Case { int bits; uint32_t flags; } cases[] = {
        {4, kEffectGlass}, {1, kEffectGlass}, {24, 0}, {8, kEffectInvert}};
    for (const Case& c : cases) {
        Dib src = MakePicture(20, 20, c.bits, [](int x, int y) { return uint32_t(x * 7 + y * 3); });
        Dib d = src;
        ApplyGlass(d.Header(), d.Bits(), d.SizeBytes(), c.flags, 8);
        EXPECT_EQ(0, std::memcmp(d.Bits(), src.Bits(), d.SizeBytes())) << c.bits;
    }
}

TEST(Glass, RefusesAHeaderLargerThanItsBits) {
    Dib d = MakePicture(16, 16, 8, [](int x, int) { return uint32_t(x); });
    BITMAPINFOHEADER big = d.Header();
    big.biHeight = 64;  // describes four times the bytes there are
    Dib copy = d;
    // At 16 bytes a row the header claims 64 * 16 = 1024 bytes where there are 256. The check has
    // to come before the first write, as turning even one tile would already alter the buffer.
    ApplyGlass(big, d.Bits(), d.SizeBytes(), kEffectGlass, 8);
    EXPECT_EQ(0, std::memcmp(d.Bits(), copy.Bits(), d.SizeBytes()));
}

TEST(Invert, EightBitsChangesOnlyTheColourTable) {
    Dib d = MakePicture(9, 5, 8, [](int x, int y) { return uint32_t(x + y * 9); });
    // A non-zero reserved byte, so that inverting or clearing it by mistake would show.
    d.Format().colors[3].rgbReserved = 77;
    // The effect works on this copy, which leaves the table in d as the original to compare with.
    FormatBlock fmt = d.Format();
    Dib dc = d;  // stands for the section the table is set on
    std::vector<uint8_t> bits(d.Bits(), d.Bits() + d.SizeBytes());
    ApplyInvert(fmt, d.Bits(), d.SizeBytes(), kEffectInvert, &dc);
    EXPECT_EQ(bits, std::vector<uint8_t>(d.Bits(), d.Bits() + d.SizeBytes()));
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& o = d.Format().colors[i];
        EXPECT_EQ(fmt.colors[i].rgbRed, 255 - o.rgbRed);
        EXPECT_EQ(fmt.colors[i].rgbGreen, 255 - o.rgbGreen);
        EXPECT_EQ(fmt.colors[i].rgbBlue, 255 - o.rgbBlue);
        EXPECT_EQ(fmt.colors[i].rgbReserved, o.rgbReserved);
        EXPECT_EQ(dc.Format().colors[i], fmt.colors[i]);
    }
    ApplyInvert(fmt, d.Bits(), d.SizeBytes(), kEffectInvert, &dc);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(fmt.colors[i], d.Format().colors[i]);
}

TEST(Invert, FourBitsTouchesItsSixteenEntriesOnly) {
    Dib d = MakePicture(4, 4, 4, [](int x, int) { return uint32_t(x); });
    // A 4-bit picture uses 16 entries, so 15 is the last to change and 16 the first that must
    // stay.
    FormatBlock fmt = d.Format();
    ApplyInvert(fmt, d.Bits(), d.SizeBytes(), kEffectInvert, nullptr);
    EXPECT_EQ(fmt.colors[15].rgbRed, 255 - d.Format().colors[15].rgbRed);
    EXPECT_EQ(fmt.colors[16], d.Format().colors[16]);
}

TEST(Invert, DeepPicturesComplementEveryByteAndTwiceRestores) {
    for (int bits : {16, 24, 32}) {
        Dib src = MakePicture(13, 7, bits, [](int x, int y) { return uint32_t(x * 0x10305 + y * 0x70101); });
        Dib d = src;
        FormatBlock fmt = d.Format();
        ApplyInvert(fmt, d.Bits(), d.SizeBytes(), kEffectInvert, nullptr);
        // Runs over bytes rather than pixels, so the fourth byte of each 32-bit pixel must be
        // complemented too.
        for (size_t i = 0; i < d.SizeBytes(); ++i) ASSERT_EQ(d.Bits()[i], uint8_t(~src.Bits()[i])) << bits << " " << i;
        ApplyInvert(fmt, d.Bits(), d.SizeBytes(), kEffectInvert, nullptr);
        EXPECT_EQ(0, std::memcmp(d.Bits(), src.Bits(), d.SizeBytes()));
        ApplyInvert(fmt, d.Bits(), d.SizeBytes(), 0, nullptr);  // flag off: nothing
        EXPECT_EQ(0, std::memcmp(d.Bits(), src.Bits(), d.SizeBytes()));
    }
}

TEST(ColorOffsets, AddAndClampEachChannel) {
    FormatBlock fmt;
    fmt.colors[0] = RGBQUAD{10, 10, 200, 5};  // blue, green, red, reserved
    fmt.colors[1] = RGBQUAD{255, 0, 128, 0};
    ExportSettings s;
    s.m_nOffsetR = 100;
    ApplyColorOffsets(fmt, s);
    // Red 200 + 100 stops at 255 instead of wrapping to 44, while 128 + 100 gives 228. The
    // reserved 5 is not a channel and stays.
    EXPECT_EQ(fmt.colors[0], (RGBQUAD{10, 10, 255, 5}));
    EXPECT_EQ(fmt.colors[1], (RGBQUAD{255, 0, 228, 0}));

    // Taking 255 from any channel reaches 0, which also gives the next step a known black table to
    // add to.
    s.m_nOffsetR = s.m_nOffsetG = s.m_nOffsetB = -255;
    ApplyColorOffsets(fmt, s);
    for (const RGBQUAD& c : fmt.colors) {
        EXPECT_EQ(c.rgbRed, 0);
        EXPECT_EQ(c.rgbGreen, 0);
        EXPECT_EQ(c.rgbBlue, 0);
    }
    s.m_nOffsetR = 0;
    s.m_nOffsetG = 30;
    s.m_nOffsetB = 255;
    ApplyColorOffsets(fmt, s);
    EXPECT_EQ(fmt.colors[7], (RGBQUAD{255, 30, 0, 0}));
}

}  // namespace
}  // namespace zent
