#include "docs/bmppixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/drawdib.h"

namespace zent {

namespace {

// A channel of `width` bits widened to 8: narrower values repeat their bits
// (so the largest value gives 255, as 5-bit channels are widened when drawn),
// wider ones keep their top 8 bits.
uint8_t Widen(uint32_t v, int width) {
    if (width <= 0) return 0;
    if (width >= 8) return uint8_t(v >> (width - 8));
    uint32_t r = 0;
    int filled = 0;
    for (; filled < 8; filled += width) r = r << width | v;
    return uint8_t(r >> (filled - 8));
}

struct Channel {
    int shift = 0, width = 0;
    uint32_t mask = 0;
    explicit Channel(uint32_t m) : mask(m) {
        if (m == 0) return;
        shift = std::countr_zero(m);
        width = std::popcount(m);
    }
    uint8_t Of(uint32_t pixel) const { return Widen((pixel & mask) >> shift, width); }
};

// The frame row that stored row i (in file order) becomes.
int FrameRow(const BmpPixelLayout& l, int i) { return l.topDown ? l.height - 1 - i : i; }

}  // namespace

uint64_t BmpPixelLayout::StoredBytes() const {
    return kind == Kind::RunLength ? 0 : DibImageSize(fileBits, width, height);
}

bool ContiguousMask(uint32_t mask) {
    if (mask == 0) return true;
    const uint32_t low = mask >> std::countr_zero(mask);
    return (low & (low + 1)) == 0;
}

void PlaceStoredRows(const BmpPixelLayout& l, const uint8_t* data, size_t got, const BITMAPINFOHEADER& frame,
                     uint8_t* bits) {
    const size_t srcStride = size_t(DibStride(l.fileBits, l.width));
    const size_t dstStride = size_t(DibStride(frame.biBitCount, frame.biWidth));
    if (srcStride == 0) return;
    const int rows = int(std::min<uint64_t>(uint64_t(l.height), (got + srcStride - 1) / srcStride));
    if (l.kind == BmpPixelLayout::Kind::Rows) {
        for (int i = 0; i < rows; ++i) {
            const size_t n = std::min(srcStride, got - size_t(i) * srcStride);
            std::memcpy(bits + size_t(FrameRow(l, i)) * dstStride, data + size_t(i) * srcStride, n);
        }
        return;
    }
    // Colour masks: every pixel that arrived whole becomes blue, green, red.
    const Channel r(l.masks[0]), g(l.masks[1]), b(l.masks[2]);
    const size_t bpp = size_t(l.fileBits / 8);
    for (int i = 0; i < rows; ++i) {
        const uint8_t* src = data + size_t(i) * srcStride;
        const size_t avail = std::min(srcStride, got - size_t(i) * srcStride);
        const int n = int(std::min<size_t>(size_t(l.width), avail / bpp));
        uint8_t* dst = bits + size_t(FrameRow(l, i)) * dstStride;
        for (int x = 0; x < n; ++x, src += bpp, dst += 3) {
            uint32_t v = src[0] | uint32_t(src[1]) << 8;
            if (bpp == 4) v |= uint32_t(src[2]) << 16 | uint32_t(src[3]) << 24;
            dst[0] = b.Of(v);
            dst[1] = g.Of(v);
            dst[2] = r.Of(v);
        }
    }
}

bool DecodeRunLength(const BmpPixelLayout& l, const FormatBlock& fmt, const uint8_t* data, size_t size,
                     uint8_t* bits, size_t bitsSize) {
    if (size == 0) return false;
    FormatBlock f = fmt;
    f.hdr.biSize = 40;
    f.hdr.biWidth = l.width;
    f.hdr.biHeight = l.height;
    f.hdr.biBitCount = uint16_t(l.rle == BI_RLE8 ? 8 : 4);
    f.hdr.biCompression = l.rle;
    // libavcodec takes run-length data exactly as long as the uncompressed
    // rows for uncompressed rows; an end-of-bitmap code after the data keeps
    // it run-length without changing what it decodes to.
    std::vector<uint8_t> packet(data, data + size);
    if (size == DibImageSize(f.hdr.biBitCount, l.width, l.height)) {
        packet.push_back(0);
        packet.push_back(1);
    }
    f.hdr.biSizeImage = uint32_t(packet.size());

    // A handle of its own: a fresh decoder starts from a picture of index 0,
    // which is what the pixels the runs skip get.
    HDRAWDIB h = DrawDibOpen();
    bool ok = DrawDibDraw(h, nullptr, 0, 0, -1, -1, &f, packet.data(), 0, 0, -1, -1, DDF_DONTDRAW);
    FormatBlock out;
    const uint8_t* pic = ok ? DrawDibGetBuffer(h, &out) : nullptr;
    const size_t stride = size_t(DibStride(8, l.width));
    ok = pic && out.hdr.biBitCount == 8 && out.hdr.biWidth == l.width && out.hdr.biHeight == l.height &&
         out.hdr.biSizeImage >= stride * size_t(l.height) && bitsSize >= stride * size_t(l.height);
    if (ok) std::memcpy(bits, pic, stride * size_t(l.height));
    DrawDibClose(h);
    return ok;
}

}  // namespace zent
