#include "export/saveloop.h"

#include <algorithm>
#include <cstdio>

#include "export/quality/qualitysave.h"
#include "export/render.h"
#include "platform/drawdib.h"
#include "res/resource.h"

namespace zent {

const char* const kSaveCounterFormat = "(ﾌﾚｰﾑ %d / %d)";

namespace {

bool IsMovieLike(const CDocumentBase& doc) {
    return doc.Type() == DocType::Movie || doc.Type() == DocType::Avi;
}

}  // namespace

CSaveLoop::CSaveLoop(CViewCore& view) : m_view(view) {}

CSaveLoop::~CSaveLoop() {
    if (IsRunning()) {
        m_view.GetWindow().KillTimer(id::ID_TIMER_GIFSAVE);
        Finish();
    }
    if (m_pProgressDlg) m_pProgressDlg->Close();
}

bool CSaveLoop::StartGifSave(const std::string& path, bool append, std::unique_ptr<ISaveProgress> progress) {
    if (IsRunning()) return false;
    m_pProgressDlg = std::move(progress);
    CDocumentBase& doc = m_view.GetDocument();
    IViewWindow& wnd = m_view.GetWindow();
    const RECT rc = wnd.GetClientRect();
    Canvas* dc = &wnd.GetCanvas();
    int first, last;
    SaveRange(first, last);

    // The quality mode: a clip palette is made by a first pass over the
    // range and goes into the file's header in place of the document's.
    m_pQuality.reset();
    if (doc.QualityMode()) {
        m_pQuality = std::make_unique<CQualitySave>(doc);
        m_nLastWritten = -1;
        m_pQuality->BuildClipPalette(doc, rc, std::max(first, 0), last, [this](int n) { LoadWithoutDrawing(n); });
    }
    const Palette kept = doc.m_aPalette;
    if (m_pQuality) doc.m_aPalette = m_pQuality->HeaderPalette();
    m_hSaveFile = append ? AppendGifFile(doc, path, dc, rc) : CreateGifFile(doc, path, dc, rc);
    doc.m_aPalette = kept;
    if (!m_hSaveFile) {
        m_pQuality.reset();
        if (m_pProgressDlg) m_pProgressDlg->Close();
        m_pProgressDlg.reset();
        return false;
    }
    if (m_pQuality) m_pQuality->Start(*m_hSaveFile, RenderWidth(rc), RenderHeight(rc));

    m_nSaveFrame = std::max(first, 0);
    m_nSaveLast = last;
    m_nLastWritten = -1;
    m_nWritten = 0;
    m_bFailed = false;
    m_bAbort = 0;
    wnd.SetTimer(id::ID_TIMER_GIFSAVE, 100);
    return true;
}

void CSaveLoop::SaveRange(int& first, int& last) const {
    const CDocumentBase& doc = m_view.GetDocument();
    const int n = doc.m_nFrameCount;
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
}

void CSaveLoop::LoadWithoutDrawing(int n) {
    CDocumentBase& doc = m_view.GetDocument();
    if (doc.m_nCurFrame != m_nLastWritten || m_nLastWritten != n - 1) DecodeUpTo(n);
    doc.m_nCurFrame = n;
    if (IsMovieLike(doc)) {
        doc.m_bKeyFrameSeek = 0;
        doc.m_bSeekBackward = 0;
    }
    doc.LoadCurrentFrame(nullptr);
    // The decompression DrawFrame does for movie and AVI frames, without
    // drawing: the render takes DrawDib's picture.
    if (IsMovieLike(doc) && doc.m_hFormat && !doc.m_hFrameBits.empty()) {
        FormatBlock fmt = *doc.m_hFormat;
        fmt.hdr.biSizeImage = uint32_t(std::min<uint64_t>(fmt.hdr.biSizeImage, doc.m_hFrameBits.size()));
        DrawDibDraw(doc.m_hDrawDib, nullptr, 0, 0, -1, -1, &fmt, doc.m_hFrameBits.data(), 0, 0, -1, -1,
                    doc.m_dwDrawFlags | DDF_DONTDRAW);
    }
    m_nLastWritten = doc.m_nCurFrame;
}

void CSaveLoop::DecodeUpTo(int frame) {
    CDocumentBase& doc = m_view.GetDocument();
    if (!IsMovieLike(doc) || frame <= 0) return;
    doc.m_nCurFrame = frame;
    doc.m_bKeyFrameSeek = 1;
    doc.m_bSeekBackward = 1;
    if (!doc.LoadCurrentFrame(nullptr)) return;
    for (int i = std::max(doc.m_nCurFrame, 0); i < frame; ++i) {
        doc.m_nCurFrame = i;
        doc.m_bKeyFrameSeek = 0;
        doc.m_bSeekBackward = 0;
        if (!doc.LoadCurrentFrame(nullptr) || !doc.m_hFormat) continue;
        DrawDibDraw(doc.m_hDrawDib, nullptr, 0, 0, 0, 0, doc.m_hFormat.get(), doc.m_hFrameBits.data(),
                    0, 0, -1, -1, doc.m_dwDrawFlags | DDF_DONTDRAW, doc.m_nLoadSerial);
    }
}

void CSaveLoop::OnSaveTimer() {
    IViewWindow& wnd = m_view.GetWindow();
    wnd.KillTimer(id::ID_TIMER_GIFSAVE);
    if (!IsRunning()) return;
    if (m_bAbort || (m_pProgressDlg && m_pProgressDlg->AbortRequested())) {
        Finish();
        return;
    }
    char text[64];
    std::snprintf(text, sizeof text, kSaveCounterFormat, m_nSaveFrame + 1, m_nSaveLast + 1);
    if (m_pProgressDlg) m_pProgressDlg->SetCounterText(text);

    CDocumentBase& doc = m_view.GetDocument();
    // A delta frame decodes onto the picture before it: unless this loop has
    // just left the previous frame loaded (the first frame, or after playback
    // or stepping between ticks), decode the run from its key frame first.
    if (doc.m_nCurFrame != m_nLastWritten || m_nLastWritten != m_nSaveFrame - 1) DecodeUpTo(m_nSaveFrame);
    doc.m_nCurFrame = m_nSaveFrame;
    if (IsMovieLike(doc)) {
        doc.m_bKeyFrameSeek = 0;
        doc.m_bSeekBackward = 0;
    }
    doc.LoadCurrentFrame(nullptr);
    if (m_view.HasScrollBar()) wnd.SetScrollPos(doc.m_nCurFrame);
    m_view.DrawFrame();

    const bool written = m_pQuality ? m_pQuality->WriteFrame(doc, *m_hSaveFile, wnd.GetClientRect())
                                    : WriteGifFrame(doc, *m_hSaveFile, &wnd.GetCanvas(), wnd.GetClientRect());
    if (!written) {
        Finish();  // the file keeps the complete frames before this one
        return;
    }
    m_nLastWritten = doc.m_nCurFrame;
    ++m_nWritten;
    if (m_nSaveFrame < m_nSaveLast) {
        ++m_nSaveFrame;
        wnd.SetTimer(id::ID_TIMER_GIFSAVE, 100);
    } else {
        Finish();
    }
}

void CSaveLoop::Finish() {
    const bool ok = FinishGifFile(m_view.GetDocument(), std::move(m_hSaveFile));
    m_hSaveFile.reset();
    m_pQuality.reset();
    m_bFailed = !ok;
    if (m_pProgressDlg) m_pProgressDlg->Close();
    m_pProgressDlg.reset();
    if (m_onFinished) m_onFinished(ok);
}

CSaveLoop* StartSaveLoop(CViewCore& view, const std::string& path, bool append,
                         std::unique_ptr<ISaveProgress> progress) {
    if (SaveLoopRunning(view)) return nullptr;
    delete view.m_pSaveLoop;
    view.m_pSaveLoop = new CSaveLoop(view);
    view.m_pSaveLoop->StartGifSave(path, append, std::move(progress));
    return view.m_pSaveLoop;
}

bool SaveLoopRunning(const CViewCore& view) { return view.m_pSaveLoop && view.m_pSaveLoop->IsRunning(); }

void DestroySaveLoop(CViewCore& view) {
    delete view.m_pSaveLoop;
    view.m_pSaveLoop = nullptr;
}

}  // namespace zent
