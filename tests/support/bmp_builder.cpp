/*
 * Collects the parts of a BMP file through chained setters and turns them into bytes on request.
 * The setters store values without checking them against each other, so header fields can
 * deliberately disagree with the data that follows. Bytes computes the layout afresh from the
 * stored state on each call, and Write saves that result. Pixels are held bottom-up throughout and
 * are reversed only while a top-down file is being put together.
 */
#include "support/bmp_builder.h"

#include <fstream>

namespace zent::test {

// Blue equals the index, which keeps up to 256 entries distinct. Entry 3 is blue 3, green 252, red
// 111.
std::vector<RGBQUAD> TestPalette(size_t entries) {
    std::vector<RGBQUAD> p(entries);
    for (size_t i = 0; i < entries; ++i) {
        p[i].rgbBlue = uint8_t(i);
        p[i].rgbGreen = uint8_t(255 - i);
        p[i].rgbRed = uint8_t(i * 37);
        p[i].rgbReserved = 0;
    }
    return p;
}

BmpBuilder::BmpBuilder(int width, int height, int bitCount) : m_width(width), m_height(height), m_bits(bitCount) {
    if (bitCount <= 8) m_palette = TestPalette(size_t(1) << bitCount);
    m_pixels.resize(Stride() * size_t(height));
    // The pattern covers the row padding too. With a stride of 4, byte 5 lies in row 1 and becomes
    // 5 * 7 + 13 = 48.
    for (size_t i = 0; i < m_pixels.size(); ++i) m_pixels[i] = char((i * 7 + i / Stride() * 13) & 0xFF);
}

BmpBuilder& BmpBuilder::Palette(const std::vector<RGBQUAD>& entries) {
    m_palette = entries;
    return *this;
}
// Changes the header field alone; the number of colours written still follows m_palette.
BmpBuilder& BmpBuilder::ClrUsed(uint32_t n) {
    m_clrUsed = n;
    return *this;
}
BmpBuilder& BmpBuilder::Gap(size_t bytes) {
    m_gap = bytes;
    return *this;
}
BmpBuilder& BmpBuilder::HeaderSize(uint32_t size) {
    m_headerSize = size;
    return *this;
}
BmpBuilder& BmpBuilder::Compression(uint32_t code) {
    m_compression = code;
    return *this;
}
BmpBuilder& BmpBuilder::Masks(uint32_t r, uint32_t g, uint32_t b) {
    m_haveMasks = true;
    m_masks[0] = r;
    m_masks[1] = g;
    m_masks[2] = b;
    return *this;
}
BmpBuilder& BmpBuilder::TopDown() {
    m_topDown = true;
    return *this;
}
// The stored rows and their order still follow the constructor's height and TopDown.
BmpBuilder& BmpBuilder::HeightField(int32_t h) {
    m_heightSet = true;
    m_heightField = h;
    return *this;
}
BmpBuilder& BmpBuilder::PixelOffsetField(uint32_t off) {
    m_offsetSet = true;
    m_offsetField = off;
    return *this;
}
BmpBuilder& BmpBuilder::Pixels(const std::string& bottomUpRows) {
    m_pixels = bottomUpRows;
    return *this;
}

size_t BmpBuilder::Stride() const { return size_t(DibStride(m_bits, m_width)); }

size_t BmpBuilder::PixelOffset() const {
    // Masks after a 40-byte header take 12 bytes of their own.
    size_t masks = m_haveMasks && m_headerSize == 40 ? 12 : 0;
    // A plain 8-bit picture with its full table starts at 14 + 40 + 256 * 4 = 1078.
    return 14 + m_headerSize + masks + m_palette.size() * 4 + m_gap;
}

namespace {
void Put16(std::string& s, uint16_t v) {
    s.push_back(char(v));
    s.push_back(char(v >> 8));
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, uint16_t(v));
    Put16(s, uint16_t(v >> 16));
}
}  // namespace

std::string BmpBuilder::Bytes() const {
    std::string s;
    const size_t off = PixelOffset();
    s += "BM";
    Put32(s, uint32_t(off + m_pixels.size()));
    Put32(s, 0);
    Put32(s, m_offsetSet ? m_offsetField : uint32_t(off));
    Put32(s, m_headerSize);
    Put32(s, uint32_t(m_width));
    Put32(s, uint32_t(m_heightSet ? m_heightField : (m_topDown ? -m_height : m_height)));
    Put16(s, 1);
    Put16(s, uint16_t(m_bits));
    Put32(s, m_compression);
    Put32(s, uint32_t(m_pixels.size()));
    Put32(s, 2835);
    Put32(s, 2835);
    Put32(s, m_clrUsed);
    Put32(s, 0);
    std::string rest;
    if (m_haveMasks)
        for (uint32_t m : m_masks) Put32(rest, m);
    // In a longer header the masks are part of the header: size 124 leaves 84 bytes, 12 of masks
    // and 72 of zeros. With size 40 the masks stay as extra bytes, as PixelOffset counts them.
    if (m_headerSize > 40 && rest.size() < m_headerSize - 40) rest.resize(m_headerSize - 40, '\0');
    s += rest;
    for (const RGBQUAD& q : m_palette) {
        s.push_back(char(q.rgbBlue));
        s.push_back(char(q.rgbGreen));
        s.push_back(char(q.rgbRed));
        s.push_back(char(q.rgbReserved));
    }
    s.append(m_gap, char(0xEE));
    if (!m_topDown) {
        s += m_pixels;
    } else {
        const size_t stride = Stride();
        // Pixels must hold Stride() x height bytes, since append throws when a row starts past the
        // end of the string.
        for (int r = m_height - 1; r >= 0; --r) s.append(m_pixels, size_t(r) * stride, stride);
    }
    return s;
}

bool BmpBuilder::Write(const std::string& path) const {
    std::string b = Bytes();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(b.data(), std::streamsize(b.size()));
    // A failed open leaves the stream in its failed state, so the result is false.
    return bool(f);
}

}  // namespace zent::test
