// The quality mode's reduction of a full-colour frame to the export palette:
// nearest colour, or error diffusion that is stable in time. A pixel whose
// colour is the same as in the previous frame keeps the index it had there
// (filled in by KeepUnchanged, in frame order), neither taking nor passing on
// diffused error, so still areas neither flicker nor change from frame to frame.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap.h"
#include "platform/stretch.h"

namespace zent {

// A frame at the export size: top-down RGBA pixels, alpha 255.
struct CTrueFrame {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    bool SameSize(const CTrueFrame& o) const { return w == o.w && h == o.h; }
};

// Copies a 24- or 32-bit bottom-up picture into frame.
void TrueFrameFromDib(const Dib& pic, CTrueFrame& frame);

// The result of the reduction: one index per pixel (top-down, w x h) and, per
// pixel, 1 when its colour differs from the previous frame's (every pixel
// when there is none or it has another size).
struct CReducedFrame {
    int w = 0, h = 0;
    std::vector<uint8_t> index;
    std::vector<uint8_t> changed;
    bool anyUnchanged = false;
};

// Reduces cur to the colours of table through nearest, which is made for
// that table (its used entries). Uses nothing but its arguments: frames can be
// reduced on several threads at once, each with its own nearest object.
void ReduceFrame(const CTrueFrame& cur, const CTrueFrame* prev, const RGBQUAD* table, bool dither,
                 CNearestColor& nearest, CReducedFrame& out);

// The ordered step: the unchanged pixels of frame take the indices of the
// previous frame's final indices (prevIndex, same size). Without a previous
// frame of that size every pixel keeps the index the reduction gave it.
void KeepUnchanged(CReducedFrame& frame, const std::vector<uint8_t>& prevIndex);

}  // namespace zent
