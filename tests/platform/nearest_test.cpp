#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "docs/palettes.h"
#include "platform/stretch.h"

using namespace zent;

namespace {

RGBQUAD Rgb(int r, int g, int b) {
    RGBQUAD q;
    q.rgbRed = uint8_t(r);
    q.rgbGreen = uint8_t(g);
    q.rgbBlue = uint8_t(b);
    return q;
}

}  // namespace

TEST(NearestColor, TableOfCases) {
    Palette standard;
    FillStandardPalette(standard.data());
    // Entries 0..3: black, red, a second black, white. Entry 4: (10, 0, 0).
    RGBQUAD small[5] = {Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(0, 0, 0), Rgb(255, 255, 255), Rgb(10, 0, 0)};
    struct Case {
        const RGBQUAD* table;
        int entries;
        int r, g, b;
        int want;
    } cases[] = {
        {standard.data(), 256, 255, 255, 255, 255},  // white onto the standard palette
        {standard.data(), 256, 224, 224, 192, 255},  // exact hit
        {standard.data(), 256, 0, 0, 0, 0},
        {standard.data(), 256, 32, 64, 128, 1 + 2 * 8 + 2 * 64},
        {standard.data(), 256, 16, 0, 0, 0},   // halfway between entries 0 and 1: the lower index
        {standard.data(), 256, 17, 0, 0, 1},
        {small, 5, 0, 0, 0, 0},                // duplicate black: the lower index
        {small, 5, 5, 0, 0, 0},                // tie between (0,0,0) and (10,0,0): entry 0
        {small, 5, 6, 0, 0, 4},
        {small, 5, 200, 200, 200, 3},
        {small, 5, 200, 0, 0, 1},
        {small, 1, 255, 255, 255, 0},          // a one-entry table
        {small, 0, 9, 9, 9, 0},                // an empty table maps everything to 0
    };
    for (const Case& c : cases) {
        CNearestColor nearest(c.table, c.entries);
        SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b << " entries " << c.entries);
        EXPECT_EQ(nearest.Map(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)), c.want);
        EXPECT_EQ(CNearestColor::Search(c.table, c.entries, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)), c.want);
    }
}

TEST(NearestColor, MatchesThePlainSearchOnRandomPicturesAndTables) {
    std::mt19937 rng(12345);
    for (int round = 0; round < 12; ++round) {
        int entries = round < 4 ? 256 : int(rng() % 256) + 1;
        RGBQUAD table[256];
        // Some tables are coarse (few distinct values) so that ties and duplicates occur.
        // Others crowd into a small corner, so that far cells search the whole table.
        int levels = round % 3 == 0 ? 4 : 256;
        for (int i = 0; i < entries; ++i)
            table[i] = Rgb(int(rng() % levels) * (255 / std::max(levels - 1, 1)),
                           int(rng() % levels) * (255 / std::max(levels - 1, 1)),
                           int(rng() % levels) * (255 / std::max(levels - 1, 1)));
        if (round % 4 == 1)
            for (int i = 0; i < entries; ++i)
                table[i] = Rgb(120 + int(rng() % 6), 60 + int(rng() % 6), 200 + int(rng() % 6));
        CNearestColor nearest(table, entries);
        for (int i = 0; i < 60000; ++i) {
            uint8_t r = uint8_t(rng()), g = uint8_t(rng()), b = uint8_t(rng());
            ASSERT_EQ(nearest.Map(r, g, b), CNearestColor::Search(table, entries, r, g, b))
                << int(r) << "," << int(g) << "," << int(b) << " round " << round;
        }
    }
}

TEST(NearestColor, EveryColourOfTheCubeAgreesForOneTable) {
    // A full sweep at a coarse step through all cells, against one random table.
    std::mt19937 rng(7);
    RGBQUAD table[256];
    for (auto& e : table) e = Rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    CNearestColor nearest(table, 256);
    for (int r = 0; r < 256; r += 3)
        for (int g = 0; g < 256; g += 5)
            for (int b = 0; b < 256; b += 7)
                ASSERT_EQ(nearest.Map(uint8_t(r), uint8_t(g), uint8_t(b)),
                          CNearestColor::Search(table, 256, uint8_t(r), uint8_t(g), uint8_t(b)));
}

// The row form, with its cache of colours met before, gives Map's answers:
// colours that repeat (hits), collide in the cache, and white mapped to entry
// 255 (the one colour the cache cannot hold).
TEST(NearestColor, MapRowAgreesWithMapOnRepeatedColours) {
    std::mt19937 rng(99);
    RGBQUAD table[256];
    for (auto& e : table) e = Rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    table[255] = Rgb(255, 255, 255);
    std::vector<uint32_t> colors;
    for (int i = 0; i < 3000; ++i) colors.push_back(rng() & 0xFFFFFF);
    for (int i = 0; i < 20000; ++i) colors.push_back(colors[rng() % 3000] | 0xFF000000u);
    for (int i = 0; i < 50; ++i) colors.push_back(0xFFFFFF);
    CNearestColor row(table, 256), single(table, 256);
    std::vector<uint8_t> got(colors.size());
    row.MapRow(colors.data(), int(colors.size()) / 2, got.data());
    row.MapRow(colors.data() + colors.size() / 2, int(colors.size() - colors.size() / 2), got.data() + colors.size() / 2);
    for (size_t i = 0; i < colors.size(); ++i) {
        const uint32_t c = colors[i];
        ASSERT_EQ(got[i], single.Map(uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c))) << i;
    }
    EXPECT_EQ(got.back(), 255);

    // The 24-bit row form on the same colours (blue, green, red bytes), in
    // rows of 1 to 4 pixels and one long row, each in a buffer of its own
    // size (it reads nothing past the row's last byte).
    CNearestColor bgr(table, 256);
    size_t at = 0;
    for (int n : {1, 2, 3, 4, int(colors.size()) - 10}) {
        std::vector<uint8_t> bytes(3 * size_t(n));
        for (int i = 0; i < n; ++i) {
            const uint32_t c = colors[at + size_t(i)];
            bytes[3 * size_t(i)] = uint8_t(c);
            bytes[3 * size_t(i) + 1] = uint8_t(c >> 8);
            bytes[3 * size_t(i) + 2] = uint8_t(c >> 16);
        }
        std::vector<uint8_t> out(static_cast<size_t>(n));
        bgr.MapBgrRow(bytes.data(), n, out.data());
        for (int i = 0; i < n; ++i) ASSERT_EQ(out[size_t(i)], got[at + size_t(i)]) << "row of " << n << ", pixel " << i;
        at += size_t(n);
    }
}

// Objects made for the same table share their cells, built by whichever
// thread needs a cell first: several threads at once still give the plain
// search's answers.
TEST(NearestColor, ObjectsOnSeveralThreadsAgreeWithThePlainSearch) {
    std::mt19937 rng(4242);
    RGBQUAD table[256];
    for (auto& e : table) e = Rgb(int(rng() % 256), int(rng() % 256), int(rng() % 256));
    std::vector<uint32_t> colors(40000);
    for (auto& c : colors) c = rng() & 0xFFFFFF;
    std::vector<std::vector<uint8_t>> got(6, std::vector<uint8_t>(colors.size()));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t)
        threads.emplace_back([&, t] {
            CNearestColor nearest(table, 256);
            nearest.MapRow(colors.data(), int(colors.size()), got[t].data());
        });
    for (auto& th : threads) th.join();
    for (size_t i = 0; i < colors.size(); ++i) {
        const uint32_t c = colors[i];
        const uint8_t want = CNearestColor::Search(table, 256, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
        for (size_t t = 0; t < got.size(); ++t) ASSERT_EQ(got[t][i], want) << i << " thread " << t;
    }
}
