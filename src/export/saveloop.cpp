#include "export/saveloop.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "docs/videodoc.h"
#include "export/exportsettings.h"
#include "export/parallelexport.h"
#include "export/render.h"
#include "platform/drawdib.h"
#include "platform/safefile.h"

namespace zent {

std::string SaveCounterText(int frame, int last) {
    return "(ﾌﾚｰﾑ " + std::to_string(frame) + " / " + std::to_string(last) + ")";
}

std::string PassCounterText(int frame, int last) {
    return "(ﾊﾟﾚｯﾄ作成 " + std::to_string(frame) + " / " + std::to_string(last) + ")";
}

namespace {

// A source picture's size is exactly its bytes, whatever more the buffer holds.
void ExactSourceSize(SaveFrameSource& frame) {
    if (!frame.bits) return;
    const BITMAPINFOHEADER& h = frame.src.hdr;
    frame.src.hdr.biSizeImage = uint32_t(DibImageSize(h.biBitCount, h.biWidth, h.biHeight));
}

constexpr int kSaveTickMs = 100;
// A tick of the pass or the pipeline works this long, then lets the window
// answer (its timer comes back at once).
constexpr int kSaveSliceMs = 30;
// The view shows the frame being saved at most this often.
constexpr int kFollowMs = 100;
// Threads that LZW-code the quality mode's frames behind its ordered stage:
// a frame's coding takes about as long as the rest of its ordered step.
constexpr int kQualityEncodeThreads = 2;
// Threads that share the per-pixel steps of the quality mode's ordered stage
// with the thread that runs it, in bands of rows (the same bytes for any
// number): ZENT_QUALITY_BAND_THREADS, 0..8, none without it. On a machine
// busy with other work the hand-offs between the threads cost more than the
// bands gain, so they are off unless asked for.
int QualityBandThreads() {
    const char* env = std::getenv("ZENT_QUALITY_BAND_THREADS");
    return env ? std::clamp(std::atoi(env), 0, 8) : 0;
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CSaveLoop::CSaveLoop(ISaveView& view) : m_view(view) {}

// What a save waits with during its clip palette's pass.
struct CSaveLoop::Pending {
    CSaveTarget target;
    bool append = false;
    int next = 0;   // the pass's next frame, counted from 0 within the save
    int count = 0;  // the frames the save writes
};

CSaveLoop::~CSaveLoop() {
    if (m_pPipeline) {
        // The frames in flight go into the file before it is finished.
        m_pPipeline->End();
        m_pPipeline.reset();
    } else if (m_pPending) {
        m_view.KillSaveTimer();
        AbandonPass();
    } else if (IsRunning()) {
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
    int first, last;
    SaveRange(first, last);
    m_nLastLoaded = -1;
    m_status = Status();
    m_aPicks = TimedPicks(std::max(first, 0), last);
    m_nPick = 0;
    if (doc.TimedFrames() && m_aPicks.empty()) {
        // No frame starts within the times chosen: nothing to write.
        m_status = Status::Failure("no frame of the range starts within the times chosen", 0, path);
        if (m_pProgressDlg) m_pProgressDlg->Close();
        m_pProgressDlg.reset();
        m_bFailed = true;
        return false;
    }
    // Every frame keeps the drawing extents the save began with, or the
    // picture size chosen for the save.
    m_rcSave = m_view.GetClientRect();
    int frameW = 0, frameH = 0, sw = 0, sh = 0;
    DocumentFrameSize(doc, frameW, frameH);
    if (ScaledExportSize(doc.m_nOutWidth, doc.m_nOutHeight, frameW, frameH, sw, sh)) m_rcSave = RECT{0, 0, sw - 1, sh - 1};
    m_nSaveFrame = m_aPicks.empty() ? std::max(first, 0) : m_aPicks.front().frame;
    m_nSaveLast = m_aPicks.empty() ? last : m_aPicks.back().frame;
    m_nSaveFirst = m_nSaveFrame;
    m_bWroteFrame = false;
    m_bHandOff = true;
    m_nWritten = 0;
    m_nFailedFrame = -1;
    m_bFailed = false;
    m_bOpenFailed = false;
    m_bHaveLast = false;
    m_bKeeping = false;
    m_nFramesKept = 0;
    m_bAbort = 0;
    m_nShownAt = 0;
    m_renderedAs = RenderedAs{};

    // The quality mode renders every frame into full-colour pictures (32 bits
    // a pixel) of the output's size: past the limit it is refused here.
    if (doc.QualityMode()) {
        if (Status fits = OutputPictureFits(RenderWidth(m_rcSave), RenderHeight(m_rcSave), 32, path); !fits) {
            m_status = fits;
            if (m_pProgressDlg) m_pProgressDlg->Close();
            m_pProgressDlg.reset();
            m_bFailed = true;
            return false;
        }
    }
    CSaveTarget target;
    if (held) {
        target = std::move(*held);
    } else if (Status locked = LockSaveTarget(target, path); !locked) {
        m_status = locked;
        if (m_pProgressDlg) m_pProgressDlg->Close();
        m_pProgressDlg.reset();
        return false;
    }

    // The quality mode: a clip palette is made by a first pass over the
    // frames and goes into the file's header in place of the document's.
    // The file is opened once the pass is done.
    m_pQuality.reset();
    if (doc.QualityMode()) {
        m_pQuality = std::make_unique<CQualitySave>(doc);
        const int count = FramesLeft();
        if (m_pQuality->BeginClipPass(0, count - 1)) {
            m_pPending = std::make_unique<Pending>();
            m_pPending->target = std::move(target);
            m_pPending->append = append;
            m_pPending->count = count;
            m_view.SetSaveTimer(0);
            return true;
        }
    }
    if (!OpenFile(std::move(target), append)) return false;
    m_view.SetSaveTimer(m_nThreads > 0 ? 0 : kSaveTickMs);
    return true;
}

bool CSaveLoop::OpenFile(CSaveTarget target, bool append) {
    CDocumentBase& doc = m_view.GetDocument();
    Canvas* dc = &m_view.GetCanvas();
    const Palette kept = doc.m_aPalette;
    if (m_pQuality) doc.m_aPalette = m_pQuality->HeaderPalette();
    Expected<HGIFFILE> opened = append ? AppendGifFile(doc, std::move(target), dc, m_rcSave)
                                       : CreateGifFile(doc, std::move(target), dc, m_rcSave);
    doc.m_aPalette = kept;
    m_status = opened.Error();
    if (opened) m_hSaveFile = std::move(*opened);
    if (!m_hSaveFile) {
        m_pQuality.reset();
        if (m_pProgressDlg) m_pProgressDlg->Close();
        m_pProgressDlg.reset();
        return false;
    }
    if (m_pQuality) m_pQuality->Start(*m_hSaveFile, RenderWidth(m_rcSave), RenderHeight(m_rcSave));
    return true;
}

void CSaveLoop::SetPipelineThreads(int threads) {
    m_nThreads = std::max(threads, 0);
    if (IsRunning() && !m_pPipeline) m_view.SetSaveTimer(m_nThreads > 0 || m_pPending ? 0 : kSaveTickMs);
}

void CSaveLoop::StepPass() {
    CDocumentBase& doc = m_view.GetDocument();
    Pending& p = *m_pPending;
    const int64_t until = NowMs() + kSaveSliceMs;
    // The pass renders the frames it counts on the save's workers.
    if (p.next == 0) {
        m_pQuality->SetPassThreads(std::min(m_nThreads, p.count));
        // No one watches the view (zent-export): a movie's source pictures
        // are kept for the frames' stage, which then need not decode them
        // again. The view of a watched save shows each frame as it is written.
        m_nFramesKept = 0;
        m_bKeeping = m_bUnwatched && IsMovieLike(doc.Type());
        if (m_bKeeping) m_pQuality->KeepPassPictures(m_nKeptBudget);
    }
    for (;;) {
        if (StopRequested()) {
            AbandonPass();
            return;
        }
        if (m_pProgressDlg) m_pProgressDlg->SetPassText(PassCounterText(p.next + 1, p.count));
        // A frame that cannot be loaded is left out of the count here; the
        // writing stops at it and reports it.
        const bool loaded = LoadAndDecode(m_aPicks.empty() ? m_nSaveFrame + p.next : m_aPicks[size_t(p.next)].frame);
        // What the frames' stage would load: a frame that did not load, or
        // has no export header, is loaded there again (and fails as it would
        // have), and so is every frame after it.
        m_bKeeping = m_bKeeping && loaded && doc.m_hExportFormat;
        m_pQuality->ClipPassFrame(doc, m_rcSave, p.next, m_bKeeping);
        if (p.next + 1 >= p.count) break;
        ++p.next;
        if (NowMs() >= until) {
            FollowNow();
            m_view.SetSaveTimer(0);
            return;
        }
    }
    m_pQuality->EndClipPass();
    m_nFramesKept = m_pQuality->KeptPictures();
    const std::unique_ptr<Pending> done = std::move(m_pPending);
    if (StopRequested()) {
        // Stopped while the palette was made: the lock goes with done.
        m_pQuality.reset();
        if (m_pProgressDlg) m_pProgressDlg->Close();
        m_pProgressDlg.reset();
        if (m_onFinished) m_onFinished(false);
        return;
    }
    if (!OpenFile(std::move(done->target), done->append)) {
        m_bOpenFailed = true;
        if (m_onFinished) m_onFinished(false);
        return;
    }
    m_view.SetSaveTimer(m_nThreads > 0 ? 0 : kSaveTickMs);
}

void CSaveLoop::AbandonPass() {
    m_pPending.reset();  // the lock goes; nothing was made
    m_pQuality.reset();
    if (m_pProgressDlg) m_pProgressDlg->Close();
    m_pProgressDlg.reset();
    if (m_onFinished) m_onFinished(false);
}

void CSaveLoop::StepPipeline() {
    if (!m_pPipeline) {
        auto pipeline = std::make_unique<CParallelExport>(
            *this, m_nThreads, ExportCapacityWithinBudget(m_nThreads, ExportFrameBytes(m_view)));
        if (pipeline->Workers() == 0 || !pipeline->Begin()) {
            // No thread could be started: one frame per tick, as without threads.
            m_nThreads = 0;
            m_view.SetSaveTimer(kSaveTickMs);
            return;
        }
        m_pPipeline = std::move(pipeline);
    }
    if (m_pPipeline->Step(std::chrono::steady_clock::now() + std::chrono::milliseconds(kSaveSliceMs))) {
        FollowNow();
        m_view.SetSaveTimer(0);
        return;
    }
    // Writes the frames in flight and finishes the file; the pipeline goes
    // once it has returned.
    const std::unique_ptr<CParallelExport> pipeline = std::move(m_pPipeline);
    pipeline->End();
}

void CSaveLoop::FollowNow() {
    const int64_t now = NowMs();
    if (m_nShownAt != 0 && now - m_nShownAt < kFollowMs) return;
    m_nShownAt = now;
    m_view.FollowSavedFrame();
    m_view.ShowSavedFrame();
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

std::vector<FramePick> CSaveLoop::TimedPicks(int first, int last) const {
    const CDocumentBase& doc = m_view.GetDocument();
    const bool realTimes = doc.QualityMode() && IsMovieLike(doc.Type()) && doc.m_nDelay == doc.m_nPlayInterval;
    if (!doc.TimedFrames() && !realTimes) return {};
    FrameTimes times{[&doc](int n) { return doc.FrameTicks(n); }, doc.TicksPerSecond()};
    return PickFrames(times, first, last, doc.m_nFromMs, doc.m_nToMs, doc.m_nFpsMilli);
}

void CSaveLoop::OnSaveTimer() {
    m_view.KillSaveTimer();
    if (!IsRunning()) return;
    if (m_pPending) {
        StepPass();
        return;
    }
    if (m_nThreads > 0 || m_pPipeline) {
        StepPipeline();
        return;
    }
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
    const bool before = FrameBefore(frame, m_prev);
    // A movie frame whose picture is the one just rendered (an index that
    // lists one sample for several frames) gets the same bytes again.
    const uint64_t picture = m_pQuality || !frame.bits ? 0 : m_view.GetDocument().SourceFrameId();
    const RenderedAs as{picture, frame.width, frame.height, frame.left, frame.top, frame.delayCs};
    if (picture == 0 || !m_result.ok || !(as == m_renderedAs))
        RenderFrame(settings, m_pQuality.get(), frame, before ? &m_prev.frame : nullptr, *m_pScratch, m_result);
    m_renderedAs = m_result.ok ? as : RenderedAs{};
    m_view.ShowSavedFrame();
    if (!PutFrame(settings, m_result) || !NextFrame()) {
        Finish();
        return;
    }
    m_view.SetSaveTimer(kSaveTickMs);
}

bool CSaveLoop::StopRequested() const {
    // A cancelled save (zent-export's signals) stops here too, also during
    // the pass, where nothing is written that could fail.
    return m_bAbort || SaveCancelSignal() != 0 || (m_pProgressDlg && m_pProgressDlg->AbortRequested());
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
    // Frames chosen by time skip some: the decoder goes on from the last one
    // when no key frame lies between.
    const bool loaded = doc.m_nCurFrame == m_nLastLoaded && m_nLastLoaded >= 0;
    const bool follows = loaded && m_nLastLoaded == n - 1;
    const int decoded = loaded && m_nLastLoaded < n ? m_nLastLoaded : -1;
    m_nLastLoaded = -1;
    if ((!follows && !doc.DecodeUpTo(n, decoded)) || !doc.LoadFrame(n, SeekMode::Exact)) return false;
    m_nLastLoaded = doc.m_nCurFrame;
    return true;
}

bool CSaveLoop::LoadAndDecode(int n) {
    if (DrawDibIsBehind(m_view.GetDocument().m_hDrawDib) && !CatchUpDecoder(n)) return false;
    if (!LoadOnly(n)) return false;
    m_view.GetDocument().DecodeFrame();
    return true;
}

bool CSaveLoop::CatchUpDecoder(int n) {
    CDocumentBase& doc = m_view.GetDocument();
    m_nLastLoaded = -1;
    const bool ok = DrawDibCatchUp(doc.m_hDrawDib, n, [&doc](int32_t i) {
        if (!doc.LoadFrame(i, SeekMode::Exact)) return false;
        doc.DecodeFrame();
        return true;
    });
    if (ok) m_nLastLoaded = doc.m_nCurFrame;
    return ok;
}

bool CSaveLoop::HandOffSample(SaveFrameHandoff& handoff) {
    const CDocumentBase& doc = m_view.GetDocument();
    if (!doc.m_hFormat || doc.m_hFrameBits.empty()) return false;
    const FormatBlock fmt = doc.LoadedSampleFormat();
    if (fmt.hdr.biSizeImage == 0 || !DrawDibSamplesDecodeAnywhere(doc.m_hDrawDib, &fmt)) return false;
    const uint8_t* bits = doc.m_hFrameBits.data();
    JpegSampleInfo info;
    if (IsMotionJpeg(fmt.hdr)) {
        info = InspectJpegSample(bits, fmt.hdr.biSizeImage, fmt.hdr.biWidth, doc.FrameHeight());
    } else {
        // An intra-only codec's key sample leaves nothing the decoder uses later.
        info.standsAlone = SampleStandsAlone(fmt.hdr, bits, fmt.hdr.biSizeImage, !(doc.m_dwDrawFlags & DDF_NOTKEYFRAME));
        info.tables = (1u << kJpegTableCount) - 1;
    }
    if (!info.standsAlone) return false;
    handoff.sample.assign(bits, bits + fmt.hdr.biSizeImage);
    handoff.sampleFormat = fmt;
    handoff.sampleFlags = doc.m_dwDrawFlags;
    // DrawDib's picture is still the one before the first sample it misses.
    handoff.first = DrawDibMissSample(doc.m_hDrawDib, m_nSaveFrame, info.tables);
    if (handoff.first) DrawDibShareDecoded(doc.m_hDrawDib, handoff.previous);
    return true;
}

bool CSaveLoop::HandOffVideoPicture(SaveFrameHandoff& handoff, SaveFrameSource& frame) {
    auto* video = dynamic_cast<CVideoDoc*>(&m_view.GetDocument());
    if (!video || !video->ConvertsLater()) return false;
    // A frame without a picture of its own shows the last one, as the
    // document's picture would.
    if (video->SharePicture(handoff.video)) m_lastVideo = handoff.video;
    else if (m_lastVideo.frame) handoff.video = m_lastVideo;
    else return false;
    video->GetSourceFrame(frame.src);  // its header; the bytes are the worker's
    return true;
}

void CSaveLoop::PlaceFrame(SaveFrameSource& frame, int ordinal) const {
    frame.width = RenderWidth(m_rcSave);
    frame.height = RenderHeight(m_rcSave);
    frame.left = frame.top = 0;
    frame.delayCs = m_aPicks.empty() ? -1 : m_aPicks[size_t(ordinal)].delayCs;
    frame.ordinal = ordinal;
    frame.lasting = false;
    frame.gifImage.reset();
}

bool CSaveLoop::TakeKeptFrame(SaveFrameSource& frame) {
    const int ordinal = m_aPicks.empty() ? m_nSaveFrame - m_nSaveFirst : int(m_nPick);
    if (!m_pQuality || ordinal >= m_nFramesKept) return false;
    PlaceFrame(frame, ordinal);
    frame.bits = m_pQuality->KeptPicture(ordinal, frame.src);
    frame.lasting = true;
    return frame.bits != nullptr;
}

bool CSaveLoop::LoadSaveFrame(SaveFrameSource& frame, SaveFrameHandoff* handoff) {
    // A frame the pass kept is not loaded again.
    if (TakeKeptFrame(frame)) return true;
    CDocumentBase& doc = m_view.GetDocument();
    // An unwatched plain save converts a libavformat movie's pictures on the
    // workers: the document only decodes them.
    if (auto* video = dynamic_cast<CVideoDoc*>(&doc))
        video->ConvertLater(handoff && m_bUnwatched && !m_pQuality && doc.m_hExportFormat);
    // A plain save's Motion JPEG samples, and an intra-only codec's, may go
    // to the caller's threads undecoded, as long as each one decodes alike
    // on any decoder; the first that does not, and every frame after it,
    // goes through DrawDib.
    const bool mayHandOff = handoff && m_bHandOff && !m_pQuality && IsMovieLike(doc.Type()) && doc.m_hExportFormat &&
                            doc.m_hFormat && SamplesMayStandAlone(doc.m_hFormat->hdr);
    bool handedOff = false;
    bool ok;
    if (mayHandOff) {
        // Loaded first: whether its sample stands alone decides where it is decoded.
        ok = LoadOnly(m_nSaveFrame);
        if (ok) handedOff = HandOffSample(*handoff);
        if (ok && !handedOff) {
            m_bHandOff = false;
            if (DrawDibIsBehind(doc.m_hDrawDib)) ok = CatchUpDecoder(m_nSaveFrame) && LoadOnly(m_nSaveFrame);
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

    PlaceFrame(frame, m_aPicks.empty() ? m_nSaveFrame - m_nSaveFirst : int(m_nPick));
    // Without an export header (no render was prepared) there is nothing to render.
    frame.bits = nullptr;
    if (!doc.m_hExportFormat || handedOff) return true;
    if (const auto* g = dynamic_cast<const CGifDoc*>(&doc)) {
        // Each frame keeps its own delay while the delay setting is the file's.
        if (frame.delayCs < 0 && g->DelayIsTheFiles(doc)) frame.delayCs = g->CurrentImage().delay;
        if (FramesAsTheFile()) {
            frame.gifImage = std::make_shared<const GifSourceImage>(g->CurrentImage());
            return true;
        }
    }
    if (handoff && IsMovieLike(doc.Type()) && DrawDibShareDecoded(doc.m_hDrawDib, handoff->picture)) return true;
    if (handoff && HandOffVideoPicture(*handoff, frame)) return true;
    frame.bits = UsableSourceFrame(doc, frame.src);
    if (!frame.bits && IsMovieLike(doc.Type())) {
        // No sample up to this frame decoded: the frame fails, it is never left out.
        FailFrame(m_nSaveFrame);
        return false;
    }
    ExactSourceSize(frame);
    return true;
}

SaveFrameSource CSaveLoop::DecodedFrameSource(int n) const {
    SaveFrameSource frame;
    PlaceFrame(frame, n - m_nSaveFirst);
    return frame;
}

void SaveFrameCopy::TakeHandoff(const SaveFrameSource& from, SaveFrameHandoff&& handoff) {
    frame = from;
    frame.bits = nullptr;
    bits.clear();
    picture = std::move(handoff.picture);
    video = std::move(handoff.video);
    sample = std::move(handoff.sample);
    sampleFormat = handoff.sampleFormat;
    sampleFlags = handoff.sampleFlags;
}

bool SaveFrameCopy::MakeSource(SaveRenderScratch& scratch, CVideoPicture* decoded) {
    if (!sample.empty()) {
        // Decoded as DrawDib decodes it; a sample it rejects keeps no picture
        // here. One thread: the workers are the decoder's threads.
        scratch.decoder.LimitThreads(1);
        const bool ok = scratch.decoder.Prepare(sampleFormat) &&
                        scratch.decoder.Decode(sampleFormat, sample.data(), sample.size(),
                                               !(sampleFlags & DDF_NOTKEYFRAME), scratch.decoded);
        sample.clear();
        if (!ok) return false;
        picture = std::move(scratch.decoded);
        if (decoded) picture.ShareInto(*decoded);
    }
    if (video.frame) {
        // What the document's own conversion gives, into a buffer like its
        // own (zeroed when made: the rows' padding is never written).
        const size_t size = size_t(frame.src.hdr.biSizeImage) + kVideoFrameSlack;
        if (scratch.videoBits.size() != size) scratch.videoBits.assign(size, 0);
        const bool ok = scratch.videoConverter.Convert(*video.frame, video.rotation, video.width, video.height,
                                                       scratch.videoBits.data());
        video.frame.reset();
        if (!ok) throw std::bad_alloc();  // the scaler could not be made: memory
        frame.bits = UsableSourcePicture(frame.src, scratch.videoBits.data());
        frame.lasting = false;
        ExactSourceSize(frame);
        return true;
    }
    if (picture.IsNull()) return true;
    // What DrawDibGetBuffer and LoadSaveFrame give for the same picture.
    const uint8_t* b = scratch.converter.Convert(picture, scratch.source) ? PictureBuffer(scratch.source, &frame.src)
                                                                            : nullptr;
    frame.bits = UsableSourcePicture(frame.src, b);
    frame.lasting = false;
    ExactSourceSize(frame);
    picture.Reset();  // the decoder's buffer goes back at once
    return true;
}

void SaveFrameCopy::Take(const SaveFrameSource& from) {
    picture.Reset();
    video.frame.reset();
    sample.clear();
    frame = from;
    if (from.bits && !from.lasting) {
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
    if (const auto* g = dynamic_cast<const CGifDoc*>(&doc)) {
        s.framesAsTheFile = FramesAsTheFile();
        // Whole composed frames are drawn opaque: the file's transparency
        // and disposal belonged to its images, not to the screens they made.
        if (!s.framesAsTheFile && g->FlagsAreTheFiles(doc)) s.settings.m_nGifFlags = 0;
    }
    return s;
}

bool CSaveLoop::FramesAsTheFile() const {
    const auto* g = dynamic_cast<const CGifDoc*>(&m_view.GetDocument());
    return g && !m_pQuality && !(g->m_dwEffectFlags & kEffectMask) && g->SettingsAreTheFiles(*g) &&
           RenderWidth(m_rcSave) == g->m_nScreenWidth && RenderHeight(m_rcSave) == g->m_nScreenHeight;
}

bool CSaveLoop::FrameBefore(const SaveFrameSource& frame, SaveFrameCopy& before) {
    if (!m_pQuality) return false;
    const SaveFrameSource& p = m_lastFrame.frame;
    const bool samePlace = m_bHaveLast && p.bits && p.width == frame.width && p.height == frame.height &&
                           p.left == frame.left && p.top == frame.top;
    if (samePlace) std::swap(before, m_lastFrame);
    m_lastFrame.Take(frame);
    m_bHaveLast = true;
    return samePlace;
}

void CSaveLoop::RenderFrame(const SaveRenderSettings& s, const CQualitySave* quality, const SaveFrameSource& frame,
                            const SaveFrameSource* prev, SaveRenderScratch& scratch, SaveFrameResult& out) {
    out.ok = false;
    out.bytes.clear();
    out.srcHdr = frame.src.hdr;
    out.left = frame.left;
    out.top = frame.top;
    out.delayCs = frame.delayCs;
    if (frame.gifImage) {
        const GifSourceImage& g = *frame.gifImage;
        GifFrameValues v;
        v.left = g.left;
        v.top = g.top;
        v.disposal = uint8_t((g.packed >> 2) & 7);
        v.userInput = (g.packed & 2) != 0;
        v.transparent = (g.packed & 1) != 0;
        v.transparentIndex = g.transparent;
        v.delay = frame.delayCs >= 0 ? uint16_t(std::min(frame.delayCs, 65535)) : GifDelayField(s.settings.m_nDelay);
        // Appended to a file with another global table, every frame carries its colours.
        if (g.localTable || s.localPalette) {
            v.localTable = g.colors.data();
            v.localEntries = g.entries;
        }
        BuildGifImage(v, g.indices.data(), g.width, g.height, g.width, scratch.encoder, out.bytes);
        out.ok = true;
        return;
    }
    if (!frame.bits) {
        if (quality) quality->NoPicture(frame.ordinal);  // nothing of it for the frames after it to wait for
        return;
    }
    if (quality) {
        // Reduced here; the bytes are made in frame order when it is written.
        out.ok = quality->Reduce(s.effectFlags, s.glassSize, frame.src, frame.bits, prev ? &prev->src : nullptr,
                                 prev ? prev->bits : nullptr, frame.width, frame.height, frame.ordinal,
                                 scratch.quality, out.reduced);
        return;
    }
    out.ok = RenderExportPicture(s.settings, s.effectFlags, s.glassSize, frame.src, frame.bits, frame.width,
                                 frame.height, scratch.ex, scratch.pic);
    if (!out.ok) return;
    if (frame.delayCs < 0) {
        BuildGifFrame(s.settings, s.localPalette, frame.left, frame.top, scratch.ex, scratch.pic, scratch.encoder,
                      out.bytes);
        return;
    }
    ExportSettings own = s.settings;
    own.m_nDelay = frame.delayCs * 10;
    BuildGifFrame(own, s.localPalette, frame.left, frame.top, scratch.ex, scratch.pic, scratch.encoder, out.bytes);
}

bool CSaveLoop::PutFrame(const SaveRenderSettings& s, SaveFrameResult& frame) {
    bool merge = false;
    if (m_pQuality) {
        // The ordered stage: indices kept from the frame before, then the
        // bytes; a frame that changes nothing lengthens the one before.
        if (frame.ok) {
            // With the save's workers, the frames' LZW coding runs on threads
            // of its own behind this stage; a frame queued there is written
            // once it is encoded, in order.
            if (m_nThreads > 0) {
                m_pQuality->SetEncodeThreads(kQualityEncodeThreads);
                m_pQuality->SetOrderedThreads(QualityBandThreads());
            }
            if (m_pQuality->EncodeQueueFull() && !WriteEncoded(true)) return false;
            ExportSettings own = s.settings;
            if (frame.delayCs >= 0) own.m_nDelay = frame.delayCs * 10;
            const CQualitySave::Emitted emitted = m_pQuality->Emit(frame.reduced, own, s.localPalette, s.effectFlags,
                                                                   frame.srcHdr, frame.left, frame.top, m_encoder,
                                                                   frame.bytes);
            if (emitted == CQualitySave::Emitted::Queued) return WriteEncoded(false);
            merge = emitted == CQualitySave::Emitted::Nothing && (m_bWroteFrame || m_pQuality->Encoding());
            if (merge) {
                const int32_t cs = frame.delayCs >= 0 ? frame.delayCs : s.settings.m_nDelay / 10;
                if (!m_pQuality->Encoding()) return LengthenLastFrame(cs);
                m_pQuality->LengthenQueued(cs);
                return true;
            }
        } else {
            m_pQuality->Skip();
        }
    }
    if (!frame.ok) return true;  // nothing to show: the frame is left out
    return WriteFrame(frame.bytes);
}

bool CSaveLoop::WriteFrame(const std::vector<uint8_t>& bytes) {
    const uint64_t start = m_hSaveFile->m_nFrameEnd;
    if (!PutGifFrame(*m_hSaveFile, bytes)) {
        m_status = m_hSaveFile->Error();
        m_bFailed = true;  // the file keeps the complete frames before this one
        return false;
    }
    m_nLastFrameStart = start;
    m_bWroteFrame = true;
    ++m_nWritten;
    return true;
}

bool CSaveLoop::WriteEncoded(bool wait) {
    int32_t addCs = 0;
    std::exception_ptr error;
    while (m_pQuality && m_pQuality->TakeEncoded(wait, m_encoded, addCs, error)) {
        if (error) {
            FailRender(m_nSaveFrame, error);
            return false;
        }
        if (!WriteFrame(m_encoded) || (addCs > 0 && !LengthenLastFrame(addCs))) return false;
        wait = false;
    }
    return true;
}

bool CSaveLoop::LengthenLastFrame(int32_t cs) {
    // The frame's graphic control extension leads its bytes: 21 F9 04, the
    // packed byte, then the delay (little-endian).
    CGifFile& gif = *m_hSaveFile;
    uint8_t gce[6];
    if (gif.m_bFailed || gif.m_file.ReadAt(m_nLastFrameStart, gce, sizeof gce) != sizeof gce || gce[0] != 0x21 ||
        gce[1] != 0xF9)
        return true;  // nothing to lengthen: the frame's time is lost, the file stays whole
    const uint32_t delay = std::min<uint32_t>(uint32_t(gce[4] | gce[5] << 8) + uint32_t(std::max(cs, 0)), 65535);
    const uint8_t field[2] = {uint8_t(delay), uint8_t(delay >> 8)};
    gif.m_file.Seek(m_nLastFrameStart + 4);
    if (!gif.m_file.Write(field, sizeof field)) {
        gif.m_bFailed = m_bFailed = true;
        return false;
    }
    return true;
}

void CSaveLoop::FailFrame(int frame) {
    m_nFailedFrame = frame;
    m_bFailed = true;
    if (m_pQuality) m_pQuality->Abandon();
}

void CSaveLoop::FailRender(int frame, const std::exception_ptr& error) {
    m_bFailed = true;
    if (m_pQuality) m_pQuality->Abandon();
    if (!m_hSaveFile) return;
    m_hSaveFile->m_bFailed = true;
    const std::string which = "frame " + std::to_string(frame + 1);
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        m_status = Status::Failure("not enough memory to render " + which, ENOMEM, m_hSaveFile->m_file.TargetPath());
    } catch (const std::exception& e) {
        m_status = Status::Failure(which + " could not be rendered: " + e.what(), 0, m_hSaveFile->m_file.TargetPath());
    } catch (...) {
        m_status = Status::Failure(which + " could not be rendered", 0, m_hSaveFile->m_file.TargetPath());
    }
}

bool CSaveLoop::NextFrame() {
    if (!m_aPicks.empty()) {
        if (m_nPick + 1 >= m_aPicks.size()) return false;
        m_nSaveFrame = m_aPicks[++m_nPick].frame;
        return true;
    }
    if (m_nSaveFrame >= m_nSaveLast) return false;
    ++m_nSaveFrame;
    return true;
}

int CSaveLoop::FramesLeft() const {
    if (!m_aPicks.empty()) return int(m_aPicks.size() - m_nPick);
    return m_nSaveLast - m_nSaveFrame + 1;
}

void CSaveLoop::Finish() {
    m_view.KillSaveTimer();
    // The frames still being encoded go in, unless the file has failed (a
    // write, a render): a frame that could not be loaded keeps the ones
    // before it.
    while (m_pQuality && m_hSaveFile && !m_hSaveFile->m_bFailed && m_pQuality->Encoding() && WriteEncoded(true)) {
    }
    // A libavformat movie's picture is the current frame's again.
    if (auto* video = dynamic_cast<CVideoDoc*>(&m_view.GetDocument())) video->ConvertLater(false);
    m_lastVideo = VideoFramePicture();
    // DrawDib's picture is the document's frame again.
    HDRAWDIB drawDib = m_view.GetDocument().m_hDrawDib;
    if (DrawDibIsBehind(drawDib)) {
        if (m_nLastLoaded >= 0) (void)CatchUpDecoder(m_nLastLoaded + 1);
        else DrawDibCatchUp(drawDib, 0, nullptr);
    }
    const Status finished = FinishGifFile(m_view.GetDocument(), std::move(m_hSaveFile));
    if (!finished && m_status.Ok()) m_status = finished;
    m_hSaveFile.reset();
    m_bFailed = m_bFailed || !finished;
    if (m_pProgressDlg) m_pProgressDlg->Close();
    m_pProgressDlg.reset();
    if (!m_bFailed && m_onCommitted) m_onCommitted();
    m_pQuality.reset();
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
