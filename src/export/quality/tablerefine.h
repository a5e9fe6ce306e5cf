// A frame's own colour table made from another one: Lloyd's k-means over the
// frame's colours, started from a table made for a picture like it (the
// first frame of its run, or its scene's palette). Each step gives every
// colour to its nearest entry and moves each entry to the mean of the
// colours it was given; an entry given none takes the colour worst served.
// A few steps from a near table reach a lower error than a fresh
// quantisation (median cut and its refinement) at a fraction of its time.
#pragma once

#include <cstdint>
#include <vector>

#include "export/quality/clippalette.h"
#include "platform/bitmap.h"

namespace zent {

// Scratch kept from one frame to the next (one per thread).
struct CTableRefine {
    CFrameColours colours;
    // The points: distinct colours (or, when there are too many, the means
    // of the colours of small cells), with their weights and r + g + b.
    std::vector<int32_t> r, g, b, sum, err;
    std::vector<uint32_t> weight;
    std::vector<uint8_t> asg;  // each point's entry in the last step
    std::vector<uint32_t> cellKey, cellSlot;
};

// Moves entries 0..count-1 of table (count 1..256) to the colours of a w x h
// picture of top-down RGBA pixels over steps steps of k-means; the other
// entries are left as they are. The result depends on the picture, the table
// and steps alone. False (table untouched) when there is nothing to do.
bool RefineTable(const uint8_t* rgba, int w, int h, int steps, Palette& table, int count, CTableRefine& scratch);

}  // namespace zent
