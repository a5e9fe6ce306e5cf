#include "export/saveloop.h"

#include <algorithm>
#include <cstdio>

#include "export/render.h"

namespace zent {

const char* const kSaveCounterFormat = "(ﾌﾚｰﾑ %d / %d)";

namespace {

constexpr int kSaveTickMs = 100;

bool IsMovieLike(const CDocumentBase& doc) {
    return doc.Type() == DocType::Movie || doc.Type() == DocType::Avi;
}

}  // namespace

CSaveLoop::CSaveLoop(ISaveView& view) : m_view(view) {}

CSaveLoop::~CSaveLoop() {
    if (IsRunning()) {
        m_view.KillSaveTimer();
        Finish();
    }
    if (m_pProgressDlg) m_pProgressDlg->Close();
}

bool CSaveLoop::StartGifSave(const std::string& path, bool append, std::unique_ptr<ISaveProgress> progress) {
    if (IsRunning()) return false;
    m_pProgressDlg = std::move(progress);
    CDocumentBase& doc = m_view.GetDocument();
    const RECT rc = m_view.GetClientRect();
    Canvas* dc = &m_view.GetCanvas();
    m_hSaveFile = append ? AppendGifFile(doc, path, dc, rc) : CreateGifFile(doc, path, dc, rc);
    if (!m_hSaveFile) {
        if (m_pProgressDlg) m_pProgressDlg->Close();
        m_pProgressDlg.reset();
        return false;
    }

    const int n = doc.m_nFrameCount;
    int first, last;
    switch (doc.m_nFrameRange) {
    case 0:
        first = 0;
        last = n - 1;
        break;
    case 1:
        first = last = doc.m_nCurFrame;
        break;
    default:
        first = std::max(doc.m_nStartFrame - 1, 0);
        last = doc.m_nEndFrame - 1;
        if (first > n - 1) first = n - 1;
        break;
    }
    // Never beyond the document's last frame, whatever end frame was typed.
    last = std::min(last, n - 1);
    m_nSaveFrame = std::max(first, 0);
    m_nSaveLast = last;
    m_nLastLoaded = -1;
    m_nWritten = 0;
    m_nFailedFrame = -1;
    m_bFailed = false;
    m_bAbort = 0;
    m_view.SetSaveTimer(kSaveTickMs);
    return true;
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
    CDocumentBase& doc = m_view.GetDocument();
    m_aFrame.clear();
    const bool encoded = frame.bits && EncodeFrame(RenderSettings(), frame, *doc.m_hExportFormat, doc.m_hExportBitmap, m_encoder,
                                     m_aFrame);
    m_view.ShowSavedFrame();
    if (!PutFrame(encoded ? &m_aFrame : nullptr) || !NextFrame()) {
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
    char text[64];
    std::snprintf(text, sizeof text, kSaveCounterFormat, m_nSaveFrame + 1, m_nSaveLast + 1);
    m_pProgressDlg->SetCounterText(text);
}

bool CSaveLoop::DecodeUpTo(int frame) {
    CDocumentBase& doc = m_view.GetDocument();
    if (!IsMovieLike(doc) || frame <= 0) return true;
    if (!doc.LoadFrame(frame, SeekMode::KeyBackward)) return false;
    for (int i = std::max(doc.m_nCurFrame, 0); i < frame; ++i) {
        if (!doc.LoadFrame(i, SeekMode::Exact)) return false;
        doc.DecodeFrame();
    }
    return true;
}

bool CSaveLoop::LoadSaveFrame(SaveFrameSource& frame) {
    CDocumentBase& doc = m_view.GetDocument();
    const int n = m_nSaveFrame;
    // A delta frame decodes onto the picture before it: unless the previous
    // step has just left that picture loaded (not after playback or stepping
    // between ticks), the run from its key frame is decoded first.
    const bool follows = doc.m_nCurFrame == m_nLastLoaded && m_nLastLoaded == n - 1;
    if ((!follows && !DecodeUpTo(n)) || !doc.LoadFrame(n, SeekMode::Exact)) {
        m_nLastLoaded = -1;
        m_nFailedFrame = n;
        m_bFailed = true;
        return false;
    }
    doc.DecodeFrame();
    m_nLastLoaded = doc.m_nCurFrame;
    m_view.FollowSavedFrame();

    const RECT target = GifFrameTarget(doc, m_view.GetClientRect());
    const bool gifDoc = doc.Type() == DocType::Gif;
    frame.width = RenderWidth(target);
    frame.height = RenderHeight(target);
    frame.left = gifDoc ? target.left : 0;
    frame.top = gifDoc ? target.top : 0;
    // Without an export header (no render was prepared) there is nothing to render.
    frame.bits = doc.m_hExportFormat ? UsableSourceFrame(doc, frame.src) : nullptr;
    return true;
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

bool CSaveLoop::EncodeFrame(const SaveRenderSettings& s, const SaveFrameSource& frame, FormatBlock& ex, Dib& pic,
                            CLzwEncoder& encoder, std::vector<uint8_t>& out) {
    if (!frame.bits || !RenderExportPicture(s.settings, s.effectFlags, s.glassSize, frame.src, frame.bits,
                                            frame.width, frame.height, ex, pic))
        return false;
    BuildGifFrame(s.settings, s.localPalette, frame.left, frame.top, ex, pic, encoder, out);
    return true;
}

bool CSaveLoop::PutFrame(const std::vector<uint8_t>* bytes) {
    if (!bytes) return true;  // nothing to show: the frame is left out
    if (!PutGifFrame(*m_hSaveFile, *bytes)) {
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
    const bool ok = FinishGifFile(m_view.GetDocument(), std::move(m_hSaveFile));
    m_hSaveFile.reset();
    m_bFailed = m_bFailed || !ok;
    if (m_pProgressDlg) m_pProgressDlg->Close();
    m_pProgressDlg.reset();
    if (m_onFinished) m_onFinished(!m_bFailed);
}

CSaveLoop* StartSaveLoop(ISaveView& view, const std::string& path, bool append,
                         std::unique_ptr<ISaveProgress> progress) {
    if (SaveLoopRunning(view)) return nullptr;
    CSaveLoop& loop = view.ResetSaveLoop();
    loop.StartGifSave(path, append, std::move(progress));
    return &loop;
}

bool SaveLoopRunning(const ISaveView& view) {
    const CSaveLoop* loop = view.GetSaveLoop();
    return loop && loop->IsRunning();
}

}  // namespace zent
