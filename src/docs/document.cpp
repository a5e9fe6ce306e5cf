#include "docs/document.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <new>

#include "docs/framerun.h"
#include "docs/palettes.h"
#include "platform/file.h"
#include "platform/prompt.h"
#include "res/messages.h"

namespace zent {

CDocumentBase::~CDocumentBase() {
    // Derived parts are gone by now; free what the base owns.
    FreeFrameBlocks();
    m_hViewBitmap.Reset();
    m_hExportBitmap.Reset();
    DrawDibClose(m_hDrawDib);
    m_hDrawDib = nullptr;
}

bool CDocumentBase::OnOpenDocument(const std::string& path, FirstLoad first) {
    {
        CFileReader probe;
        if (Status opened = probe.Open(path); !opened) {
            char text[4200];
            std::snprintf(text, sizeof text, kMsgCannotOpenFile, path.c_str());
            PromptFailure(text, opened, PromptIcon::Exclamation);
            return false;
        }
    }
    ResetDocument();
    m_openError = {};
    // A block that cannot be allocated makes the step, and so the open, fail.
    try {
        if (!OpenSteps(path, first)) {
            if (m_openError.Ok() && m_hFormat &&
                DibImageSize(32, m_hFormat->hdr.biWidth, FrameHeight()) > kMaxImageBytes)
                m_openError = Status::Failure("its frames of " + std::to_string(m_hFormat->hdr.biWidth) + " x " +
                                                  std::to_string(FrameHeight()) + " are too large to show (at most " +
                                                  std::to_string(kMaxImageBytes >> 20) + " MiB a picture)",
                                              EFBIG, path);
            return false;
        }
    } catch (const std::bad_alloc&) {
        FreeFrameBlocks();
        m_openError = Status::Failure("there is not enough memory to open it", ENOMEM, path);
        return false;
    }
    m_strPathName = path;
    return true;
}

bool CDocumentBase::OpenSteps(const std::string& path, FirstLoad first) {
    m_bFirstLoadPending = false;
    if (!ReadDocument(path)) return false;
    // A frame too large to show (its picture on a 32-bit surface would pass
    // the allocation cap) is refused here, before any view is sized to it.
    if (m_hFormat && DibImageSize(32, m_hFormat->hdr.biWidth, FrameHeight()) > kMaxImageBytes)
        return false;
    m_nCurFrame = 0;
    // A second open of the same record starts with a fresh decoder.
    DrawDibClose(m_hDrawDib);
    m_hDrawDib = DrawDibOpen();
    if (first == FirstLoad::Later && CanDeferFirstLoad()) {
        m_bFirstLoadPending = true;
        return true;
    }
    return LoadCurrentFrame(path.c_str());
}

void CDocumentBase::OnCloseDocument() {
    CloseReader();
    FreeFrameBlocks();
    m_hViewBitmap.Reset();
    m_hExportBitmap.Reset();
    DrawDibClose(m_hDrawDib);
    m_hDrawDib = nullptr;
}

void CDocumentBase::ResetDocument() {
    static_cast<ExportSettings&>(*this) = [this] {
        ExportSettings s;
        s.m_aPalette = m_aPalette;
        return s;
    }();
    m_nGlassSize = 8;
    m_hExportFormat.reset();
    m_hViewFormat.reset();
    m_hViewBitmap.Reset();
    m_hExportBitmap.Reset();
    m_dwEffectFlags = kPaletteStandard;
    m_nFirstTrack = m_nLastTrack = m_nCurTrack = 0;
    m_nPlayInterval = 100;
    m_nTimeScale = m_nFrameDuration = 0;
    m_bKeyFrameSeek = m_bSeekBackward = 0;
    m_dwDrawFlags = 0;
    m_hFrameBits.clear();
    m_hFormat.reset();
    m_nFrameCount = Type() == DocType::Bmp ? 1 : 0;
    m_nCurFrame = 0;
    m_bLocalPalette = 0;
    ResetReader();
}

bool CDocumentBase::LoadFrame(int n, SeekMode mode) {
    m_nCurFrame = n;
    if (IsMovieLike(Type())) {
        switch (mode) {
        case SeekMode::Exact: m_bKeyFrameSeek = 0; m_bSeekBackward = 0; break;
        case SeekMode::KeyForward: m_bKeyFrameSeek = 1; m_bSeekBackward = 0; break;
        case SeekMode::KeyBackward: m_bKeyFrameSeek = 1; m_bSeekBackward = 1; break;
        case SeekMode::Reload: m_bKeyFrameSeek = 1; break;  // the backward flag keeps its value
        }
    }
    return LoadCurrentFrame(nullptr);
}

FormatBlock CDocumentBase::LoadedSampleFormat() const {
    FormatBlock fmt = m_hFormat ? *m_hFormat : FormatBlock{};
    fmt.hdr.biSizeImage = uint32_t(std::min<uint64_t>(fmt.hdr.biSizeImage, m_hFrameBits.size()));
    return fmt;
}

bool CDocumentBase::DecodeFrame(bool onTheWay) {
    if (!IsMovieLike(Type()) || !m_hFormat || m_hFrameBits.empty()) return false;
    // A document that converts its own frames is its own picture.
    if (SeeksExactly()) {
        FormatBlock own;
        return GetSourceFrame(own) != nullptr;
    }
    const FormatBlock fmt = LoadedSampleFormat();
    if (onTheWay) return DrawDibDecodeOnTheWay(m_hDrawDib, &fmt, m_hFrameBits.data(), m_dwDrawFlags, m_nLoadSerial);
    return DrawDibDraw(m_hDrawDib, nullptr, 0, 0, -1, -1, &fmt, m_hFrameBits.data(), 0, 0, -1, -1,
                       m_dwDrawFlags | DDF_DONTDRAW, m_nLoadSerial);
}

int64_t CDocumentBase::FrameTicks(int n) const {
    if (m_nTimeScale > 0 && m_nFrameDuration > 0) return int64_t(n) * int64_t(m_nFrameDuration);
    return int64_t(n) * int64_t(std::max(m_nPlayInterval, 1));
}

int64_t CDocumentBase::TicksPerSecond() const {
    return m_nTimeScale > 0 && m_nFrameDuration > 0 ? int64_t(m_nTimeScale) : 1000;
}

std::unique_ptr<CFrameRun> CDocumentBase::StartFrameRun(int32_t, int32_t, int, int, CRunSignal&) { return nullptr; }

bool CDocumentBase::DecodeUpTo(int n, int decoded) {
    if (!IsMovieLike(Type()) || SeeksExactly() || n < 0) return true;
    if (n == 0) {
        // The picture of whatever frame was shown before stands for no other.
        DrawDibReleasePicture(m_hDrawDib);
        return true;
    }
    if (!LoadFrame(n, SeekMode::KeyBackward)) return false;
    const int key = std::max(m_nCurFrame, 0);
    // After a key frame at or before decoded, the decoder is at decoded
    // already; a load that decoded the key frame has its picture in place.
    const bool continues = decoded >= m_nCurFrame;
    const bool keyDecoded = !continues && m_nCurFrame >= 0 && LoadDecodedItsFrame();
    if (!continues && !keyDecoded) DrawDibReleasePicture(m_hDrawDib);
    int from = continues ? decoded + 1 : keyDecoded ? key + 1 : key;
    // Only decompressed: the pictures on the way are never converted or
    // drawn. The first pass lets each picture go before the next is decoded;
    // a frame that gives none (damaged, or a sample that changes nothing)
    // would then leave nothing to show, so the run is decoded again keeping
    // every picture until a later one replaces it: frame n then shows the
    // last picture that decoded.
    for (const bool onTheWay : {true, false}) {
        bool lost = false;
        for (int i = from; i < n && !lost; ++i) {
            if (!LoadFrame(i, SeekMode::Exact)) return false;
            lost = !DecodeFrame(onTheWay) && onTheWay;
        }
        if (!lost) break;
        // Again from the key frame, afresh.
        DrawDibReleasePicture(m_hDrawDib);
        from = key;
    }
    return true;
}

int32_t CDocumentBase::FrameHeight() const {
    if (!m_hFormat) return 0;
    const int64_t h = m_hFormat->hdr.biHeight;
    return int32_t(std::min<int64_t>(h < 0 ? -h : h, INT32_MAX));
}

const uint8_t* CDocumentBase::GetSourceFrame(FormatBlock& fmt) const {
    if (IsMovieLike(Type()))
        return DrawDibGetBuffer(m_hDrawDib, &fmt);
    if (!m_hFormat || m_hFrameBits.empty()) {
        fmt = FormatBlock{};
        return nullptr;
    }
    fmt = *m_hFormat;
    if (fmt.hdr.biSizeImage > m_hFrameBits.size()) fmt.hdr.biSizeImage = uint32_t(m_hFrameBits.size());
    return m_hFrameBits.data();
}

uint64_t CDocumentBase::SourceFrameId() const {
    // A document that converts its own frames has its own GetSourceFrame.
    return IsMovieLike(Type()) && !SeeksExactly() ? DrawDibPictureId(m_hDrawDib) : 0;
}

void CDocumentBase::SetupWorkBlocks() {
    m_hViewFormat = std::make_unique<FormatBlock>();
    std::memset(static_cast<void*>(m_hViewFormat.get()), 0, sizeof(FormatBlock));
    if (!m_hExportFormat) {
        m_hExportFormat = std::make_unique<FormatBlock>();
        std::memset(static_cast<void*>(m_hExportFormat.get()), 0, sizeof(FormatBlock));
    }
    switch (PaletteKind()) {
    case kPaletteStandard: FillStandardPalette(m_hExportFormat->colors); break;
    case kPaletteBlackWhite: FillBlackWhitePalette(m_hExportFormat->colors); break;
    default:
        // An optimal palette has no fixed colours: keep the one in force.
        std::memcpy(m_hExportFormat->colors, m_aPalette.data(), sizeof(m_aPalette));
        break;
    }
    std::memcpy(m_aPalette.data(), m_hExportFormat->colors, sizeof(m_aPalette));
}

void CDocumentBase::FreeFrameBlocks() {
    m_hFormat.reset();
    std::vector<uint8_t>().swap(m_hFrameBits);
    m_hViewFormat.reset();
    m_hExportFormat.reset();
}

}  // namespace zent
