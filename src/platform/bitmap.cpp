#include "platform/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zent {

uint64_t DibStride(int bits, int64_t width) {
    if (bits <= 0 || width <= 0) return 0;
    return (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4;
}

uint64_t DibImageSize(int bits, int64_t width, int64_t height) {
    if (height < 0) height = -height;
    return DibStride(bits, width) * uint64_t(height);
}

bool IsSupportedDib(const BITMAPINFOHEADER& h) {
    switch (h.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return false;
    }
    if (h.biCompression != BI_RGB) return false;
    if (h.biWidth <= 0 || h.biHeight <= 0) return false;
    if (h.biWidth > kMaxDimension || h.biHeight > kMaxDimension) return false;
    return DibImageSize(h.biBitCount, h.biWidth, h.biHeight) <= kMaxImageBytes;
}

int PaletteEntries(const BITMAPINFOHEADER& h) {
    return h.biBitCount >= 1 && h.biBitCount <= 8 ? 1 << h.biBitCount : 0;
}

bool Dib::Create(const FormatBlock& format, size_t room) {
    Reset();
    if (!IsSupportedDib(format.hdr)) return false;
    m_format = format;
    m_format.hdr.biSizeImage =
        uint32_t(DibImageSize(format.hdr.biBitCount, format.hdr.biWidth, format.hdr.biHeight));
    try {
        m_bits.reserve(std::max<size_t>(room, m_format.hdr.biSizeImage));
        m_bits.assign(m_format.hdr.biSizeImage, 0);
    } catch (const std::bad_alloc&) {
        Reset();  // no memory for the bits: the bitmap is not made
        return false;
    }
    return true;
}

uint8_t* Dib::Room(size_t bytes) {
    if (IsNull()) return nullptr;
    bytes = std::max(bytes, m_bits.size());
    try {
        if (m_bits.capacity() < bytes) {
            // One buffer at a time: the old bits go before the new ones come.
            std::vector<uint8_t>().swap(m_bits);
            m_bits.reserve(bytes);
        }
        m_bits.resize(bytes);
    } catch (const std::bad_alloc&) {
        Reset();
        return nullptr;
    }
    return m_bits.data();
}

void Dib::Fit() {
    if (!IsNull()) m_bits.resize(size_t(DibImageSize(BitCount(), Width(), Height())));
}

void Dib::Reset() {
    m_format = FormatBlock{};
    std::vector<uint8_t>().swap(m_bits);
}

void Canvas::Resize(int width, int height, uint32_t fill) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_width && height == m_height) return;
    // A surface past the allocation cap is not made: the old one stays and
    // drawing is clipped to it.
    if (uint64_t(width) * uint64_t(height) * 4 > kMaxImageBytes) return;
    std::vector<uint32_t> pixels;
    try {
        pixels.assign(size_t(width) * height, fill);
    } catch (const std::bad_alloc&) {
        return;  // no memory for the new size: the old surface stays
    }
    int w = std::min(width, m_width), h = std::min(height, m_height);
    for (int y = 0; y < h; ++y)
        std::memcpy(pixels.data() + size_t(y) * width, Row(y), size_t(w) * 4);
    m_pixels.swap(pixels);
    m_width = width;
    m_height = height;
}

void Canvas::FillRect(const RECT& rc, uint32_t color) {
    int l = std::max(rc.left, 0), t = std::max(rc.top, 0);
    int r = std::min(rc.right, m_width), b = std::min(rc.bottom, m_height);
    if (l >= r) return;  // empty, or wholly beside the surface
    for (int y = t; y < b; ++y) std::fill(Row(y) + l, Row(y) + r, color);
}

}  // namespace zent
