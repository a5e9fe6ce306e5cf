// The export palettes: the two fixed ones and the optimal palette built from
// the colours of a frame.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bitmap.h"

namespace zent {

// Writes the 256 entries of a fixed palette kind (1 standard, 2 black and
// white). Any other kind has no fixed colours: nothing is written and the
// result is false.
bool FillKindPalette(uint32_t kind, RGBQUAD* entries);

// Largest optimal parameter the settings offer.
constexpr int kOptimalParamMax = 16;

// Builds the optimal palette of a frame into table (256 entries).
//
// A frame of 8 bits or fewer per pixel simply gives its own colour table (the
// 256 entries of its format block). Otherwise the table's current contents are
// the starting palette: every entry gets a box of +-p around its colour and a
// use count; the pixels are visited row by row from the top, each row left to
// right; a colour inside some box counts for the lowest such entry, a colour
// outside every box replaces the entry at a moving cursor whose use count does
// not exceed a threshold that rises by one after each full round of the
// cursor. Running it again on its own result can give a different palette.
//
// False, with the table unchanged, when the frame's header does not describe
// size bytes of bits.
bool BuildOptimalPalette(const FormatBlock& src, const uint8_t* bits, size_t size, int p,
                         RGBQUAD* table);

}  // namespace zent
