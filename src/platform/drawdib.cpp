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
    const uint8_t* GetBuffer(FormatBlock* fmt);
    bool ShareDecoded(CVideoPicture& out) const { return m_decoded.ShareInto(out); }
    std::string DecoderName() const { return m_decoder.DecoderName(); }

private:
    bool TakeUncompressed(const FormatBlock& fmt, const uint8_t* bits);
    bool Decompress(const FormatBlock& fmt, const uint8_t* bits, bool keyFrame);
    // Converts the decoded picture into m_picture if that has not been done.
    bool Convert();
    bool HasPicture() const { return !m_decoded.IsNull() || !m_picture.IsNull(); }
    int PictureWidth() const { return m_decoded.IsNull() ? m_picture.Width() : m_decoded.Width(); }
    int PictureHeight() const { return m_decoded.IsNull() ? m_picture.Height() : m_decoded.Height(); }

    CVideoDecoder m_decoder;
    // The last decompressed image: the decoder's picture, converted into
    // m_picture only when somebody draws or reads it (frames decoded to
    // reach another one never are). An uncompressed frame goes straight to
    // m_picture, with m_decoded empty.
    CVideoPicture m_decoded;
    bool m_bConverted = false;  // m_picture holds m_decoded's bitmap
    CPictureConverter m_converter;
    Dib m_picture;
    Dib m_next;  // a picture being made; swapped in when it succeeds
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
    m_decoded.Reset();
    m_bConverted = false;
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
        return HasPicture() && PictureWidth() == fmt.hdr.biWidth && PictureHeight() == height;
    }
    if (!m_decoder.Decode(fmt, bits, fmt.hdr.biSizeImage, keyFrame, m_decoded)) return false;
    m_bConverted = false;
    return true;
}

bool CDrawDib::Convert() {
    if (m_decoded.IsNull() || m_bConverted) return !m_picture.IsNull();
    if (!m_converter.Convert(m_decoded, m_next)) return false;
    std::swap(m_picture, m_next);
    m_bConverted = true;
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
    } else if (!HasPicture()) {
        return false;
    }
    if (flags & DDF_DONTDRAW) return true;
    if (!dc || !Convert()) return false;
    if (w < 0) w = m_picture.Width();
    if (h < 0) h = m_picture.Height();
    return StretchToCanvas(m_picture.Format(), m_picture.Bits(), m_picture.SizeBytes(), *dc, x, y, w, h);
}

const uint8_t* CDrawDib::GetBuffer(FormatBlock* fmt) {
    if (!Convert()) {
        if (fmt) *fmt = FormatBlock{};
        return nullptr;
    }
    return PictureBuffer(m_picture, fmt);
}

const uint8_t* PictureBuffer(const Dib& picture, FormatBlock* fmt) {
    if (picture.IsNull()) {
        if (fmt) *fmt = FormatBlock{};
        return nullptr;
    }
    if (fmt) {
        *fmt = FormatBlock{};
        fmt->hdr = picture.Header();
        fmt->hdr.biSizeImage = uint32_t(picture.SizeBytes());
        std::memcpy(fmt->colors, picture.Format().colors, sizeof(RGBQUAD) * size_t(PaletteEntries(fmt->hdr)));
    }
    return picture.Bits();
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

bool DrawDibShareDecoded(HDRAWDIB h, CVideoPicture& out) {
    if (!h) {
        out.Reset();
        return false;
    }
    return h->ShareDecoded(out);
}

std::string DrawDibDecoderName(HDRAWDIB h) { return h ? h->DecoderName() : ""; }

}  // namespace zent
