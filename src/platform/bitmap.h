// Device-independent bitmap types: the BITMAPINFOHEADER / RGBQUAD layouts, the
// 1064-byte format block, the image-size rule, an owned bitmap and the 32-bit
// window surface the views draw on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zent {

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};

struct RGBQUAD {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    bool operator==(const RGBQUAD&) const = default;
};

// Header followed by room for 256 colour entries: describes a frame, the
// display picture and the export picture alike.
struct FormatBlock {
    BITMAPINFOHEADER hdr;
    RGBQUAD colors[256] = {};
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(RGBQUAD) == 4);
static_assert(sizeof(FormatBlock) == 1064);

using Palette = std::array<RGBQUAD, 256>;

constexpr uint32_t BI_RGB = 0;

// Four-character code as the four bytes in file order, read little-endian
// (the way biCompression holds "cvid", "MJPG", ...).
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// Bytes per row: ((bits x width + 31) div 32) x 4. 0 when width or bits is not positive.
uint64_t DibStride(int bits, int64_t width);
// The image-size rule used everywhere: stride x height (height taken as its magnitude).
uint64_t DibImageSize(int bits, int64_t width, int64_t height);

// Largest picture any part of the program allocates (bytes of pixel data).
// Files that ask for more are refused before anything is allocated.
constexpr uint64_t kMaxImageBytes = 256ull << 20;
// Largest width or height accepted anywhere.
constexpr int32_t kMaxDimension = 32768;

// True when the header describes an uncompressed bottom-up picture this
// program can hold: BI_RGB, 1/4/8/16/24/32 bits, positive width and height
// within kMaxDimension, image size within kMaxImageBytes.
bool IsSupportedDib(const BITMAPINFOHEADER& h);

// Number of colour-table entries a header of this depth uses (2^bits for
// bits <= 8, 0 otherwise).
int PaletteEntries(const BITMAPINFOHEADER& h);

// An owned device-independent bitmap: header, colour table and bits
// (bottom-up rows padded to 4 bytes). Stands for a DIB section together with
// the memory device context it is selected into.
class Dib {
public:
    Dib() = default;
    // Allocates bits for the header (biSizeImage is recomputed by the image-size
    // rule). Fails, leaving the bitmap empty, for anything IsSupportedDib
    // refuses and when the memory cannot be had. room: the memory to take
    // at once for a later Room(room) (0: the picture's own size).
    bool Create(const FormatBlock& format, size_t room = 0);
    void Reset();
    bool IsNull() const { return m_bits.empty(); }

    const FormatBlock& Format() const { return m_format; }
    FormatBlock& Format() { return m_format; }
    const BITMAPINFOHEADER& Header() const { return m_format.hdr; }
    int Width() const { return m_format.hdr.biWidth; }
    int Height() const { return m_format.hdr.biHeight; }
    int BitCount() const { return m_format.hdr.biBitCount; }
    size_t Stride() const { return size_t(DibStride(BitCount(), Width())); }
    uint8_t* Bits() { return m_bits.data(); }
    const uint8_t* Bits() const { return m_bits.data(); }
    size_t SizeBytes() const { return m_bits.size(); }
    // Memory row r (0 = the bottom row of the picture).
    uint8_t* Row(int r) { return m_bits.data() + size_t(r) * Stride(); }
    const uint8_t* Row(int r) const { return m_bits.data() + size_t(r) * Stride(); }

    // For a converter that writes the rows in a layout of its own (wider
    // rows) into the bitmap's own memory, then moves them into place: the
    // bits with room for bytes (at least SizeBytes()), or null, with the
    // bitmap emptied, when the memory cannot be had. The contents are
    // undefined until Fit() makes the bitmap its own size again (its bytes
    // stay where they are).
    uint8_t* Room(size_t bytes);
    void Fit();

private:
    FormatBlock m_format;
    std::vector<uint8_t> m_bits;
};

// Rectangle with exclusive right and bottom edges, as a platform reports a
// client area. The views take right - left + 1 as the width (client extents).
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const RECT&) const = default;
};

// The view's window surface: 32-bit pixels 0xFFRRGGBB, top-down, rows of
// width x 4 bytes (the layout QImage::Format_RGB32 wraps without a copy).
// It keeps its contents between paints.
class Canvas {
public:
    Canvas() = default;
    Canvas(int width, int height, uint32_t fill = 0xFFFFFFFF) { Resize(width, height, fill); }
    // Resizes, keeping the pixels that stay inside and filling new ones. A size
    // past kMaxImageBytes, or one the memory cannot hold, is refused (the
    // surface keeps its size).
    void Resize(int width, int height, uint32_t fill = 0xFFFFFFFF);
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    uint32_t* Row(int y) { return m_pixels.data() + size_t(y) * m_width; }
    const uint32_t* Row(int y) const { return m_pixels.data() + size_t(y) * m_width; }
    uint32_t* Pixels() { return m_pixels.data(); }
    const uint32_t* Pixels() const { return m_pixels.data(); }
    uint32_t Pixel(int x, int y) const { return Row(y)[x]; }
    // Fills the part of rc (exclusive edges) that lies on the surface.
    void FillRect(const RECT& rc, uint32_t color);

private:
    int m_width = 0, m_height = 0;
    std::vector<uint32_t> m_pixels;
};

constexpr uint32_t RgbToCanvas(uint8_t r, uint8_t g, uint8_t b) {
    return 0xFF000000u | uint32_t(r) << 16 | uint32_t(g) << 8 | b;
}

}  // namespace zent
