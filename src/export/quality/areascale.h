// Downscaling by area: every target pixel is the average of the source
// pixels it covers, each weighted by the part of it that is covered. Used by
// the quality mode's smooth scaling instead of sampling one source pixel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bitmap.h"

namespace zent {

// True when a target of w x h is smaller than the source on either axis
// (the only case where the area filter differs from sampling).
bool ShrinksSource(const BITMAPINFOHEADER& src, int w, int h);

// Scales the whole source (any header IsDrawableDib accepts, srcSize bytes of
// bits) onto the whole 24- or 32-bit target. False when the source header
// does not describe the bits or the target is not such a picture.
bool AreaScaleToDib(const FormatBlock& src, const uint8_t* srcBits, size_t srcSize, Dib& dst);

}  // namespace zent
