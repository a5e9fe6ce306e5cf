/*
 * Reads a GIF image descriptor, low byte first, and fails when the data runs short.
 */
#include "docs/gifblocks.h"

namespace zent {

bool ReadGifImageHead(ByteCursor& cur, GifImageHead& head) {
    uint8_t d[gif::kDescriptorBytes];
    if (!cur.Bytes(d, sizeof d)) return false;
    head.left = d[0] | d[1] << 8;
    head.top = d[2] | d[3] << 8;
    head.width = d[4] | d[5] << 8;
    head.height = d[6] | d[7] << 8;
    head.packed = d[gif::kDescriptorPacked];
    // Skipping the local table, three bytes an entry, leads to the code size.
    if ((head.packed & gif::kTableFlag) && !cur.Skip(3 * gif::TableEntries(head.packed))) return false;
    return cur.U8(head.minCodeSize);
}

}  // namespace zent
