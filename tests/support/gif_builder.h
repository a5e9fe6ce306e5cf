// Byte-level GIF files for tests: every block written exactly as asked, with
// an LZW encoder of its own (independent of the program's writer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zent::test {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
};
using ColorTable = std::vector<Rgb>;

// n entries: grey k*255/(n-1), or, with seed != 0, distinct pseudo-random colours.
ColorTable GrayTable(size_t n);
ColorTable ColorfulTable(size_t n, uint32_t seed);
// width x height pixel indexes (top row first) below maxIndex + 1.
std::vector<uint8_t> PatternPixels(int width, int height, uint32_t seed, int maxIndex = 255);

// The LZW code stream of pixels (top row first) for a minimum code size of
// 2..8: a clear code first, a clear code each time the table fills, and an
// end code unless endCode is false.
std::string GifLzwEncode(const std::vector<uint8_t>& pixels, int minCodeSize, bool endCode = true);
// Codes packed least significant bit first, each with its own width, for
// hand-made (also corrupt) code streams.
struct GifCode {
    uint32_t code;
    int width;
};
std::string PackGifCodes(const std::vector<GifCode>& codes);
// data cut into sub-blocks of at most blockSize (1..255) bytes, then a block of size 0.
std::string GifSubBlocks(const std::string& data, size_t blockSize = 255, bool terminator = true);
// The rows of an image in the order an interlaced image stores them.
std::vector<uint8_t> InterlaceRows(const std::vector<uint8_t>& pixels, int width, int height);

struct GifImageOptions {
    uint16_t left = 0, top = 0;
    int minCodeSize = 8;          // the byte written; also the encoder's code size
    bool interlace = false;       // rows are reordered before encoding
    ColorTable localTable{};      // written after the descriptor when not empty
    int localSizeField = -1;      // packed size field; -1: from localTable's size
    size_t subBlockSize = 255;
    bool endCode = true;
    const std::string* rawData = nullptr;  // sub-block payload to write instead of encoding
};

// An 8-bit bottom-up frame buffer (rows padded to 4 bytes) as top-row-first
// pixels of width x height.
std::vector<uint8_t> TopDownPixels(const uint8_t* bits, int width, int height);

class GifBuilder {
public:
    // "GIF89a" header, screen, and (tableSizeField 7) a 256-entry grey global table.
    static GifBuilder Standard(uint16_t width, uint16_t height, const ColorTable& global = GrayTable(256));

    GifBuilder& Header(const char* signature = "GIF89a");
    // Logical screen descriptor; the packed byte carries the global table
    // flag and the size field as given.
    GifBuilder& Screen(uint16_t width, uint16_t height, int tableSizeField = 7, bool globalTable = true,
                       uint8_t background = 0);
    GifBuilder& GlobalTable(const ColorTable& table);  // written as given
    // Graphic control extension: block size 4, packed, delay (1/100 s), transparent index.
    GifBuilder& GraphicControl(uint16_t delay, uint8_t packed = 0, uint8_t transparent = 0);
    GifBuilder& Image(uint16_t width, uint16_t height, const std::vector<uint8_t>& pixels,
                      const GifImageOptions& options = {});
    GifBuilder& Comment(const std::string& text, size_t subBlockSize = 255);
    GifBuilder& Netscape(uint16_t loops = 0);  // application extension
    GifBuilder& Raw(const std::string& bytes);
    GifBuilder& Trailer();
    GifBuilder& Truncate(size_t dropBytes);  // removes the last dropBytes bytes

    size_t Size() const { return m_bytes.size(); }
    const std::string& Bytes() const { return m_bytes; }
    bool Write(const std::string& path) const;

private:
    void U8(uint8_t v) { m_bytes.push_back(char(v)); }
    void U16(uint16_t v) { U8(uint8_t(v)); U8(uint8_t(v >> 8)); }
    void Table(const ColorTable& t);

    std::string m_bytes;
};

}  // namespace zent::test
