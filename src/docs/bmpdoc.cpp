#include "docs/bmpdoc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/file.h"

namespace zent {

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t BI_BITFIELDS = 3;

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Information headers whose first 40 bytes are a BITMAPINFOHEADER: the
// plain one, the two with colour masks, and the version 4 and 5 headers that
// image editors write by default.
bool KnownHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// Colour masks stored right after the first 40 header bytes (in the header
// for the longer headers, after it for the 40-byte one) that say exactly what
// an uncompressed picture of that depth means anyway.
bool DefaultMasks(const uint8_t* masks, int bits) {
    const uint32_t r = Le32(masks), g = Le32(masks + 4), b = Le32(masks + 8);
    if (bits == 16) return r == 0x7C00 && g == 0x03E0 && b == 0x001F;
    if (bits == 32) return r == 0xFF0000 && g == 0xFF00 && b == 0xFF;
    return false;
}

}  // namespace

CBmpDoc::~CBmpDoc() { OnCloseDocument(); }

void CBmpDoc::ResetReader() {
    m_nPixelOffset = 0;
    m_bTopDown = false;
}

// Files whose headers do not describe uncompressed pixel data that lies in
// the file are refused, silently, before anything is sized from them. Two
// kinds are converted instead: longer information headers (their first 40
// bytes are the plain header, the colour table follows the whole header) and
// top-down pictures (the height is made positive and the rows are turned on
// each load).
bool CBmpDoc::ReadBitmapHeader(const std::string& path) {
    m_hFormat = std::make_unique<FormatBlock>();
    m_hFormat->hdr = BITMAPINFOHEADER{};
    m_hFormat->hdr.biBitCount = 8;
    auto fail = [this] {
        FreeFrameBlocks();
        return false;
    };
    CFileReader file;
    if (!file.Open(path)) return fail();
    const uint64_t fileSize = file.Size();
    if (fileSize < kFileHeaderBytes + kInfoHeaderBytes) return fail();

    uint8_t fileHeader[kFileHeaderBytes];
    if (!file.ReadExact(0, fileHeader, sizeof fileHeader)) return fail();
    m_nPixelOffset = Le32(fileHeader + 10);

    // The 1064 bytes after the file header: the information header and what
    // follows it, as much of it as the file holds.
    FormatBlock fmt = *m_hFormat;
    file.ReadAt(kFileHeaderBytes, &fmt, sizeof fmt);
    const uint32_t headerSize = fmt.hdr.biSize;
    if (!KnownHeaderSize(headerSize) || fileSize < kFileHeaderBytes + headerSize) return fail();
    if (headerSize != kInfoHeaderBytes) {
        for (RGBQUAD& c : fmt.colors) c = RGBQUAD{};
        file.ReadAt(kFileHeaderBytes + headerSize, fmt.colors, sizeof fmt.colors);
        fmt.hdr.biSize = kInfoHeaderBytes;
    }
    if (fmt.hdr.biCompression == BI_BITFIELDS) {
        uint8_t masks[12];
        if (!file.ReadExact(kFileHeaderBytes + kInfoHeaderBytes, masks, sizeof masks) ||
            !DefaultMasks(masks, fmt.hdr.biBitCount))
            return fail();
        fmt.hdr.biCompression = BI_RGB;
    }
    m_bTopDown = fmt.hdr.biHeight < 0;
    if (m_bTopDown) {
        if (fmt.hdr.biHeight == INT32_MIN) return fail();
        fmt.hdr.biHeight = -fmt.hdr.biHeight;
    }
    if (!IsSupportedDib(fmt.hdr)) return fail();  // depth, compression, sizes within the limits
    const uint64_t imageBytes = DibImageSize(fmt.hdr.biBitCount, fmt.hdr.biWidth, fmt.hdr.biHeight);
    if (m_nPixelOffset < kFileHeaderBytes + headerSize || m_nPixelOffset > fileSize ||
        imageBytes > fileSize - m_nPixelOffset)
        return fail();  // the pixel data does not lie in the file after the headers

    fmt.hdr.biSizeImage = uint32_t(imageBytes);
    *m_hFormat = fmt;
    m_hFrameBits.assign(size_t(imageBytes), 0);
    return SetupWorkBlocks();
}

bool CBmpDoc::LoadCurrentFrame(const char* path) {
    if (m_nCurFrame != 0 || !m_hFormat) return false;
    const std::string name = path ? std::string(path) : GetPathName();
    CFileReader file;
    if (!file.Open(name)) return false;
    const size_t want = std::min<size_t>(m_hFormat->hdr.biSizeImage, m_hFrameBits.size());
    // A short read leaves the rest of the frame buffer as it was.
    file.ReadAt(m_nPixelOffset, m_hFrameBits.data(), want);
    if (m_bTopDown) {
        const size_t stride = size_t(DibStride(m_hFormat->hdr.biBitCount, m_hFormat->hdr.biWidth));
        const int height = m_hFormat->hdr.biHeight;
        std::vector<uint8_t> tmp(stride);
        for (int top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uint8_t* a = m_hFrameBits.data() + size_t(top) * stride;
            uint8_t* b = m_hFrameBits.data() + size_t(bottom) * stride;
            std::memcpy(tmp.data(), a, stride);
            std::memcpy(a, b, stride);
            std::memcpy(b, tmp.data(), stride);
        }
    }
    return true;
}

}  // namespace zent
