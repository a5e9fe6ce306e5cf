#include <gtest/gtest.h>

#include "platform/bitmap.h"

using namespace zent;

TEST(Canvas, FillRectClipsToTheSurface) {
    Canvas c(4, 3, 0);
    c.FillRect(RECT{2, 1, 10, 10}, 7);   // runs past the right and bottom edges
    c.FillRect(RECT{6, 0, 9, 3}, 9);     // wholly right of the surface
    c.FillRect(RECT{-5, -5, 1, 1}, 5);   // starts above and left of it
    c.FillRect(RECT{3, 2, 1, 0}, 8);     // inverted: nothing
    const uint32_t want[3][4] = {{5, 0, 0, 0}, {0, 0, 7, 7}, {0, 0, 7, 7}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(c.Pixel(x, y), want[y][x]) << x << "," << y;
}

TEST(Canvas, RefusesASizePastTheAllocationCap) {
    Canvas c(8, 8, 3);
    c.Resize(32768, 32768);  // 4 GiB of pixels
    EXPECT_EQ(c.Width(), 8);
    EXPECT_EQ(c.Height(), 8);
    c.Resize(10, 4, 1);
    EXPECT_EQ(c.Pixel(7, 3), 3u);  // kept
    EXPECT_EQ(c.Pixel(9, 0), 1u);  // new
}
