// How the pixel data stored in a bitmap file becomes the frame buffer: plain
// rows (bottom-up or top-down), rows of colour-mask pixels widened to 24
// bits, and run-length data decoded by DrawDib into 8-bit rows.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/bitmap.h"

namespace zent {

constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

struct BmpPixelLayout {
    enum class Kind { Rows, Masks, RunLength };
    Kind kind = Kind::Rows;
    int width = 0, height = 0;  // height positive
    int fileBits = 0;           // bits per stored pixel
    bool topDown = false;       // stored rows begin with the top row
    uint32_t rle = 0;           // BI_RLE8 or BI_RLE4 (RunLength)
    uint32_t masks[3] = {};     // red, green, blue (Masks)

    // Bytes the stored rows take (RunLength: 0, the data runs to the file's end).
    uint64_t StoredBytes() const;
};

// True for 0 and for a mask whose set bits form one run.
bool ContiguousMask(uint32_t mask);

// Writes the pixels of `got` bytes of stored data (the first part of the
// stored rows, as much as the file held) into the frame buffer `bits`
// (bottom-up rows of the frame header `frame`). Pixels the data does not
// reach keep their bytes.
void PlaceStoredRows(const BmpPixelLayout& layout, const uint8_t* data, size_t got, const BITMAPINFOHEADER& frame,
                     uint8_t* bits);

// Decodes `size` bytes of run-length data through a DrawDib handle of its own
// into the 8-bit frame buffer `bits` (fmt: the file's header and colour
// table). Pixels the runs leave untouched get index 0; damaged data gives
// what could be decoded. False when nothing was decoded (the buffer is then
// left as it was).
bool DecodeRunLength(const BmpPixelLayout& layout, const FormatBlock& fmt, const uint8_t* data, size_t size,
                     uint8_t* bits, size_t bitsSize);

}  // namespace zent
