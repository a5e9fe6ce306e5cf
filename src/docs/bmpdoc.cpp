#include "docs/bmpdoc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "platform/file.h"
#include "platform/prompt.h"
#include "res/messages.h"

namespace zent {

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
constexpr uint32_t kInfoHeaderBytes = 40;
constexpr uint32_t kCoreHeaderBytes = 12;  // OS/2 1.x
constexpr uint64_t kMasksAt = kFileHeaderBytes + kInfoHeaderBytes;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Windows information headers: the plain one, the two with colour masks, and
// the version 4 and 5 headers that image editors write by default. Their
// first 40 bytes are the plain header.
bool WindowsHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

// OS/2 2.x headers run from 16 to 64 bytes: the fields they have are those of
// the 40-byte header, the ones a short header lacks count as 0.
bool Os2HeaderSize(uint32_t size) { return size >= 16 && size <= 64 && size % 4 == 0 && !WindowsHeaderSize(size); }

// The masks that say exactly what an uncompressed picture of that depth
// means anyway.
bool DefaultMasks(const uint32_t m[3], int bits) {
    if (bits == 16) return m[0] == 0x7C00 && m[1] == 0x03E0 && m[2] == 0x001F;
    if (bits == 32) return m[0] == 0xFF0000 && m[1] == 0xFF00 && m[2] == 0xFF;
    return false;
}

// A picture costs no more than its file can fill: stored rows need their
// bytes (a file may be cut short, but not by more than half), a run-length
// stream writes at most 255 pixels for each two bytes. Pictures up to
// kAlwaysPixels pixels are taken whatever their data.
constexpr uint64_t kAlwaysPixels = uint64_t(4) << 20;

std::string FillReason(const BmpPixelLayout& l, uint64_t avail) {
    const uint64_t pixels = uint64_t(uint32_t(l.width)) * uint32_t(l.height);
    if (pixels <= kAlwaysPixels) return {};
    const std::string size = std::to_string(l.width) + " x " + std::to_string(l.height);
    if (l.kind == BmpPixelLayout::Kind::RunLength) {
        if (pixels <= avail / 2 * 255) return {};
        return "its run-length data of " + std::to_string(avail) + " bytes cannot fill a picture of " + size;
    }
    if (l.StoredBytes() <= 2 * avail) return {};
    return "its picture of " + size + " needs " + std::to_string(l.StoredBytes()) + " bytes of pixels; the file holds " +
           std::to_string(avail);
}

template <typename T>
bool TryAssign(std::vector<T>& v, size_t n) {
    try {
        v.assign(n, T{});
        return true;
    } catch (const std::bad_alloc&) {
        std::vector<T>().swap(v);
        return false;
    }
}

}  // namespace

CBmpDoc::~CBmpDoc() { OnCloseDocument(); }

void CBmpDoc::ResetReader() {
    m_nPixelOffset = 0;
    m_layout = BmpPixelLayout{};
}

// Reads the information header and colour table into fmt as a 40-byte
// header, and fills m_layout with how the file stores the pixels. fmt ends up
// describing the frame buffer: an uncompressed bottom-up bitmap of a depth the
// program draws. False for anything that does not describe such a picture.
bool CBmpDoc::ReadHeaders(const CFileReader& file, FormatBlock& fmt) {
    const uint64_t fileSize = file.Size();
    uint8_t raw[sizeof(FormatBlock)] = {};
    const size_t got = file.ReadAt(kFileHeaderBytes, raw, sizeof raw);
    if (got < 4) return false;
    const uint32_t headerSize = Le32(raw);
    if (got < std::min<size_t>(headerSize, kInfoHeaderBytes) || fileSize < kFileHeaderBytes + headerSize)
        return false;
    BmpPixelLayout& l = m_layout;
    uint64_t tableAt = kFileHeaderBytes + headerSize;
    BITMAPINFOHEADER& h = fmt.hdr;
    for (RGBQUAD& c : fmt.colors) c = RGBQUAD{};
    if (headerSize == kCoreHeaderBytes) {
        // 16-bit width and height, planes, depth; 3-byte colour entries.
        h = BITMAPINFOHEADER{};
        h.biWidth = Le16(raw + 4);
        h.biHeight = Le16(raw + 6);
        h.biBitCount = Le16(raw + 10);
        uint8_t table[256 * 3] = {};
        const size_t n = file.ReadAt(tableAt, table, sizeof table) / 3;
        for (size_t i = 0; i < n; ++i) fmt.colors[i] = RGBQUAD{table[3 * i], table[3 * i + 1], table[3 * i + 2], 0};
    } else if (WindowsHeaderSize(headerSize) || Os2HeaderSize(headerSize)) {
        std::memcpy(&h, raw, std::min<size_t>(headerSize, kInfoHeaderBytes));
        if (headerSize < kInfoHeaderBytes)
            std::memset(reinterpret_cast<uint8_t*>(&h) + headerSize, 0, kInfoHeaderBytes - headerSize);
        // OS/2 gives codes 3 and 4 to Huffman and 24-bit run-length data.
        if (Os2HeaderSize(headerSize) && h.biCompression > BI_RLE4) return false;
        if (h.biCompression == BI_BITFIELDS || h.biCompression == BI_ALPHABITFIELDS) {
            // The masks follow the first 40 bytes, inside the longer headers;
            // after a 40-byte header the colour table comes after them.
            uint8_t m[12];
            if (!file.ReadExact(kMasksAt, m, sizeof m)) return false;
            for (int i = 0; i < 3; ++i) l.masks[i] = Le32(m + 4 * i);
            if (headerSize == kInfoHeaderBytes) tableAt += h.biCompression == BI_BITFIELDS ? 12 : 16;
        }
        file.ReadAt(tableAt, fmt.colors, sizeof fmt.colors);
    } else {
        return false;
    }
    if (m_nPixelOffset < kFileHeaderBytes + headerSize || m_nPixelOffset >= fileSize) return false;

    if (h.biHeight == INT32_MIN) return false;
    l.topDown = h.biHeight < 0;
    l.width = h.biWidth;
    l.height = l.topDown ? -h.biHeight : h.biHeight;
    l.fileBits = h.biBitCount;
    switch (h.biCompression) {
    case BI_RGB: l.kind = BmpPixelLayout::Kind::Rows; break;
    case BI_RLE8:
    case BI_RLE4:
        // Run-length pictures are bottom-up by definition, of their one depth.
        if (l.topDown || h.biBitCount != (h.biCompression == BI_RLE8 ? 8 : 4)) return false;
        l.kind = BmpPixelLayout::Kind::RunLength;
        l.rle = h.biCompression;
        h.biBitCount = 8;
        break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS: {
        if (h.biBitCount != 16 && h.biBitCount != 32) return false;
        const uint32_t all = l.masks[0] | l.masks[1] | l.masks[2];
        if (h.biBitCount == 16 && all > 0xFFFF) return false;
        for (uint32_t m : l.masks)
            if (!ContiguousMask(m)) return false;
        if (DefaultMasks(l.masks, h.biBitCount)) {
            l.kind = BmpPixelLayout::Kind::Rows;
        } else {
            l.kind = BmpPixelLayout::Kind::Masks;
            h.biBitCount = 24;
        }
        break;
    }
    default: return false;
    }
    h.biSize = kInfoHeaderBytes;
    h.biPlanes = 1;
    h.biCompression = BI_RGB;
    h.biHeight = l.height;
    // depth, sizes within the limits
    return IsSupportedDib(h);
}

// Files whose headers do not describe a picture are refused before anything
// is sized from them; the program says that the format is not supported.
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
    uint8_t fileHeader[kFileHeaderBytes];
    FormatBlock fmt = *m_hFormat;
    const bool haveFileHeader = file.ReadExact(0, fileHeader, sizeof fileHeader);
    if (haveFileHeader) m_nPixelOffset = Le32(fileHeader + 10);
    if (!haveFileHeader || !ReadHeaders(file, fmt)) {
        Prompt(kMsgUnsupportedFormat, PromptIcon::Warning, PromptButtons::Ok);
        return fail();
    }
    fmt.hdr.biSizeImage = uint32_t(DibImageSize(fmt.hdr.biBitCount, fmt.hdr.biWidth, fmt.hdr.biHeight));
    const uint64_t avail = file.Size() > m_nPixelOffset ? file.Size() - m_nPixelOffset : 0;
    if (const std::string why = FillReason(m_layout, avail); !why.empty()) {
        PromptFailure(kMsgUnsupportedFormat, Status::Failure(why, 0, path));
        return fail();
    }
    *m_hFormat = fmt;
    if (!TryAssign(m_hFrameBits, fmt.hdr.biSizeImage)) return fail();
    SetupWorkBlocks();
    return true;
}

// Reads the pixels from the file again. Pixel data cut short fills what it
// reaches; the rest of the frame buffer keeps its bytes.
bool CBmpDoc::LoadCurrentFrame(const char* path) {
    if (m_nCurFrame != 0 || !m_hFormat) return false;
    const std::string name = path ? std::string(path) : GetPathName();
    CFileReader file;
    if (!file.Open(name)) return false;
    const BITMAPINFOHEADER& h = m_hFormat->hdr;
    const size_t frameBytes = std::min<size_t>(h.biSizeImage, m_hFrameBits.size());
    if (m_layout.kind == BmpPixelLayout::Kind::Rows && !m_layout.topDown) {
        file.ReadAt(m_nPixelOffset, m_hFrameBits.data(), frameBytes);
        return true;
    }
    const uint64_t avail = file.Size() > m_nPixelOffset ? file.Size() - m_nPixelOffset : 0;
    const uint64_t want = m_layout.kind == BmpPixelLayout::Kind::RunLength
                              ? std::min<uint64_t>(avail, kMaxImageBytes)
                              : std::min<uint64_t>(avail, m_layout.StoredBytes());
    std::vector<uint8_t> data;
    if (!TryAssign(data, size_t(want))) return false;
    const size_t got = file.ReadAt(m_nPixelOffset, data.data(), data.size());
    if (m_layout.kind == BmpPixelLayout::Kind::RunLength)
        DecodeRunLength(m_layout, *m_hFormat, data.data(), got, m_hFrameBits.data(), frameBytes);
    else
        PlaceStoredRows(m_layout, data.data(), got, h, m_hFrameBits.data());
    return true;
}

}  // namespace zent
