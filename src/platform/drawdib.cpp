// DrawDib over libavcodec. A handle keeps its decoder and the last
// decompressed picture; a frame that cannot be decoded leaves that picture as
// it was.
#include "platform/drawdib.h"

#include <cstring>

#include "platform/stretch.h"
#include "platform/videodecoder.h"

namespace zent {

class CDrawDib {
public:
    bool Draw(Canvas* dc, int x, int y, int w, int h, const FormatBlock& fmt, const uint8_t* bits, uint32_t flags,
              uint64_t serial);
    const uint8_t* GetBuffer(FormatBlock* fmt) const;
    std::string DecoderName() const { return m_decoder.DecoderName(); }

private:
    bool TakeUncompressed(const FormatBlock& fmt, const uint8_t* bits);
    bool Decompress(const FormatBlock& fmt, const uint8_t* bits, bool keyFrame);

    CVideoDecoder m_decoder;
    Dib m_picture;  // the last decompressed image
    Dib m_next;     // a frame being decoded; swapped in when it succeeds
    uint64_t m_nSerial = 0;  // load serial of the last sample taken (0: none)
};

namespace {

constexpr uint32_t kRawTag = FourCC('r', 'a', 'w', ' ');

}  // namespace

bool CDrawDib::TakeUncompressed(const FormatBlock& fmt, const uint8_t* bits) {
    FormatBlock f = fmt;
    f.hdr.biCompression = BI_RGB;
    f.hdr.biSize = 40;
    if (!IsDrawableDib(f.hdr)) return false;
    const bool topDown = f.hdr.biHeight < 0;
    if (topDown) f.hdr.biHeight = -f.hdr.biHeight;
    const uint64_t need = DibImageSize(f.hdr.biBitCount, f.hdr.biWidth, f.hdr.biHeight);
    if (fmt.hdr.biSizeImage < need) return false;
    f.hdr.biSizeImage = uint32_t(need);
    if (m_picture.IsNull() || m_picture.Width() != f.hdr.biWidth || m_picture.Height() != f.hdr.biHeight ||
        m_picture.BitCount() != f.hdr.biBitCount) {
        if (!m_next.Create(f)) return false;
        std::swap(m_picture, m_next);
    }
    m_picture.Format() = f;
    if (!topDown) {
        std::memcpy(m_picture.Bits(), bits, size_t(need));
        return true;
    }
    // The picture is kept bottom-up, like every decompressed image.
    const size_t stride = m_picture.Stride();
    for (int r = 0; r < f.hdr.biHeight; ++r)
        std::memcpy(m_picture.Row(f.hdr.biHeight - 1 - r), bits + size_t(r) * stride, stride);
    return true;
}

bool CDrawDib::Decompress(const FormatBlock& fmt, const uint8_t* bits, bool keyFrame) {
    if (!m_decoder.Prepare(fmt)) return false;
    if (fmt.hdr.biSizeImage == 0) {
        // An empty sample (a dropped frame in an AVI file) repeats the picture.
        int height = fmt.hdr.biHeight < 0 ? -fmt.hdr.biHeight : fmt.hdr.biHeight;
        return !m_picture.IsNull() && m_picture.Width() == fmt.hdr.biWidth && m_picture.Height() == height;
    }
    if (!m_decoder.Decode(fmt, bits, fmt.hdr.biSizeImage, keyFrame, m_next)) return false;
    std::swap(m_picture, m_next);
    return true;
}

bool CDrawDib::Draw(Canvas* dc, int x, int y, int w, int h, const FormatBlock& fmt, const uint8_t* bits,
                    uint32_t flags, uint64_t serial) {
    if (!bits) return false;
    if (serial == 0 || serial != m_nSerial) {
        // A new sample: it reaches the decoder once, whether or not it decodes.
        m_nSerial = serial;
        const uint32_t c = fmt.hdr.biCompression;
        const bool ok = c == BI_RGB || c == kRawTag ? TakeUncompressed(fmt, bits)
                                                    : Decompress(fmt, bits, !(flags & DDF_NOTKEYFRAME));
        if (!ok) return false;
    } else if (m_picture.IsNull()) {
        return false;
    }
    if (flags & DDF_DONTDRAW) return true;
    if (!dc) return false;
    if (w < 0) w = m_picture.Width();
    if (h < 0) h = m_picture.Height();
    return StretchToCanvas(m_picture.Format(), m_picture.Bits(), m_picture.SizeBytes(), *dc, x, y, w, h);
}

const uint8_t* CDrawDib::GetBuffer(FormatBlock* fmt) const {
    if (m_picture.IsNull()) {
        if (fmt) *fmt = FormatBlock{};
        return nullptr;
    }
    if (fmt) {
        *fmt = FormatBlock{};
        fmt->hdr = m_picture.Header();
        fmt->hdr.biSizeImage = uint32_t(m_picture.SizeBytes());
        std::memcpy(fmt->colors, m_picture.Format().colors, sizeof(RGBQUAD) * size_t(PaletteEntries(fmt->hdr)));
    }
    return m_picture.Bits();
}

HDRAWDIB DrawDibOpen() { return new CDrawDib; }

void DrawDibClose(HDRAWDIB h) { delete h; }

// The source rectangle is always the whole image (the callers pass 0, 0, -1, -1).
bool DrawDibDraw(HDRAWDIB h, Canvas* dc, int xDst, int yDst, int dxDst, int dyDst, const FormatBlock* fmt,
                 const void* bits, int, int, int, int, uint32_t flags, uint64_t loadSerial) {
    if (!h || !fmt) return false;
    return h->Draw(dc, xDst, yDst, dxDst, dyDst, *fmt, static_cast<const uint8_t*>(bits), flags, loadSerial);
}

const uint8_t* DrawDibGetBuffer(HDRAWDIB h, FormatBlock* fmt) {
    if (!h) {
        if (fmt) *fmt = FormatBlock{};
        return nullptr;
    }
    return h->GetBuffer(fmt);
}

std::string DrawDibDecoderName(HDRAWDIB h) { return h ? h->DecoderName() : ""; }

}  // namespace zent
