// Byte-level BMP files for tests: file header, information header (of any
// size), colour table, an optional gap and the pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace zent::test {

class BmpBuilder {
public:
    // A bottom-up BI_RGB picture; 8-bit and smaller ones get a full colour
    // table of 2^bits entries unless Palette says otherwise. The pixels are a
    // fixed pattern until Pixels replaces them.
    BmpBuilder(int width, int height, int bitCount);

    BmpBuilder& Palette(const std::vector<RGBQUAD>& entries);  // written after the header
    BmpBuilder& ClrUsed(uint32_t n);
    BmpBuilder& Gap(size_t bytes);            // filler between the colour table and the pixels
    BmpBuilder& HeaderSize(uint32_t size);    // 40, or a longer header (zero-filled past 40 bytes)
    BmpBuilder& Compression(uint32_t code);
    BmpBuilder& Masks(uint32_t r, uint32_t g, uint32_t b);  // written right after the first 40 header bytes
    BmpBuilder& TopDown();                    // negative height, rows stored top row first
    BmpBuilder& HeightField(int32_t h);       // biHeight as written (overrides)
    BmpBuilder& PixelOffsetField(uint32_t off);  // bfOffBits as written (overrides)
    // The picture as bottom-up rows padded to 4 bytes (Stride() x height).
    BmpBuilder& Pixels(const std::string& bottomUpRows);

    size_t Stride() const;
    size_t PixelOffset() const;
    // The picture as a bottom-up 8-bit frame buffer would hold it.
    const std::string& Picture() const { return m_pixels; }
    const std::vector<RGBQUAD>& PaletteEntries() const { return m_palette; }

    std::string Bytes() const;
    bool Write(const std::string& path) const;

private:
    int m_width, m_height, m_bits;
    std::vector<RGBQUAD> m_palette;
    uint32_t m_clrUsed = 0, m_compression = 0, m_headerSize = 40;
    size_t m_gap = 0;
    bool m_topDown = false, m_haveMasks = false;
    bool m_heightSet = false, m_offsetSet = false;
    int32_t m_heightField = 0;
    uint32_t m_offsetField = 0;
    uint32_t m_masks[3] = {};
    std::string m_pixels;
};

// 2^bits entries (bits <= 8) with distinct, fixed colours.
std::vector<RGBQUAD> TestPalette(size_t entries);

}  // namespace zent::test
