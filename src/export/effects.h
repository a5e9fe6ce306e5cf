// The three pixel operations of the renders: the glass effect (every N x N
// tile turned by 180 degrees), colour inversion and the export colour offsets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "docs/document.h"
#include "platform/bitmap.h"

namespace zent {

// Glass effect, when bit 8 of flags is set and the picture has 8 or more bits
// per pixel. hdr describes bits (size bytes available); rows are taken as they
// lie in memory, bands of n rows are counted from the top of the picture.
// A header that does not fit the bits, or n < 1, leaves the bits unchanged.
void ApplyGlass(const BITMAPINFOHEADER& hdr, uint8_t* bits, size_t size, uint32_t flags, int n);

// Inversion, when bit 9 of flags is set. Up to 8 bits per pixel: the 2^b
// entries of fmt's colour table are complemented and become the colour table
// of dc (if given); the pixels stay. Deeper pictures: every byte of the
// bits is complemented (biSizeImage bytes, at most size).
void ApplyInvert(FormatBlock& fmt, uint8_t* bits, size_t size, uint32_t flags, Dib* dc);

// Adds the export offsets to the 256 entries of fmt's colour table, each sum
// clamped to 0..255.
void ApplyColorOffsets(FormatBlock& fmt, const ExportSettings& settings);

}  // namespace zent
