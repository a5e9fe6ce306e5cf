// Stretching copies with nearest-pixel sampling, and the exact nearest-colour
// reduction used whenever a picture is copied into an 8-bit bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/bitmap.h"

namespace zent {

// Maps colours to the index of the nearest entry of a colour table (Euclidean
// RGB distance, lowest index on a tie). Exact; results are cached so the
// common case costs no search per pixel. One object per table.
class CNearestColor {
public:
    CNearestColor(const RGBQUAD* table, int entries);
    ~CNearestColor();
    CNearestColor(const CNearestColor&) = delete;
    CNearestColor& operator=(const CNearestColor&) = delete;
    uint8_t Map(uint8_t r, uint8_t g, uint8_t b);
    // Map for n colours given as 0x..RRGGBB (the top byte is ignored).
    void MapRow(const uint32_t* colors, int n, uint8_t* out);
    // Map for n pixels of three bytes each, blue, green, red (a 24-bit row).
    void MapBgrRow(const uint8_t* bgr, int n, uint8_t* out);
    // The plain 256-entry search, for reference and tests.
    static uint8_t Search(const RGBQUAD* table, int entries, uint8_t r, uint8_t g, uint8_t b);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
    template <class KeyAt>
    void MapKeys(int n, uint8_t* out, KeyAt keyAt);
};

// True when the header describes a source the stretching copies can read:
// what IsSupportedDib accepts, or the same with a negative height (top-down rows).
bool IsDrawableDib(const BITMAPINFOHEADER& h);

// Stretches the whole source (any header IsDrawableDib accepts; srcSize bytes
// of bits available) onto the rectangle x, y, w, h of the canvas, clipped to
// the canvas. False when the source header does not describe the bits.
bool StretchToCanvas(const FormatBlock& src, const uint8_t* srcBits, size_t srcSize,
                     Canvas& dst, int x, int y, int w, int h);

// Stretches the whole source onto the whole target bitmap. A target of 8 bits
// or fewer receives, per pixel, the index of the nearest colour of its own
// colour table (indices are copied unchanged when source and target share a
// depth and a table). 16-, 24- and 32-bit targets receive the colours.
bool StretchToDib(const FormatBlock& src, const uint8_t* srcBits, size_t srcSize, Dib& dst);

// Reads the colour of source pixel (x, y), y counted from the top.
// The caller guarantees IsDrawableDib(src.hdr) and enough bits.
RGBQUAD SourcePixel(const FormatBlock& src, const uint8_t* srcBits, int x, int y);

}  // namespace zent
