// The quality mode's differencing: a frame written as the rectangle that
// changed since the previous frame on the decoder's screen, with the pixels
// inside it that did not change set to a transparent index.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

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

namespace zent {

// A still pixel the screen shows at distance now from its source is worth
// writing again with a colour at distance mine: when that is at most
// improve % of now and gains more than the threshold of "unchanged", so
// that the bytes go where the eye sees a difference.
inline bool WorthRewriting(int mine, int now, int threshold, int improve) {
    return now > threshold && int64_t(mine) * 100 < int64_t(now) * improve && now - mine > threshold;
}

// Remapping still pixels against the screen: a pixel whose source has not
// changed but which the screen shows with a poor colour gets a better one
// when a frame's table has room for it. The entries of the frame's table
// that none of its written pixels uses are given the mean colours of the
// still pixels with the largest error on the screen (grouped in colour
// cells, finer where the error is already small), and each such pixel takes
// its cell's entry when that is clearly nearer its source than what the
// screen shows. Run in frame order; it keeps its cells between frames.
class CStillRemap {
public:
    struct Frame {
        size_t n = 0;                    // pixels
        const uint8_t* rgba = nullptr;   // the frame's source colours
        const int* shown = nullptr;      // each pixel's ColourDistance from what the screen shows
        // The still pixels, in order, that are not written anyway and that
        // the screen shows with more than the threshold's error.
        const uint32_t* candidates = nullptr;
        size_t count = 0;
        int threshold = 0;               // at most this ColourDistance is no error worth a write
        int improve = 0;                 // taken when the distance is at most this % of the screen's
    };
    // free: the entries that may be given new colours (at least one is kept
    // unused, for transparency). Pixels taken get their entry in index, 1 in
    // better and their source colour in written (RGBA). Returns how many;
    // fewer than least are not worth it: none is taken then (table may
    // still have new colours in entries no pixel uses).
    size_t Remap(const Frame& f, Palette& table, const std::bitset<256>& free, uint8_t* index, uint8_t* better,
                 uint8_t* written, size_t least);

private:
    struct Cell {
        uint32_t r = 0, g = 0, b = 0, n = 0;
        uint64_t error = 0;
        int entry = -1;
    };
    std::vector<Cell> m_cells;
    std::vector<uint32_t> m_touched;
    std::vector<uint32_t> m_key;  // each candidate's cell
    std::vector<uint32_t> m_taken;     // pixels that take a new colour
    std::vector<uint8_t> m_takenEntry;  // and its entry
};

}  // namespace zent
