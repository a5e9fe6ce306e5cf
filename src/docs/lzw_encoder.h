// GIF LZW compression of 8-bit pixels (minimum code size 8).
//
// The code stream: a clear code (256) first, codes packed least significant
// bit first from 9 bits wide, the width growing by one when the code just
// assigned reaches 2^width; when code 4096 would be assigned the clear code
// is written with 12 bits and the table starts again at 9 bits. At the end the
// last string's code and the end code (257); the bits still held make one
// more byte (always, even when none are left), and the bytes are cut into
// sub-blocks of 255 bytes, each behind its length byte; the last one holds
// what remains (1..255 bytes). The 0x00 terminator is the caller's.
//
// The dictionary is an open-addressing hash of fixed size, emptied at every
// clear; nothing is allocated per code, and the buffers are kept from one
// picture to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zent {

class CLzwEncoder {
public:
    CLzwEncoder();
    CLzwEncoder(const CLzwEncoder&) = delete;
    CLzwEncoder& operator=(const CLzwEncoder&) = delete;

    // Encodes width x height pixels; row r (0 = the top row of the picture)
    // starts at top + r * stride (stride may be negative, as for a bottom-up
    // bitmap whose top row is its last memory row). Appends the sub-blocks to
    // out. A picture without pixels gives the clear and end codes alone.
    void Encode(const uint8_t* top, int width, int height, ptrdiff_t stride,
                std::vector<uint8_t>& out);

    // Hash slots: a power of two comfortably above the 3838 entries a table holds.
    static constexpr uint32_t kSlots = 8192;

private:
    void ClearTable();

    // Slot: (prefix << 20) | (pixel << 12) | code, or kEmpty.
    std::vector<uint32_t> m_aSlots;
    std::vector<uint8_t> m_aRaw;  // the code stream before it is cut into sub-blocks
};

}  // namespace zent
