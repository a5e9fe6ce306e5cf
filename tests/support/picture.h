// Pictures made pixel by pixel for tests.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/bitmap.h"

namespace zent::test {

// A bottom-up picture of w x h at the given depth; pixel(x, y) (y from the
// top) gives the colour (0xRRGGBB for 16/24/32 bits) or the index (up to 8
// bits). Its colour table: entry i is (i, 255 - i, 7i).
Dib MakePicture(int w, int h, int bits, const std::function<uint32_t(int, int)>& pixel);

}  // namespace zent::test
