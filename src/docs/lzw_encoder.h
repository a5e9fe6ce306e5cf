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
// The dictionary is a direct table of 4096 x 256 child codes (prefix code,
// pixel -> code, 0 for none: no entry is ever code 0), with the list of the
// slots filled so a clear empties only those; nothing is allocated per code,
// and the tables and buffers are kept from one picture to the next. Strings
// of one index repeated also have a table by length, so that a run of
// pixels is followed in one step rather than one lookup a pixel; the codes
// are the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

    // Lossy coding for the pictures encoded from now on: where the string
    // being built has no entry for the next pixel but has one for another
    // index whose colour in colours (256 entries, 0xRRGGBB) is within
    // maxError levels on every channel, the string goes on with that index, so strings get
    // longer and codes fewer. The transparent index (or -1) is never taken
    // for another nor another for it. Each picture's coded indices are in
    // Coded() afterwards (width x height, top row first). maxError 0: exact
    // coding again, the stream byte for byte the same as before.
    void SetLossy(const uint32_t* colours, int maxError, int transparent);
    void SetLossless() { m_nLossy = 0; }
    const std::vector<uint8_t>& Coded() const { return m_aCoded; }

private:
    // [pixel << 12 | prefix] -> code of the entry, 0 none. Pixel-major: the
    // entries a flat run walks through (consecutive prefixes, one pixel) share
    // cache lines.
    std::vector<uint16_t> m_aChildren;
    std::vector<uint32_t> m_aUsed;      // the strings ended since the last clear (see EncodeCodes)
    // Runs: [index << 12 | length] -> code of that many copies of index, for
    // the lengths 2 .. m_aRunMax[index] in the table now (only those are read).
    std::unique_ptr<uint16_t[]> m_aRunCode;
    uint16_t m_aRunMax[256] = {};
    uint16_t m_aRunTip[256] = {};  // the code of the longest run of each index
    std::vector<uint8_t> m_aLastRow;  // a copy of the last row in memory, with room after it
    // The code stream before it is cut into sub-blocks: room for the worst
    // case, left uninitialised so that only the bytes written take memory.
    std::unique_ptr<uint8_t[]> m_aRaw;
    size_t m_nRaw = 0;
    // Lossy coding: for each index, the others near enough in colour,
    // nearest first (m_aNearCount of them).
    int m_nLossy = 0;
    std::vector<uint8_t> m_aNear;  // 256 x kMaxNear
    uint8_t m_aNearCount[256] = {};
    uint32_t m_aNearFor[256] = {};  // the colours, bound and transparent index the lists are for
    int m_nNearError = 0, m_nNearTransparent = -2;
    std::vector<uint8_t> m_aCoded;
    struct Sink;
    static void PutCodes(Sink& sink, const uint32_t* keys, uint32_t count);
    template <bool Lossy>
    void EncodeCodes(const uint8_t* top, int width, int height, ptrdiff_t stride, Sink& sink);
};

}  // namespace zent
