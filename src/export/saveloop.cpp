#include "export/saveloop.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "export/render.h"
#include "platform/drawdib.h"

namespace zent {

std::string SaveCounterText(int frame, int last) {
    return "(ﾌﾚｰﾑ " + std::to_string(frame) + " / " + std::to_string(last) + ")";
}

namespace {

constexpr int kSaveTickMs = 100;

}  // namespace

CSaveLoop::CSaveLoop(ISaveView& view) : m_view(view) {}

CSaveLoop::~CSaveLoop() {
    if (IsRunning()) {
        m_view.KillSaveTimer();
        Finish();
    }
    if (m_pProgressDlg) m_pProgressDlg->Close();
}

bool CSaveLoop::StartGifSave(const std::string& path, bool append, std::unique_ptr<ISaveProgress> progress,
                             CSaveTarget* held) {
    if (IsRunning()) return false;
    m_pProgressDlg = std::move(progress);
    CDocumentBase& doc = m_view.GetDocument();
    const RECT rc = m_view.GetClientRect();
    Canvas* dc = &m_view.GetCanvas();
    int first, last;
    SaveRange(first, last);
    m_nLastLoaded = -1;

    // The quality mode: a clip palette is made by a first pass over the
    // range and goes into the file's header in place of the document's.
    m_pQuality.reset();
    if (doc.QualityMode()) {
        m_pQuality = std::make_unique<CQualitySave>(doc);
        // A frame that cannot be loaded is left out of the count here; the
        // writing pass stops at it and reports it.
        m_pQuality->BuildClipPalette(doc, rc, std::max(first, 0), last, [this](int n) { (void)LoadAndDecode(n); });
    }
    const Palette kept = doc.m_aPalette;
    if (m_pQuality) doc.m_aPalette = m_pQuality->HeaderPalette();
    if (held)
        m_hSaveFile = append ? AppendGifFile(doc, std::move(*held), dc, rc) : CreateGifFile(doc, std::move(*held), dc, rc);
    else
        m_hSaveFile = append ? AppendGifFile(doc, path, dc, rc) : CreateGifFile(doc, path, dc, rc);
    doc.m_aPalette = kept;
    if (!m_hSaveFile) {
        m_pQuality.reset();
        if (m_pProgressDlg) m_pProgressDlg->Close();
        m_pProgressDlg.reset();
        return false;
    }
    if (m_pQuality) m_pQuality->Start(*m_hSaveFile, RenderWidth(rc), RenderHeight(rc));
    m_rcSave = rc;

    m_nSaveFrame = std::max(first, 0);
    m_nSaveLast = last;
    m_bHandOff = true;
    m_nBehindFrom = -1;
    m_nWritten = 0;
    m_nFailedFrame = -1;
    m_bFailed = false;
    m_bHavePrev = false;
    m_bAbort = 0;
    m_view.SetSaveTimer(kSaveTickMs);
    return true;
}

void CSaveLoop::SaveRange(int& first, int& last) const {
    const CDocumentBase& doc = m_view.GetDocument();
    const int n = doc.m_nFrameCount;
    switch (doc.m_nFrameRange) {
    case kFrameRangeAll:
        first = 0;
        last = n - 1;
        break;
    case kFrameRangeCurrent:
        first = last = doc.m_nCurFrame;
        break;
    default:
        // The typed numbers may be any int (-2147483648 too): count from 1
        // in 64 bits.
        first = int(std::min<int64_t>(std::max<int64_t>(int64_t(doc.m_nStartFrame) - 1, 0), n - 1));
        last = int(std::max<int64_t>(int64_t(doc.m_nEndFrame) - 1, INT32_MIN));
        break;
    }
    // Never beyond the document's last frame, whatever end frame was typed.
    last = std::min(last, n - 1);
}

void CSaveLoop::OnSaveTimer() {
    m_view.KillSaveTimer();
    if (!IsRunning()) return;
    if (StopRequested()) {
        Finish();
        return;
    }
    ShowCounter();
    SaveFrameSource frame;
    if (!LoadSaveFrame(frame)) {
        Finish();
        return;
    }
    if (!m_pScratch) m_pScratch = std::make_unique<SaveRenderScratch>();
    const SaveRenderSettings settings = RenderSettings();
    RenderFrame(settings, m_pQuality.get(), frame, Previous(frame, m_bHavePrev ? &m_prev : nullptr), *m_pScratch,
                m_result);
    // The quality mode compares the next frame with this one.
    if (m_pQuality) {
        m_prev.Take(frame);
        m_bHavePrev = true;
    }
    m_view.ShowSavedFrame();
    if (!PutFrame(settings, m_result) || !NextFrame()) {
        Finish();
        return;
    }
    m_view.SetSaveTimer(kSaveTickMs);
}

bool CSaveLoop::StopRequested() const {
    return m_bAbort || (m_pProgressDlg && m_pProgressDlg->AbortRequested());
}

void CSaveLoop::ShowCounter() {
    if (!m_pProgressDlg) return;
    m_pProgressDlg->SetCounterText(SaveCounterText(m_nSaveFrame + 1, m_nSaveLast + 1));
}

bool CSaveLoop::LoadOnly(int n) {
    CDocumentBase& doc = m_view.GetDocument();
    // A delta frame decodes onto the picture before it: unless the last load
    // has just left that picture (not after playback or stepping between
    // ticks), the run from its key frame is decoded first.
    const bool follows = doc.m_nCurFrame == m_nLastLoaded && m_nLastLoaded == n - 1;
    m_nLastLoaded = -1;
    if ((!follows && !doc.DecodeUpTo(n)) || !doc.LoadFrame(n, SeekMode::Exact)) return false;
    m_nLastLoaded = doc.m_nCurFrame;
    return true;
}

bool CSaveLoop::LoadAndDecode(int n) {
    if (m_nBehindFrom >= 0 && !CatchUpDecoder(n)) return false;
    if (!LoadOnly(n)) return false;
    m_view.GetDocument().DecodeFrame();
    return true;
}

bool CSaveLoop::CatchUpDecoder(int n) {
    CDocumentBase& doc = m_view.GetDocument();
    // A missed sample whose every table a later one defined again left
    // nothing the decoder still uses; the one before n is its picture.
    int from = n - 1;
    for (int f : m_aTableFrame)
        if (f >= 0) from = std::min(from, f);
    m_nBehindFrom = -1;
    m_nLastLoaded = -1;
    for (int i = std::max(from, 0); i < n; ++i) {
        if (!doc.LoadFrame(i, SeekMode::Exact)) return false;
        doc.DecodeFrame();
    }
    m_nLastLoaded = doc.m_nCurFrame;
    return true;
}

bool CSaveLoop::HandOffSample(SaveFrameHandoff& handoff) {
    const CDocumentBase& doc = m_view.GetDocument();
    if (!doc.m_hFormat || doc.m_hFrameBits.empty()) return false;
    const FormatBlock fmt = doc.LoadedSampleFormat();
    if (fmt.hdr.biSizeImage == 0 || !DrawDibSamplesDecodeAnywhere(doc.m_hDrawDib, &fmt)) return false;
    const uint8_t* bits = doc.m_hFrameBits.data();
    const JpegSampleInfo info = InspectJpegSample(bits, fmt.hdr.biSizeImage, fmt.hdr.biWidth, doc.FrameHeight());
    if (!info.standsAlone) return false;
    handoff.sample.assign(bits, bits + fmt.hdr.biSizeImage);
    handoff.sampleFormat = fmt;
    handoff.sampleFlags = doc.m_dwDrawFlags;
    handoff.first = m_nBehindFrom < 0;
    if (handoff.first) {
        m_nBehindFrom = m_nSaveFrame;
        std::fill(std::begin(m_aTableFrame), std::end(m_aTableFrame), -1);
        DrawDibShareDecoded(doc.m_hDrawDib, handoff.previous);
    }
    for (int t = 0; t < kJpegTableCount; ++t)
        if (info.tables & (1u << t)) m_aTableFrame[t] = m_nSaveFrame;
    return true;
}

bool CSaveLoop::LoadSaveFrame(SaveFrameSource& frame, SaveFrameHandoff* handoff) {
    CDocumentBase& doc = m_view.GetDocument();
    // A plain save's Motion JPEG samples may go to the caller's threads
    // undecoded, as long as each one decodes alike on any decoder; the first
    // that does not, and every frame after it, goes through DrawDib.
    const bool mayHandOff =
        handoff && m_bHandOff && !m_pQuality && IsMovieLike(doc.Type()) && doc.m_hExportFormat && doc.m_hFormat &&
        IsMotionJpeg(doc.m_hFormat->hdr);
    bool handedOff = false;
    bool ok;
    if (mayHandOff) {
        // Loaded first: whether its sample stands alone decides where it is decoded.
        ok = LoadOnly(m_nSaveFrame);
        if (ok) handedOff = HandOffSample(*handoff);
        if (ok && !handedOff) {
            m_bHandOff = false;
            if (m_nBehindFrom >= 0) ok = CatchUpDecoder(m_nSaveFrame) && LoadOnly(m_nSaveFrame);
            if (ok) doc.DecodeFrame();
        }
    } else {
        ok = LoadAndDecode(m_nSaveFrame);
    }
    if (!ok) {
        m_nFailedFrame = m_nSaveFrame;
        m_bFailed = true;
        return false;
    }
    m_view.FollowSavedFrame();

    const RECT target = GifFrameTarget(doc, m_rcSave);
    const bool gifDoc = doc.Type() == DocType::Gif;
    frame.width = RenderWidth(target);
    frame.height = RenderHeight(target);
    frame.left = gifDoc ? target.left : 0;
    frame.top = gifDoc ? target.top : 0;
    // Without an export header (no render was prepared) there is nothing to render.
    frame.bits = nullptr;
    if (!doc.m_hExportFormat || handedOff) return true;
    if (handoff && IsMovieLike(doc.Type()) && DrawDibShareDecoded(doc.m_hDrawDib, handoff->picture)) return true;
    frame.bits = UsableSourceFrame(doc, frame.src);
    if (frame.bits) {
        // Exactly the picture's bytes, whatever more the buffer holds.
        const BITMAPINFOHEADER& h = frame.src.hdr;
        frame.src.hdr.biSizeImage = uint32_t(DibImageSize(h.biBitCount, h.biWidth, h.biHeight));
    }
    return true;
}

void SaveFrameCopy::TakeHandoff(const SaveFrameSource& from, SaveFrameHandoff&& handoff) {
    frame = from;
    frame.bits = nullptr;
    bits.clear();
    picture = std::move(handoff.picture);
    sample = std::move(handoff.sample);
    sampleFormat = handoff.sampleFormat;
    sampleFlags = handoff.sampleFlags;
}

bool SaveFrameCopy::MakeSource(SaveRenderScratch& scratch, CVideoPicture* decoded) {
    if (!sample.empty()) {
        // Decoded as DrawDib decodes it; a sample it rejects keeps no picture here.
        const bool ok = scratch.decoder.Prepare(sampleFormat) &&
                        scratch.decoder.Decode(sampleFormat, sample.data(), sample.size(),
                                               !(sampleFlags & DDF_NOTKEYFRAME), scratch.decoded);
        sample.clear();
        if (!ok) return false;
        picture = std::move(scratch.decoded);
        if (decoded) picture.ShareInto(*decoded);
    }
    if (picture.IsNull()) return true;
    // What DrawDibGetBuffer and LoadSaveFrame give for the same picture.
    const uint8_t* b = scratch.converter.Convert(picture, scratch.source) ? PictureBuffer(scratch.source, &frame.src)
                                                                            : nullptr;
    frame.bits = UsableSourcePicture(frame.src, b);
    if (frame.bits) {
        const BITMAPINFOHEADER& h = frame.src.hdr;
        frame.src.hdr.biSizeImage = uint32_t(DibImageSize(h.biBitCount, h.biWidth, h.biHeight));
    }
    picture.Reset();  // the decoder's buffer goes back at once
    return true;
}

void SaveFrameCopy::Take(const SaveFrameSource& from) {
    picture.Reset();
    sample.clear();
    frame = from;
    if (from.bits) {
        bits.assign(from.bits, from.bits + from.src.hdr.biSizeImage);
        frame.bits = bits.data();
    } else {
        bits.clear();
    }
}

SaveRenderSettings CSaveLoop::RenderSettings() const {
    const CDocumentBase& doc = m_view.GetDocument();
    SaveRenderSettings s;
    s.settings = static_cast<const ExportSettings&>(doc);
    s.effectFlags = doc.m_dwEffectFlags;
    s.glassSize = doc.m_nGlassSize;
    s.localPalette = doc.m_bLocalPalette == 1;
    return s;
}

const SaveFrameSource* CSaveLoop::Previous(const SaveFrameSource& frame, const SaveFrameCopy* prev) {
    if (!prev || !prev->frame.bits) return nullptr;
    const SaveFrameSource& p = prev->frame;
    const bool samePlace = p.width == frame.width && p.height == frame.height && p.left == frame.left &&
                           p.top == frame.top;
    return samePlace ? &p : nullptr;
}

void CSaveLoop::RenderFrame(const SaveRenderSettings& s, const CQualitySave* quality, const SaveFrameSource& frame,
                            const SaveFrameSource* prev, SaveRenderScratch& scratch, SaveFrameResult& out) {
    out.ok = false;
    out.bytes.clear();
    out.srcHdr = frame.src.hdr;
    out.left = frame.left;
    out.top = frame.top;
    if (!frame.bits) return;
    if (quality) {
        // Reduced here; the bytes are made in frame order when it is written.
        out.ok = quality->Reduce(s.effectFlags, s.glassSize, frame.src, frame.bits, prev ? &prev->src : nullptr,
                                 prev ? prev->bits : nullptr, frame.width, frame.height, scratch.quality,
                                 out.reduced);
        return;
    }
    out.ok = RenderExportPicture(s.settings, s.effectFlags, s.glassSize, frame.src, frame.bits, frame.width,
                                 frame.height, scratch.ex, scratch.pic);
    if (out.ok)
        BuildGifFrame(s.settings, s.localPalette, frame.left, frame.top, scratch.ex, scratch.pic, scratch.encoder,
                      out.bytes);
}

bool CSaveLoop::PutFrame(const SaveRenderSettings& s, SaveFrameResult& frame) {
    if (m_pQuality) {
        // The ordered stage: indices kept from the frame before, then the bytes.
        if (frame.ok)
            m_pQuality->Emit(frame.reduced, s.settings, s.localPalette, s.effectFlags, frame.srcHdr, frame.left,
                             frame.top, m_encoder, frame.bytes);
        else
            m_pQuality->Skip();
    }
    if (!frame.ok) return true;  // nothing to show: the frame is left out
    if (!PutGifFrame(*m_hSaveFile, frame.bytes)) {
        m_bFailed = true;  // the file keeps the complete frames before this one
        return false;
    }
    ++m_nWritten;
    return true;
}

bool CSaveLoop::NextFrame() {
    if (m_nSaveFrame >= m_nSaveLast) return false;
    ++m_nSaveFrame;
    return true;
}

void CSaveLoop::Finish() {
    m_view.KillSaveTimer();
    // DrawDib's picture is the document's frame again.
    if (m_nBehindFrom >= 0 && m_nLastLoaded >= 0) (void)CatchUpDecoder(m_nLastLoaded + 1);
    m_nBehindFrom = -1;
    const bool ok = FinishGifFile(m_view.GetDocument(), std::move(m_hSaveFile));
    m_hSaveFile.reset();
    m_pQuality.reset();
    m_bFailed = m_bFailed || !ok;
    if (m_pProgressDlg) m_pProgressDlg->Close();
    m_pProgressDlg.reset();
    if (m_onFinished) m_onFinished(!m_bFailed);
}

CSaveLoop* StartSaveLoop(ISaveView& view, const std::string& path, bool append,
                         std::unique_ptr<ISaveProgress> progress, CSaveTarget* held) {
    if (SaveLoopRunning(view)) return nullptr;
    CSaveLoop& loop = view.ResetSaveLoop();
    loop.StartGifSave(path, append, std::move(progress), held);
    return &loop;
}

bool SaveLoopRunning(const ISaveView& view) {
    const CSaveLoop* loop = view.GetSaveLoop();
    return loop && loop->IsRunning();
}

}  // namespace zent
