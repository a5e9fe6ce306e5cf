// The block layout of a GIF file, and one walk over its blocks for the reader
// and the append scan of the writer.
//
// A file is a 13-byte head (the signature and version "GIF87a"/"GIF89a", then
// the logical screen descriptor: width and height as 16-bit little-endian
// words at 6 and 8, a packed byte at 10, the background index at 11), the
// global colour table when the packed byte says so, then blocks up to the
// trailer: extensions (introducer, label, sub-blocks), images (separator,
// 9-byte descriptor, local colour table, minimum code size, sub-blocks).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/file.h"

namespace zent {

namespace gif {
constexpr uint8_t kExtension = 0x21;       // block introducers
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9;  // extension labels
constexpr uint8_t kApplication = 0xFF;
constexpr uint8_t kGraphicControlBytes = 4;  // the graphic control block's size byte

constexpr size_t kHeadBytes = 13;      // signature, version, logical screen descriptor
constexpr size_t kScreenPacked = 10;   // the screen descriptor's packed byte within the head
constexpr size_t kDescriptorBytes = 9;  // image descriptor after its separator
constexpr size_t kDescriptorPacked = 8;  // its packed byte
constexpr uint8_t kTableFlag = 0x80;   // packed: a colour table follows
constexpr uint8_t kInterlaceFlag = 0x40;  // image packed: rows interlaced
constexpr uint8_t kTableSizeBits = 0x07;  // packed: the table has 2 << n entries
constexpr size_t kFullTableBytes = 768;   // a table of 256 RGB entries

// Entries of the colour table a packed byte announces.
inline size_t TableEntries(uint8_t packed) { return size_t(2) << (packed & kTableSizeBits); }
}  // namespace gif

// An image's descriptor and minimum code size.
struct GifImageHead {
    int left = 0, top = 0, width = 0, height = 0;
    uint8_t packed = 0;
    uint8_t minCodeSize = 0;
};

// After an image separator: reads the descriptor, skips the local colour
// table and reads the minimum code size, leaving the cursor at the image
// data's sub-blocks. False when the file ends first.
bool ReadGifImageHead(ByteCursor& cur, GifImageHead& head);

enum class GifWalkEnd {
    Trailer,        // the trailer was reached (the cursor just past it)
    Ended,          // the file ended, or a visitor stopped the walk
    BadIntroducer,  // a byte that starts no block
};

// Walks the blocks from the cursor (just after the global colour table).
// onExtension(at, label, cur) is called with the cursor after the label and
// onImage(at, cur) with the cursor after the separator; at is the offset of
// the block's first byte. Each must move the cursor past its block, and
// returns false to stop the walk.
template <class OnExtension, class OnImage>
GifWalkEnd WalkGifBlocks(ByteCursor& cur, OnExtension&& onExtension, OnImage&& onImage) {
    for (;;) {
        const uint64_t at = cur.Pos();
        uint8_t b = 0;
        if (!cur.U8(b)) return GifWalkEnd::Ended;
        if (b == gif::kExtension) {
            uint8_t label = 0;
            if (!cur.U8(label) || !onExtension(at, label, cur)) return GifWalkEnd::Ended;
        } else if (b == gif::kImage) {
            if (!onImage(at, cur)) return GifWalkEnd::Ended;
        } else if (b == gif::kTrailer) {
            return GifWalkEnd::Trailer;
        } else {
            return GifWalkEnd::BadIntroducer;
        }
    }
}

}  // namespace zent
