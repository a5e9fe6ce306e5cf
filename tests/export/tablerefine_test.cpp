// A frame's own table refined from another one (k-means from a seed table).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>
#include <tuple>

#include "export/quality/tablerefine.h"

namespace zent {
namespace {

// w x h top-down RGBA pixels, pixel (x, y) = f(x, y) as 0xRRGGBB.
template <class F>
std::vector<uint8_t> Rgba(int w, int h, F f) {
    std::vector<uint8_t> p(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The callback is called once per pixel, row by row from the top, so a callback that
            // draws random numbers gives the same picture for the same generator seed.
            const uint32_t c = f(x, y);
            uint8_t* d = &p[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Red goes first in memory and alpha is fixed at 255: 0x203010 is stored as 32, 48,
            // 16, 255.
            d[0] = uint8_t(c >> 16);
            d[1] = uint8_t(c >> 8);
            d[2] = uint8_t(c);
            d[3] = 255;
        }
    return p;
}

// The nearest entry of table[0..count-1] by a full search, lowest index on a tie.
int Nearest(const Palette& table, int count, int r, int g, int b, int& dist) {
    int best = 0;
    // Starting above the largest possible distance, 3 * 255 * 255 = 195075, lets entry 0 win the
    // first comparison. With a count of 0 the result is index 0 and this value stays in dist.
    dist = INT32_MAX;
    for (int j = 0; j < count; ++j) {
        const RGBQUAD& c = table[size_t(j)];
        const int d =
            (r - c.rgbRed) * (r - c.rgbRed) + (g - c.rgbGreen) * (g - c.rgbGreen) + (b - c.rgbBlue) * (b - c.rgbBlue);
        // The strict comparison is what keeps the lowest index on a tie; with <= a repeated entry
        // would take over from the earlier one.
        if (d < dist) {
            dist = d;
            best = j;
        }
    }
    return best;
}

// Mean squared error per colour channel, with alpha left out. A single pixel that misses by 3 in
// one channel gives 9 / 3 = 3. The picture must have at least one pixel, or the division is 0 by
// 0.
double NearestError(const std::vector<uint8_t>& p, const Palette& table, int count) {
    double sum = 0;
    for (size_t i = 0; i < p.size(); i += 4) {
        int d = 0;
        Nearest(table, count, p[i], p[i + 1], p[i + 2], d);
        sum += d;
    }
    return sum / double(p.size() / 4 * 3);
}

// Lloyd's steps written plainly: the distinct colours in the order they first
// appear, a full search for each, entries no colour chose moved to the
// colours served worst, a stop once nothing moves.
Palette PlainSteps(const std::vector<uint8_t>& p, Palette table, int count, int steps) {
    std::vector<uint32_t> colours;
    std::vector<uint64_t> weights;
    std::map<uint32_t, size_t> seen;
    for (size_t i = 0; i < p.size(); i += 4) {
        const uint32_t c = uint32_t(p[i]) << 16 | uint32_t(p[i + 1]) << 8 | p[i + 2];
        // The map holds each colour's index into colours and weights. emplace leaves a known
        // colour's index alone, so pixels A, B, A give colours A, B with weights 2, 1.
        auto [it, added] = seen.emplace(c, colours.size());
        if (added) {
            colours.push_back(c);
            weights.push_back(0);
        }
        ++weights[it->second];
    }
    for (int step = 0; step < steps; ++step) {
        const size_t k = size_t(count);
        std::vector<uint64_t> sr(k), sg(k), sb(k), n(k);
        std::vector<uint64_t> cost(colours.size());
        for (size_t i = 0; i < colours.size(); ++i) {
            const int r = int(colours[i] >> 16), g = int(colours[i] >> 8 & 255), b = int(colours[i] & 255);
            int d = 0;
            // Every colour is assigned against the table as it stood when the step began; entries
            // move only after this loop, so the order of the colours cannot affect the means.
            const size_t j = size_t(Nearest(table, count, r, g, b, d));
            // The whole error this colour causes, not the error per pixel: a squared distance of
            // 100 over 3 pixels costs 300.
            cost[i] = uint64_t(d) * weights[i];
            sr[j] += uint64_t(r) * weights[i];
            sg[j] += uint64_t(g) * weights[i];
            sb[j] += uint64_t(b) * weights[i];
            n[j] += weights[i];
        }
        bool moved = false;
        std::vector<size_t> empty;
        for (size_t j = 0; j < size_t(count); ++j) {
            if (!n[j]) {
                empty.push_back(j);
                continue;
            }
            // Adding half of n before dividing rounds the mean to nearest, halves upwards: a sum
            // of 7 over 2 pixels gives (7 + 1) / 2 = 4. The initialiser follows RGBQUAD's order of
            // blue, green, red, and the reserved byte is kept.
            const RGBQUAD c{uint8_t((sb[j] + n[j] / 2) / n[j]), uint8_t((sg[j] + n[j] / 2) / n[j]),
                            uint8_t((sr[j] + n[j] / 2) / n[j]), table[j].rgbReserved};
            moved = moved || c.rgbRed != table[j].rgbRed || c.rgbGreen != table[j].rgbGreen ||
                    c.rgbBlue != table[j].rgbBlue;
            table[j] = c;
        }
        // An empty entry keeps the loop going even when no mean moved, because filling it below
        // can change the next step's assignment.
        if (!moved && empty.empty()) break;
        std::vector<size_t> order(colours.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Stable, so colours of equal cost stay in order of first appearance and the refilled
        // entries are well defined.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cost[a] > cost[b]; });
        // The costs date from before this step's means. Sorted downwards, the first zero ends the
        // filling: a colour already matched exactly needs no second entry.
        for (size_t t = 0; t < empty.size() && t < order.size() && cost[order[t]] > 0; ++t) {
            const uint32_t c = colours[order[t]];
            table[empty[t]].rgbRed = uint8_t(c >> 16);
            table[empty[t]].rgbGreen = uint8_t(c >> 8);
            table[empty[t]].rgbBlue = uint8_t(c);
        }
    }
    return table;
}

// Entry i is the grey (i, i, i), so a coloured picture starts with a clear error for the
// refinement to lower.
Palette GreyRamp() {
    Palette t{};
    for (int i = 0; i < 256; ++i) t[size_t(i)] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return t;
}

TEST(TableRefine, StepsGiveThePlainSearchesTableAndLowerTheError) {
    std::mt19937 rng(7);
    const auto photo = Rgba(96, 64, [](int x, int y) {
        const double r = 128 + 100 * std::sin(x * 0.11 + y * 0.05), g = 128 + 90 * std::sin(y * 0.13 - x * 0.03),
                     b = 128 + 110 * std::cos((x + y) * 0.07);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    });
    const auto noisy = Rgba(80, 60, [&](int x, int y) {
        // One draw per pixel, from -20 to 20, shifts all three channels alike.
        const int n = int(rng() % 41) - 20;
        auto c = [&](int v) { return uint32_t(std::clamp(v + n, 0, 255)); };
        return c(x * 3) << 16 | c(y * 4) << 8 | c(200 - x - y);
    });
    // Few colours, each many times: ties between equal entries, and entries
    // that no colour chooses at first.
    const auto few = Rgba(64, 40, [](int x, int y) { return uint32_t((x / 8) * 0x203010 + (y / 10) * 0x0C2A40); });
    struct Case {
        const char* name;
        const std::vector<uint8_t>* pic;
        int w, h, count, steps;
    } cases[] = {
        {"photo", &photo, 96, 64, 255, 8},
        {"noisy", &noisy, 80, 60, 255, 8},
        {"few", &few, 64, 40, 255, 8},
        {"photo, 16 entries", &photo, 96, 64, 16, 3},
        {"noisy, one step", &noisy, 80, 60, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Palette seed = GreyRamp();
        // With a count of 255, entry 200 loses every tie to entry 100 and starts empty, which
        // exercises the refilling. With 16 or 64 entries it lies past the count.
        seed[200] = seed[100];  // a repeated entry never wins
        Palette table = seed;
        CTableRefine scratch;
        ASSERT_TRUE(RefineTable(c.pic->data(), c.w, c.h, c.steps, table, c.count, scratch));
        // Equality, not closeness: RefineTable has to agree with PlainSteps on ties, rounding and
        // the order of refilling, so a change to one of these rules must be made in both.
        EXPECT_EQ(table, PlainSteps(*c.pic, seed, c.count, c.steps));
        EXPECT_LT(NearestError(*c.pic, table, c.count), NearestError(*c.pic, seed, c.count));
        // Entries past count are left alone.
        for (size_t j = size_t(c.count); j < 256; ++j) EXPECT_EQ(table[j], seed[j]);
        // The scratch of an earlier frame changes nothing.
        Palette again = seed;
        ASSERT_TRUE(RefineTable(c.pic->data(), c.w, c.h, c.steps, again, c.count, scratch));
        EXPECT_EQ(again, table);
    }
}

TEST(TableRefine, AFrameOfFewerColoursThanEntriesComesOutExact) {
    // 60 colours far from a grey seed: every one gets an entry of its own.
    const auto pic = Rgba(60, 30, [](int x, int y) {
        const uint32_t k = uint32_t(x / 6 + 10 * (y / 5));
        // Green alone keeps the colours apart: k runs from 0 to 59, so 255 - 4k falls from 255 to
        // 19 without repeating.
        return (k * 37 % 256) << 16 | (255 - k * 4) << 8 | (k * 91 % 256);
    });
    Palette table = GreyRamp();
    CTableRefine scratch;
    ASSERT_TRUE(RefineTable(pic.data(), 60, 30, 8, table, 255, scratch));
    EXPECT_EQ(NearestError(pic, table, 255), 0.0);
}

TEST(TableRefine, ManyColoursAreMergedIntoCellsAndStillServeBetter) {
    // 65536 distinct colours: the points are cells' means.
    const auto pic =
        Rgba(256, 256, [](int x, int y) { return uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t((x ^ y) & 255); });
    Palette seed = GreyRamp(), table = seed;
    CTableRefine scratch;
    ASSERT_TRUE(RefineTable(pic.data(), 256, 256, 4, table, 255, scratch));
    // PlainSteps works on unmerged colours, so here the table is only required to halve the seed's
    // error at least.
    EXPECT_LT(NearestError(pic, table, 255), 0.5 * NearestError(pic, seed, 255));
    EXPECT_LE(scratch.r.size(), size_t(16384));
}

TEST(TableRefine, NothingToDoLeavesTheTable) {
    const auto pic = Rgba(4, 4, [](int x, int y) { return uint32_t(x * 50 + y); });
    const Palette seed = GreyRamp();
    CTableRefine scratch;
    // Each tuple spoils one argument: no steps, no entries, more entries than the palette's 256,
    // no width, no pixels. The cast gives the null pointer the type of pic.data(), since the list
    // needs tuples of one type.
    for (auto [data, w, h, steps, count] : {std::tuple{pic.data(), 4, 4, 0, 255}, std::tuple{pic.data(), 4, 4, 2, 0},
                                            std::tuple{pic.data(), 4, 4, 2, 257}, std::tuple{pic.data(), 0, 4, 2, 255},
                                            std::tuple{static_cast<const uint8_t*>(nullptr), 4, 4, 2, 255}}) {
        Palette table = seed;
        EXPECT_FALSE(RefineTable(data, w, h, steps, table, count, scratch));
        EXPECT_EQ(table, seed);
    }
}

}  // namespace
}  // namespace zent
