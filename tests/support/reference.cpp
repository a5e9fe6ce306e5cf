/*
 * Walks a decoded picture and one raw reference frame side by side and gathers the largest and the
 * mean component difference.
 */
#include "support/reference.h"

#include <algorithm>
#include <cstdlib>

#include "platform/stretch.h"

namespace zent::test {

PictureDifference CompareWithBgr24(const FormatBlock& fmt, const uint8_t* bits, const std::string& reference,
                                   int width, int height, size_t frame) {
    PictureDifference d;
    const size_t frameBytes = size_t(width) * size_t(height) * 3;
    // An early return leaves sizeMatches false with max and mean at 0, so callers have to test
    // sizeMatches first. At 40 x 30 a frame takes 3600 bytes, so frame 2 needs a reference of at
    // least 10800.
    if (!bits || fmt.hdr.biWidth != width || std::abs(fmt.hdr.biHeight) != height ||
        reference.size() < (frame + 1) * frameBytes)
        return d;
    d.sizeMatches = true;
    const auto* ref = reinterpret_cast<const uint8_t*>(reference.data()) + frame * frameBytes;
    long sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const RGBQUAD got = SourcePixel(fmt, bits, x, y);
            const uint8_t* p = ref + (size_t(y) * width + x) * 3;
            for (int e : {std::abs(got.rgbBlue - p[0]), std::abs(got.rgbGreen - p[1]), std::abs(got.rgbRed - p[2])}) {
                d.max = std::max(d.max, e);
                sum += e;
            }
        }
    d.mean = double(sum) / (3.0 * width * height);
    return d;
}

}  // namespace zent::test
