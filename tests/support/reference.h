// Decoded pictures against the raw bgr24 frames ffmpeg made of the same file.
#pragma once

#include <cstddef>
#include <string>

#include "platform/bitmap.h"

namespace zent::test {

struct PictureDifference {
    bool sizeMatches = false;  // the picture has the reference's size and the frame exists
    int max = 0;               // largest difference of one colour component
    double mean = 0;           // mean difference over all components
};

// The picture (bottom-up or top-down, any depth) against frame `frame` of a
// bgr24 reference of width x height frames, top row first.
PictureDifference CompareWithBgr24(const FormatBlock& fmt, const uint8_t* bits, const std::string& reference,
                                   int width, int height, size_t frame);

}  // namespace zent::test
