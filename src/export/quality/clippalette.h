// The clip palette: one palette for every frame of a save, made by
// libimagequant from a histogram of the frames' colours. Frames are added one
// at a time into a fixed table of colour cells (5 bits per channel, each
// cell keeping the sum of its colours and their count) and, while the clip
// has few enough of them, a fixed table of its exact colours, so the memory
// it takes does not grow with the number of frames. The quantiser is given
// the exact colours when there are at most kExactColours of them (a clip of
// 256 colours or fewer comes out exact), otherwise at most 32768 (each
// cell's mean) however noisy the source.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bitmap.h"

struct liq_attr;
struct liq_histogram;

namespace zent {

// Most frames of a range whose colours go into the histogram; a longer range
// gives an even sample of this many.
constexpr int kClipPaletteSample = 120;

// Most distinct colours the histogram keeps exactly.
constexpr size_t kExactColours = 32768;

// True when frame i (from 0) of a range of n frames is one of the sample.
bool InClipPaletteSample(int i, int n);

// A palette of at most colors for one frame alone (w x h top-down RGBA
// pixels), made by libimagequant at speed (1..10) on the calling thread: entries
// 0..count-1, the rest black. False when the quantiser failed.
bool QuantizeFrame(const uint8_t* rgba, int w, int h, int colors, int speed, Palette& table, int& count);

// The distinct colours of a picture in the order they first appear in it,
// with how often each does: what CClipPalette::AddFrame counts, made on any
// thread so that adding it in frame order is cheap.
struct CFrameColours {
    std::vector<uint32_t> rgb;  // 0xRRGGBB
    std::vector<uint32_t> count;
    // Scratch kept from one picture to the next: slot -> entry + 1 (0 free), the slots used.
    std::vector<uint32_t> table, used;
};
// Counts the colours of a w x h picture of top-down RGBA pixels into out.
void CountFrameColours(const uint8_t* rgba, int w, int h, CFrameColours& out);

class CClipPalette {
public:
    // colors: 256, or 255 when the last entry is kept free for transparency.
    explicit CClipPalette(int colors);
    ~CClipPalette();
    CClipPalette(const CClipPalette&) = delete;
    CClipPalette& operator=(const CClipPalette&) = delete;

    // Adds the colours of a w x h picture of top-down RGBA pixels (alpha 255).
    bool AddFrame(const uint8_t* rgba, int w, int h);
    // The same for a picture's colours counted by CountFrameColours: the
    // same histogram and palette.
    bool AddColours(const CFrameColours& colours);
    int Frames() const { return m_nFrames; }
    // Every colour of the frames added fits the palette as it is.
    bool Exact() const { return m_bExact && m_nExact <= size_t(m_nColors); }

    // Writes the palette: entries 0..count-1 the colours, the rest black.
    // False (table untouched) when no frame was added or the quantiser failed.
    bool Build(Palette& table, int& count);

private:
    struct Cell {
        uint64_t r = 0, g = 0, b = 0, n = 0;
    };
    void AddExact(uint32_t rgb, uint64_t count);
    liq_attr* m_attr = nullptr;
    std::vector<Cell> m_cells;
    // Open addressing on 0xRRGGBB (kEmpty: a free slot), with counts.
    std::vector<uint32_t> m_exactKey;
    std::vector<uint64_t> m_exactCount;
    size_t m_nExact = 0;
    bool m_bExact = true;  // every colour so far is in the exact table
    int m_nColors = 256;
    int m_nFrames = 0;
};

}  // namespace zent
