// The two fixed export palettes.
#pragma once

#include "platform/bitmap.h"

namespace zent {

// Entry i: red (i mod 8) x 32, green ((i div 8) mod 8) x 32, blue (i div 64) x 64.
// Holds no white: entry 255 is (224, 224, 192).
void FillStandardPalette(RGBQUAD* entries);
// Entry i: the grey (i, i, i).
void FillBlackWhitePalette(RGBQUAD* entries);

}  // namespace zent
