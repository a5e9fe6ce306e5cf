/*
 * Shows one video track of a movie at a time as uncompressed 24-bit frames. Opening selects track
 * 0 in the video source, then builds a bitmap header and a frame buffer from that track's size, so
 * selection has to come before set-up. Each load decodes the current frame into the buffer, unless
 * conversion is put off, and GetSourceFrame lends out the buffer, which the document keeps. A
 * track change repeats the same steps.
 */
#include "docs/videodoc.h"

#include <new>

namespace zent {

CVideoDoc::~CVideoDoc() { OnCloseDocument(); }

bool CVideoDoc::ReadDocument(const std::string& path) {
    m_bHavePicture = false;
    if (!m_source.Open(path) || !m_source.SelectTrack(0)) return false;
    m_nFirstTrack = m_nCurTrack = 0;
    m_nLastTrack = m_source.TrackCount() - 1;
    if (!SetUpTrack()) return false;
    SetupWorkBlocks();
    return true;
}

bool CVideoDoc::SetUpTrack() {
    const int w = m_source.Width(), h = m_source.Height();
    const uint64_t size = DibImageSize(24, w, h);
    if (w <= 0 || h <= 0 || w > kMaxDimension || h > kMaxDimension || size > kMaxImageBytes) return false;
    auto format = std::make_unique<FormatBlock>();
    BITMAPINFOHEADER& hdr = format->hdr;
    hdr = BITMAPINFOHEADER{};
    hdr.biSize = 40;
    hdr.biWidth = w;
    hdr.biHeight = h;
    hdr.biPlanes = 1;
    hdr.biBitCount = 24;
    hdr.biCompression = BI_RGB;
    hdr.biSizeImage = uint32_t(size);
    m_hFrameBits.assign(size_t(size) + kVideoFrameSlack, 0);
    m_hFormat = std::move(format);
    // The new buffer is blank, so a failed first load must not pass it off as a picture.
    m_bHavePicture = false;
    m_nFrameCount = m_source.FrameCount();
    m_nPlayInterval = m_source.IntervalMs();
    m_nDelay = m_nPlayInterval;
    return true;
}

bool CVideoDoc::LoadCurrentFrame(const char*) {
    if (!m_hFormat || m_hFrameBits.empty() || m_nCurFrame < 0 || m_nCurFrame >= m_nFrameCount) return false;
    if (m_bConvertLater ? m_source.DecodeOnly(m_nCurFrame) : m_source.ReadFrame(m_nCurFrame, m_hFrameBits.data())) {
        m_bHavePicture = true;
        ++m_nLoadSerial;
        m_dwDrawFlags = 0;
        return true;
    }
    // Nothing decodable up to this frame: the picture shown stays.
    return m_bHavePicture;
}

void CVideoDoc::ConvertLater(bool later) {
    if (m_bConvertLater == later) return;
    m_bConvertLater = later;
    // The source skips the conversion when the decoded frame is the one it converted last.
    if (!later && m_bHavePicture && !m_hFrameBits.empty()) static_cast<void>(m_source.ConvertDecoded(m_hFrameBits.data()));
}

const uint8_t* CVideoDoc::GetSourceFrame(FormatBlock& fmt) const {
    if (!m_hFormat || !m_bHavePicture || m_hFrameBits.size() < m_hFormat->hdr.biSizeImage) {
        fmt = FormatBlock{};
        return nullptr;
    }
    fmt = *m_hFormat;
    return m_hFrameBits.data();
}

bool CVideoDoc::SwitchTrack(int track) {
    bool ok = false;
    try {
        ok = m_source.SelectTrack(track) && SetUpTrack();
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        // The track that was shown stays, from its first frame.
        if (m_source.SelectTrack(m_nCurTrack)) static_cast<void>(SetUpTrack());
        m_nCurFrame = 0;
        static_cast<void>(LoadCurrentFrame());
        return false;
    }
    m_nCurTrack = track;
    m_nCurFrame = 0;
    return LoadCurrentFrame();
}

int64_t CVideoDoc::FrameTicks(int n) const {
    const int64_t t = m_source.FrameTicks(n);
    // Zero is a valid time, that of the first frame; only a negative result falls back. With a
    // time base of 1001/30000, a frame two units after the first is at 2 * 1001 = 2002 ticks, at
    // 30000 per second.
    return t >= 0 ? t : CDocumentBase::FrameTicks(n);
}

int64_t CVideoDoc::TicksPerSecond() const {
    const int64_t t = m_source.TicksPerSecond();
    return t > 0 ? t : CDocumentBase::TicksPerSecond();
}

void CVideoDoc::NextTrack() {
    if (m_nCurTrack < m_nLastTrack) static_cast<void>(SwitchTrack(m_nCurTrack + 1));
}

void CVideoDoc::PrevTrack() {
    if (m_nCurTrack > m_nFirstTrack) static_cast<void>(SwitchTrack(m_nCurTrack - 1));
}

}  // namespace zent
