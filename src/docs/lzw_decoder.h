// GIF LZW decoding: the code stream of one image, read from its data
// sub-blocks, decoded into a linear run of pixel indexes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/file.h"

namespace zent {

// Largest string table of a GIF code stream (12-bit codes).
constexpr int kLzwTableSize = 4096;

// Skips data sub-blocks (a size byte, then that many bytes) from the cursor
// up to and including the block of size 0. False, with the cursor at the end
// of its window, when the window ends first.
bool SkipGifSubBlocks(ByteCursor& cur);

// Decodes one image's code stream. The decoder owns fixed 4096-entry tables,
// its input buffers and the pixel run, so decoding a frame allocates nothing
// once the run has reached the largest frame size seen.
//
// Corrupt data, decided here:
//  - a code above the next free slot names no string: decoding stops there,
//    keeping the pixels produced so far (like data that ends early);
//  - every table entry is a span of pixels already output (the previous
//    string plus one byte), so a prefix chain cannot loop or leave the tables;
//  - pixels past the image's pixel count are dropped: decoding stops when the
//    image is full.
class CGifLzwDecoder {
public:
    CGifLzwDecoder();

    // Decodes the sub-blocks that start at the cursor's position (just after
    // the minimum code size byte) with LZW minimum code size minCodeSize into
    // at most pixelCount pixels. Codes are read while the data lasts; the end
    // code, a block of size 0 or the end of the cursor's window ends the
    // data. Before the first literal (and after each clear code) other codes
    // are passed over; an end code there ends decoding except at the very
    // start. Returns false for a code size outside 2..8 and when the
    // pixel run cannot be allocated.
    bool Decode(ByteCursor& cur, int minCodeSize, size_t pixelCount);

    // Pixels produced by the last Decode, in stream order.
    const uint8_t* Pixels() const { return m_pixels.data(); }
    size_t Produced() const { return m_produced; }

private:
    // Payload bytes of the data sub-blocks, read from the file in large
    // pieces.
    class SubBlockReader {
    public:
        void Start(ByteCursor& cur);
        size_t Read(uint8_t* dst, size_t max);

    private:
        ByteCursor* m_cur = nullptr;
        std::array<uint8_t, 16384> m_raw{};
        size_t m_rawPos = 0, m_rawEnd = 0;
        size_t m_blockLeft = 0;
        bool m_ended = false;
    };

    static constexpr size_t kInputSize = 16384;
    static constexpr size_t kSlack = 16;  // over-copy room after the pixel run

    SubBlockReader m_blocks;
    std::array<uint8_t, kInputSize + 8> m_input{};
    std::array<uint32_t, kLzwTableSize> m_offset{};  // where the code's string was output
    std::array<uint16_t, kLzwTableSize> m_length{};  // its length
    std::vector<uint8_t> m_pixels;
    size_t m_produced = 0;
};

}  // namespace zent
