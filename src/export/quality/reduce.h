// The quality mode's reduction of a full-colour frame to the export palette:
// nearest colour, or error diffusion that is stable in time. A pixel whose
// colour stays within a threshold of the one it had when it was last written
// keeps the index it had (filled in by KeepUnchanged, in frame order),
// neither taking nor passing on diffused error, so still areas neither
// flicker nor change from frame to frame.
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

// The result of the reduction: one index per pixel (top-down, w x h), the
// frame's own colours and, per pixel, 1 when its colour differs from the
// previous frame's by more than the threshold (every pixel when there is
// none or it has another size).
struct CReducedFrame {
    int w = 0, h = 0;
    std::vector<uint8_t> index;
    std::vector<uint8_t> rgba;
    std::vector<uint8_t> changed;
    bool anyUnchanged = false;
    // A frame reduced to a palette of its own (its local colour table):
    // entries used of palette; the others repeat its first colour.
    bool local = false;
    Palette palette{};
    int entries = 0;
    int scene = 0;  // the clip's scene it belongs to
};

// Mean squared error per channel of the frame's indices in table against its colours.
double ReducedError(const CReducedFrame& frame, const RGBQUAD* table);

// How far two colours are apart for "unchanged": 2 dR^2 + 3 dG^2 + dB^2.
inline int ColourDistance(const uint8_t* a, const uint8_t* b) {
    const int r = a[0] - b[0], g = a[1] - b[1], bl = a[2] - b[2];
    return 2 * r * r + 3 * g * g + bl * bl;
}

struct ReduceOptions {
    int threshold = 0;  // a pixel within this ColourDistance of the frame before is unchanged
    int strength = 12;  // of the error, in sixteenths, that diffuses on
    int minError = 0;   // errors of at most this many levels on every channel do not diffuse
    // The dither map: a pixel whose colour differs from its right and lower
    // neighbours by more than this (summed over the channels) lies on an
    // edge or in texture, where diffusion only adds noise, and passes no
    // error on; 0 for no map.
    int edge = 0;
};

// A kept area (4-connected kept pixels) of fewer pixels than this, amid
// written ones, is a coincidence: on grain and in moving texture a pixel
// now and then lands within the threshold of its last colour. Its old
// indices save no bytes there and break the runs of the fresh ones.
constexpr size_t kCoincidentArea = 64;

// The areas of kept pixels (changed 0) and pixels about to be kept (changed
// candidate) in a w x h frame: each candidate in an area of fewer than
// kCoincidentArea pixels (and fewer than a sixteenth of the frame, so that
// a small picture is one area) is set to written; the others stay candidates.
void SettleKeptAreas(uint8_t* changed, int w, int h, uint8_t candidate, uint8_t written);

// Reduces cur to the colours of table through nearest, which is made for
// that table (its used entries). Uses nothing but its arguments: frames can be
// reduced on several threads at once, each with its own nearest object.
void ReduceFrame(const CTrueFrame& cur, const CTrueFrame* prev, const RGBQUAD* table, bool dither,
                 CNearestColor& nearest, CReducedFrame& out, const ReduceOptions& options = {});

// The ordered step: every pixel of frame whose colour lies within threshold
// of written, the colour it had when last written, takes its index from
// prevIndex, the previous frame's final indices; the others are written now
// and their colours go into written. Without a previous frame of the same
// size every pixel is written. frame.changed is left at 0 for the pixels
// kept, 1 for the others.
void KeepUnchanged(CReducedFrame& frame, const std::vector<uint8_t>& prevIndex, std::vector<uint8_t>& written,
                   int threshold);

// KeepUnchanged in two steps over bands of rows, so that the bands can run
// on several threads at once with the same result. It applies when the
// previous frame has the same size (otherwise every pixel is written and
// written becomes the frame's colours). With frame.changed sized to the
// frame, KeepJudgeRows marks rows [y0, y1) of it (1: written), reading
// nothing but the frame, prevIndex and written; once every row is judged,
// KeepSettleRows gives the kept pixels of rows [y0, y1) their index from
// prevIndex and the written ones' colours to written, and says whether it
// kept any.
bool KeepUnchangedApplies(const CReducedFrame& frame, const std::vector<uint8_t>& prevIndex,
                          const std::vector<uint8_t>& written);
void KeepJudgeRows(CReducedFrame& frame, const uint8_t* prevIndex, const uint8_t* written, int threshold, int y0,
                   int y1);
bool KeepSettleRows(CReducedFrame& frame, const uint8_t* prevIndex, uint8_t* written, int y0, int y1);
// The rows those steps see: the frame's, or one row of every pixel when its
// size does not match its pixels.
void PixelRows(const CReducedFrame& frame, size_t& width, int& rows);
// KeepJudgeRows marks 3 the pixels it keeps whose source moved and whose
// fresh index differs from prevIndex's; between the two steps, over the
// whole frame, KeepWriteCoincidences writes those in kept areas too small
// to save bytes (SettleKeptAreas), and KeepSettleRows keeps the others.
void KeepWriteCoincidences(CReducedFrame& frame, int threshold);

}  // namespace zent
