// The quality mode's differencing: a frame written as the rectangle that
// changed since the previous frame on the decoder's screen, with the pixels
// inside it that did not change set to a transparent index.
#pragma once

#include <cstdint>
#include <vector>

namespace zent {

struct CFrameRect {
    int x = 0, y = 0, w = 0, h = 0;  // on the screen, y from the top
    int transparent = -1;            // index standing for "unchanged", or -1 for none
    std::vector<uint8_t> pixels;     // w x h indices, top-down
    bool unchanged = false;          // the frame equals the screen
};

// prev and cur are w x h indices, top-down: the screen before the frame and
// the frame itself. reserved is an index no pixel of cur uses (or -1); when
// there is none, the transparent index is the highest one that no changed
// pixel inside the rectangle uses, and when all 256 are used the rectangle is
// written as it is. A frame equal to the screen becomes one transparent (or
// unchanged) pixel at the top left, since a GIF image cannot be empty.
void DiffFrame(const uint8_t* prev, const uint8_t* cur, int w, int h, int reserved, CFrameRect& out);

}  // namespace zent
