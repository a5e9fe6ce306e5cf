// The optimal palette against a plain transcription of its rules: per pixel a
// linear search over the 256 boxes, the cursor walked one entry at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "docs/palettes.h"
#include "export/palette.h"
#include "platform/stretch.h"

namespace zent {
namespace {

// The rows in bits run bottom-up, as the positive biHeight says, and bits holds exactly
// biSizeImage bytes; tests that need a short buffer pass a smaller size instead.
struct Picture {
    FormatBlock fmt;
    std::vector<uint8_t> bits;
};

// The zero fill matters: in a 32-bit picture Put never writes the fourth byte, and the 8-bit test
// uses the bits as they are.
Picture MakePicture(int w, int h, int bpp) {
    Picture p;
    p.fmt.hdr.biWidth = w;
    p.fmt.hdr.biHeight = h;
    p.fmt.hdr.biBitCount = uint16_t(bpp);
    p.fmt.hdr.biSizeImage = uint32_t(DibImageSize(bpp, w, h));
    p.bits.assign(p.fmt.hdr.biSizeImage, 0);
    return p;
}

// Sets pixel (x, y), y from the top, of a 16/24/32-bit picture.
void Put(Picture& p, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    const auto& h = p.fmt.hdr;
    // Rows are stored from the bottom, so in a picture 20 high y = 0 lands in stored row 19 and y
    // = 19 in row 0.
    uint8_t* row = p.bits.data() + DibStride(h.biBitCount, h.biWidth) * (h.biHeight - 1 - y);
    if (h.biBitCount == 16) {
        // Five bits a channel, red highest: pure red 255 becomes 31 << 10 = 0x7C00. The low three
        // bits of each channel are lost.
        uint16_t v = uint16_t((r >> 3) << 10 | (g >> 3) << 5 | (b >> 3));
        row[x * 2] = uint8_t(v);
        row[x * 2 + 1] = uint8_t(v >> 8);
        return;
    }
    int step = h.biBitCount / 8;
    row[x * step] = b;
    row[x * step + 1] = g;
    row[x * step + 2] = r;
}

// The table is both input and output: its entries on entry catch pixels until they are replaced,
// so the result depends on the starting palette as well as on the pixels.
void ReferenceOptimal(const Picture& pic, int p, RGBQUAD* table) {
    const auto& h = pic.fmt.hdr;
    // Paletted pictures skip the search; 1024 bytes are 256 entries of four bytes, and p plays no
    // part.
    if (h.biBitCount <= 8) {
        std::memcpy(table, pic.fmt.colors, 1024);
        return;
    }
    int lo[256][3], hi[256][3];
    auto box = [&](int e) {
        int c[3] = {table[e].rgbRed, table[e].rgbGreen, table[e].rgbBlue};
        for (int i = 0; i < 3; ++i) {
            // Both bounds are inclusive and clamped: with p = 16 a channel of 5 gives 0 to 21,
            // with p = 0 just 5.
            lo[e][i] = std::max(c[i] - p, 0);
            hi[e][i] = std::min(c[i] + p, 255);
        }
    };
    for (int e = 0; e < 256; ++e) box(e);
    // The starting entries count as unused, so one that has caught no pixel can be replaced at the
    // first miss that reaches it.
    long count[256] = {};
    int j = 0;
    long k = 0;
    for (int y = 0; y < h.biHeight; ++y) {
        for (int x = 0; x < h.biWidth; ++x) {
            RGBQUAD q = SourcePixel(pic.fmt, pic.bits.data(), x, y);
            int c[3] = {q.rgbRed, q.rgbGreen, q.rgbBlue};
            int found = -1;
            // Boxes may overlap; the lowest index wins, not the nearest colour.
            for (int e = 0; e < 256 && found < 0; ++e) {
                bool in = true;
                for (int i = 0; i < 3; ++i) in = in && lo[e][i] <= c[i] && c[i] <= hi[e][i];
                if (in) found = e;
            }
            // A hit only raises the count. The entry keeps its colour, so its box doesn't drift
            // towards the pixels it catches.
            if (found >= 0) {
                ++count[found];
                continue;
            }
            // o starts afresh for each missed pixel, while j and k carry over to the next one.
            int o = 0;
            // Stops at the first entry used no more than k times. If all counts are 1 and k is 0,
            // 256 steps bring j back to where it began, k becomes 1 and that entry is taken. Since
            // k rises after each full round, the walk ends.
            while (count[j] > k) {
                j = j == 255 ? 0 : j + 1;
                if (++o == 256) {
                    o = 0;
                    ++k;
                }
            }
            table[j] = RGBQUAD{q.rgbBlue, q.rgbGreen, q.rgbRed, 0};
            count[j] = 1;
            // Without this, later pixels would still be matched against the replaced colour.
            box(j);
        }
    }
}

// Channel values are multiples of step: 6 levels give 0, 51, ... 255, and 32 levels give 0, 8, ...
// 248, which 16-bit pixels hold without loss. The inner max keeps a single level from dividing by
// zero.
Picture Noise(int w, int h, int bpp, unsigned seed, int levels) {
    Picture p = MakePicture(w, h, bpp);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, levels - 1);
    int step = 255 / std::max(levels - 1, 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            Put(p, x, y, uint8_t(d(rng) * step), uint8_t(d(rng) * step), uint8_t(d(rng) * step));
    return p;
}

// Big flat blocks of the standard palette's own colours (their entries gather
// large counts), then a band of noise that has to push the threshold up.
Picture BlocksThenNoise(unsigned seed) {
    Picture p = MakePicture(97, 80, 24);
    std::mt19937 rng(seed);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 97; ++x) {
            if (y < 60) {
                // Blocks of 6 x 4 pixels, 16 to a row. The last column, x = 96, gives 16 and so
                // already has the colour of the next row's first block; e peaks at 240.
                int e = (x / 6) + 16 * (y / 4);
                Put(p, x, y, uint8_t((e % 8) * 32), uint8_t(((e / 8) % 8) * 32), uint8_t((e / 64) * 64));
            } else {
                Put(p, x, y, uint8_t(rng()), uint8_t(rng()), uint8_t(rng()));
            }
        }
    return p;
}

Picture Gradient(int w, int h, int bpp) {
    Picture p = MakePicture(w, h, bpp);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Put(p, x, y, uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x + y) & 255));
    return p;
}

// Each side works on its own copy, so start stays intact for the next p and picture.
void ExpectSameAsReference(const Picture& pic, int p, const RGBQUAD* start, const char* what) {
    RGBQUAD fast[256], ref[256];
    std::memcpy(fast, start, sizeof fast);
    std::memcpy(ref, start, sizeof ref);
    ASSERT_TRUE(BuildOptimalPalette(pic.fmt, pic.bits.data(), pic.bits.size(), p, fast));
    ReferenceOptimal(pic, p, ref);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(fast[i], ref[i]) << what << " p=" << p << " entry " << i;
}

TEST(OptimalPalette, MatchesReferenceOnSeveralPictures) {
    RGBQUAD standard[256], grey[256], random[256];
    FillStandardPalette(standard);
    FillBlackWhitePalette(grey);
    std::mt19937 rng(7);
    for (auto& e : random) e = RGBQUAD{uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    struct Case {
        const char* name;
        Picture pic;
    };
    std::vector<Case> cases;
    cases.push_back({"noise24", Noise(61, 43, 24, 1, 256)});
    cases.push_back({"coarse noise32", Noise(40, 30, 32, 2, 6)});
    cases.push_back({"noise16", Noise(33, 21, 16, 3, 32)});
    cases.push_back({"gradient24", Gradient(75, 50, 24)});
    cases.push_back({"blocks then noise", BlocksThenNoise(4)});
    // p = 0 accepts exact matches only; 16 makes boxes up to 33 values wide, where overlaps and
    // the lowest-index rule come into play.
    for (const auto& c : cases)
        for (int p : {0, 1, 2, 7, 16})
            for (const RGBQUAD* start : {standard, grey, random}) ExpectSameAsReference(c.pic, p, start, c.name);
}

TEST(OptimalPalette, SecondRunStartsFromTheFirstResult) {
    // A smooth picture whose first run leaves entries that catch, in the
    // second run, colours that replaced other entries the first time.
    Picture pic = Gradient(75, 50, 24);
    RGBQUAD table[256], ref[256];
    FillStandardPalette(table);
    FillStandardPalette(ref);
    ASSERT_TRUE(BuildOptimalPalette(pic.fmt, pic.bits.data(), pic.bits.size(), 7, table));
    ReferenceOptimal(pic, 7, ref);
    // Kept to show that the second run changes the table; otherwise the comparison with the
    // reference could pass without testing a restart.
    RGBQUAD first[256];
    std::memcpy(first, table, sizeof first);
    ASSERT_TRUE(BuildOptimalPalette(pic.fmt, pic.bits.data(), pic.bits.size(), 7, table));
    ReferenceOptimal(pic, 7, ref);
    EXPECT_EQ(0, std::memcmp(table, ref, sizeof table));
    EXPECT_NE(0, std::memcmp(table, first, sizeof table)) << "this picture's second run differs";
}

// Each new colour misses once and takes the next entry with a zero count. 240 misses fill entries
// 0 to 239 before the cursor can wrap, so none of them is overwritten.
TEST(OptimalPalette, ExactColoursAtZeroWhenAtMost256) {
    // 240 distinct colours, none of them in the standard palette.
    Picture pic = MakePicture(48, 20, 24);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 48; ++x) {
            // i runs from 0 to 239 and repeats every 16 columns and 15 rows, so later pixels must
            // hit entries already made. Red alone, 1 + i, keeps the colours distinct.
            int i = (x % 16) + 16 * (y % 15);
            Put(pic, x, y, uint8_t(1 + i), uint8_t(3 + (i * 7) % 250), uint8_t(5 + (i * 13) % 240));
        }
    RGBQUAD table[256];
    FillStandardPalette(table);
    ASSERT_TRUE(BuildOptimalPalette(pic.fmt, pic.bits.data(), pic.bits.size(), 0, table));
    std::set<std::tuple<int, int, int>> have;
    for (auto& e : table) have.insert({e.rgbRed, e.rgbGreen, e.rgbBlue});
    for (int i = 0; i < 240; ++i)
        EXPECT_TRUE(have.count({1 + i, 3 + (i * 7) % 250, 5 + (i * 13) % 240})) << i;
}

TEST(OptimalPalette, EightBitFrameGivesItsOwnTable) {
    Picture pic = MakePicture(5, 3, 8);
    for (int i = 0; i < 256; ++i) pic.fmt.colors[i] = RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    for (int p : {0, 16}) {
        RGBQUAD table[256];
        FillStandardPalette(table);
        ASSERT_TRUE(BuildOptimalPalette(pic.fmt, pic.bits.data(), pic.bits.size(), p, table));
        EXPECT_EQ(0, std::memcmp(table, pic.fmt.colors, sizeof table));
    }
}

// Covers one byte too few, no bits at all and a compressed format. The table is compared once at
// the end, so it must come through all three refusals unchanged.
TEST(OptimalPalette, RefusesBitsShorterThanTheHeaderSays) {
    Picture pic = Noise(10, 10, 24, 5, 256);
    RGBQUAD table[256], before[256];
    FillStandardPalette(table);
    std::memcpy(before, table, sizeof before);
    EXPECT_FALSE(BuildOptimalPalette(pic.fmt, pic.bits.data(), pic.bits.size() - 1, 2, table));
    EXPECT_FALSE(BuildOptimalPalette(pic.fmt, nullptr, 0, 2, table));
    FormatBlock bad = pic.fmt;
    bad.hdr.biCompression = FourCC('c', 'v', 'i', 'd');
    EXPECT_FALSE(BuildOptimalPalette(bad, pic.bits.data(), pic.bits.size(), 2, table));
    EXPECT_EQ(0, std::memcmp(table, before, sizeof table));
}

TEST(FixedPalettes, KindsAndTheirEntries) {
    RGBQUAD t[256] = {};
    ASSERT_TRUE(FillKindPalette(1, t));
    // RGBQUAD lists blue first. Red takes the index's low three bits in steps of 32, green the
    // next three, blue the top two in steps of 64: entry 7 is red 224, entry 64 blue 64.
    EXPECT_EQ(t[255], (RGBQUAD{192, 224, 224, 0}));
    EXPECT_EQ(t[7], (RGBQUAD{0, 0, 224, 0}));
    EXPECT_EQ(t[64], (RGBQUAD{64, 0, 0, 0}));
    ASSERT_TRUE(FillKindPalette(2, t));
    EXPECT_EQ(t[200], (RGBQUAD{200, 200, 200, 0}));
    // Holds the grey of kind 2, which the refused kind must leave in place.
    RGBQUAD before = t[3];
    EXPECT_FALSE(FillKindPalette(4, t));
    EXPECT_EQ(t[3], before);
}

}  // namespace
}  // namespace zent
