#include "export/parallelexport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>

namespace zent {

namespace {

constexpr int kMaxThreads = 64;
// Up to this many workers, the calling thread renders frames while it waits.
constexpr int kMaxHelpedWorkers = 2;

}  // namespace

int ExportThreadCount() {
    if (const char* env = std::getenv("ZENT_EXPORT_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 0) return int(std::min<long>(n, kMaxThreads));
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(int(hw), 1, kMaxThreads);
}

// One frame in flight. The calling thread fills the first part before it
// submits the frame and reads the result once the pool gives it back.
struct CParallelExport::Frame {
    int number = 0;  // the document's frame, from 0
    SaveFrameCopy source;
    // A Motion JPEG sample handed over undecoded: the worker's picture of it,
    // or that it did not decode (the writer then renders the picture before
    // it); and for the first such sample, DrawDib's picture before it.
    CVideoPicture decoded;
    bool undecoded = false;
    bool first = false;
    CVideoPicture previous;
    // The quality mode: the frame loaded before this one, when it had a
    // picture at the same place (its source copy).
    SaveFrameCopy prev;
    bool hasPrev = false;

    SaveFrameResult result;
};

CParallelExport::CParallelExport(CSaveLoop& loop, int threads, int capacity) : m_loop(loop) {
    threads = std::max(threads, 1);
    capacity = std::max(capacity, threads + 2);
    m_scratch.resize(size_t(threads) + 1);
    m_pool = std::make_unique<COrderedPool<Frame>>(threads, capacity,
                                                   [this](Frame& f, int worker) { Process(f, worker); });
    // A system out of threads gets fewer workers (none: the caller ticks the loop instead).
}

CParallelExport::~CParallelExport() { m_pool.reset(); }

int CParallelExport::PeakInFlight() const { return m_pool->Peak(); }
int CParallelExport::Capacity() const { return m_pool->Capacity(); }
int CParallelExport::Workers() const { return m_pool->Workers(); }

SaveRenderScratch& CParallelExport::Scratch(int worker) {
    std::unique_ptr<SaveRenderScratch>& s = m_scratch[size_t(worker)];
    if (!s) s = std::make_unique<SaveRenderScratch>();
    return *s;
}

void CParallelExport::Process(Frame& f, int worker) {
    // Each worker renders into its own pictures with its own encoder. A
    // sample is decoded and a decoder's picture converted here, off the
    // loading thread.
    SaveRenderScratch& scratch = Scratch(worker);
    f.undecoded = !f.source.MakeSource(scratch, &f.decoded);
    CSaveLoop::RenderFrame(m_settings, m_loop.Quality(), f.source.frame, f.hasPrev ? &f.prev.frame : nullptr,
                           scratch, f.result);
}

void CParallelExport::Submit(const SaveFrameSource& frame, SaveFrameHandoff&& handoff) {
    Frame& f = m_pool->Next();
    f.number = m_loop.m_nSaveFrame;
    const bool handedOver = !handoff.picture.IsNull() || !handoff.sample.empty() || handoff.video.frame;
    f.first = handoff.first;
    f.previous = std::move(handoff.previous);
    if (handedOver)
        f.source.TakeHandoff(frame, std::move(handoff));
    else
        f.source.Take(frame);
    f.decoded.Reset();
    f.undecoded = false;
    f.hasPrev = m_loop.FrameBefore(frame, f.prev);
    m_pool->Submit();
}

bool CParallelExport::WriteOldest() {
    // With one or two workers this thread spends most of its time waiting
    // and renders queued frames meanwhile; with more it has to stay free to
    // keep them fed (a frame it renders holds the loading up that long).
    const std::exception_ptr error = m_pool->WaitOldest(Workers() <= kMaxHelpedWorkers);
    Frame& f = m_pool->Oldest();
    bool ok;
    if (error) {
        m_loop.FailRender(f.number, error);
        ok = false;
    } else {
        // The last picture a handed-over sample gave, in frame order.
        if (f.first) m_lastDecoded = std::move(f.previous);
        if (f.undecoded && m_lastDecoded.IsNull()) {
            // Nothing decoded up to this frame: it has no picture to show.
            m_loop.FailFrame(f.number);
            ok = false;
        } else {
            if (f.undecoded)
                RenderLastDecoded(f);
            else if (!f.decoded.IsNull())
                m_lastDecoded = std::move(f.decoded);
            ok = m_loop.PutFrame(m_settings, f.result);
        }
    }
    m_pool->PopOldest();
    return ok;
}

void CParallelExport::RenderLastDecoded(Frame& f) {
    // As DrawDib keeps its picture when a sample does not decode.
    SaveFrameCopy copy;
    copy.frame = f.source.frame;
    copy.frame.bits = nullptr;
    m_lastDecoded.ShareInto(copy.picture);
    SaveRenderScratch& scratch = Scratch(Workers());
    copy.MakeSource(scratch);
    CSaveLoop::RenderFrame(m_settings, m_loop.Quality(), copy.frame, nullptr, scratch, f.result);
}

void CParallelExport::Run() {
    // A clip palette's pass under way is made first (its ticks open the file).
    while (m_loop.InPass()) m_loop.OnSaveTimer();
    if (!Begin()) return;  // no workers: the caller ticks the loop
    while (Step(std::chrono::steady_clock::time_point::max())) {
    }
    End();
}

bool CParallelExport::Begin() {
    if (!m_loop.IsRunning() || m_loop.InPass() || Workers() == 0) return false;
    // What the frames are rendered with; nothing changes it during the save.
    m_settings = m_loop.RenderSettings();
    m_bOk = true;
    m_bLoaded = false;
    return true;
}

bool CParallelExport::Step(std::chrono::steady_clock::time_point until) {
    CSaveLoop& loop = m_loop;
    bool& ok = m_bOk;
    // A slice with an end does not wait for a worker once it has passed it:
    // it returns, and the next slice waits on.
    const bool timed = until != std::chrono::steady_clock::time_point::max();
    auto late = [&] { return timed && std::chrono::steady_clock::now() >= until; };
    try {
        while (!m_bLoaded) {
            if (loop.StopRequested()) return false;
            if (m_pool->Full() && !m_pool->OldestDone() && late()) return true;
            loop.ShowCounter();
            if (m_pool->Full() && !(ok = WriteOldest())) return false;
            SaveFrameSource frame;
            // A movie or AVI frame goes to the workers as the decoder's picture,
            // unconverted, or as a Motion JPEG sample, undecoded, except in the
            // quality mode, which compares every frame with the source picture
            // before it here.
            SaveFrameHandoff handoff;
            // A frame that cannot be loaded ends the save; the frames before it
            // still go into the file.
            if (!loop.LoadSaveFrame(frame, loop.Quality() ? nullptr : &handoff)) return false;
            Submit(frame, std::move(handoff));
            // Whatever is ready goes out now, without waiting.
            while (ok && m_pool->OldestDone()) ok = WriteOldest();
            if (!ok) return false;
            if (!loop.NextFrame()) m_bLoaded = true;
            else if (late()) return true;
        }
        // Every frame is loaded: the ones in flight go out, slice by slice.
        while (ok && !m_pool->Empty()) {
            if (!m_pool->OldestDone() && late()) return true;
            ok = WriteOldest();
        }
        return false;
    } catch (...) {
        // This thread ran out of memory (or the like) loading or writing.
        loop.FailRender(loop.m_nSaveFrame, std::current_exception());
        ok = false;
        return false;
    }
}

void CParallelExport::End() {
    try {
        while (m_bOk && !m_pool->Empty()) m_bOk = WriteOldest();
    } catch (...) {
        m_loop.FailRender(m_loop.m_nSaveFrame, std::current_exception());
        m_bOk = false;
    }
    // After a failure the rest is dropped: the save is abandoned.
    m_pool->Cancel();
    m_loop.Finish();
}

int ExportThreadsWithinBudget(int threads, uint64_t frameBytes) {
    if (threads <= 0) return 0;
    if (frameBytes == 0) return threads;
    const uint64_t frames = (kExportInFlightBudget + frameBytes) / frameBytes;  // threads + 2 of them
    return frames < 3 ? 0 : int(std::min<uint64_t>(uint64_t(threads), frames - 2));
}

int ExportCapacityWithinBudget(int threads, uint64_t frameBytes) {
    threads = std::max(threads, 1);
    const uint64_t most = uint64_t(kExportDepthPerWorker) * uint64_t(threads) + 2;
    const uint64_t fit = frameBytes == 0 ? most : (kExportInFlightBudget + frameBytes) / frameBytes;
    return int(std::max<uint64_t>(std::min(fit, most), uint64_t(threads) + 2));
}

uint64_t ExportFrameBytes(ISaveView& view) {
    const CDocumentBase& doc = view.GetDocument();
    const CSaveLoop* loop = view.GetSaveLoop();
    const RECT rc = loop && loop->IsRunning() ? loop->SaveRect() : view.GetClientRect();
    const int64_t tw = int64_t(rc.right) - rc.left + 1, th = int64_t(rc.bottom) - rc.top + 1;
    int64_t fw = 0, fh = 0;
    if (doc.m_hFormat) fw = doc.m_hFormat->hdr.biWidth, fh = doc.m_hFormat->hdr.biHeight;
    FormatBlock fmt;
    if (DrawDibGetBuffer(doc.m_hDrawDib, &fmt)) fw = std::max<int64_t>(fw, fmt.hdr.biWidth), fh = std::max<int64_t>(fh, fmt.hdr.biHeight);
    // The quality mode keeps the source of the frame and of the frame
    // before, the reduction (two bytes a pixel and the frame's colours) and
    // a worker's three full-colour pictures.
    if (doc.QualityMode()) return 2 * DibImageSize(32, fw, fh) + 4 * DibImageSize(32, tw, th);
    // A plain save's frame holds its source picture as the render takes it
    // (a movie frame's 24-bit bitmap; a GIF or bitmap document's own frame),
    // a movie frame also the decoder's picture it is converted from (handed
    // over, or decoded from the sample by the worker; DrawDib's last one
    // tells its size, at most 3 bytes a pixel for the decoders DrawDib uses,
    // 6 for a libavformat movie's deep pictures), then the 8-bit render and
    // its encoded bytes, at most about as many.
    uint64_t source = DibImageSize(32, fw, fh), decoded = 0;
    if (IsMovieLike(doc.Type())) {
        source = DibImageSize(24, fw, fh);
        CVideoPicture last;
        decoded = doc.SeeksExactly() ? 2 * source : DrawDibShareDecoded(doc.m_hDrawDib, last) ? last.Bytes() : source;
    }
    return source + decoded + 2 * DibImageSize(8, tw, th);
}

int SaveThreadsFor(ISaveView& view, int threads) {
    const CSaveLoop* loop = view.GetSaveLoop();
    if (!loop) return 0;
    // Large frames get fewer workers, down to none: the bytes in flight stay
    // within the budget (the file is the same either way).
    return ExportThreadsWithinBudget(std::min(threads, loop->FramesLeft()), ExportFrameBytes(view));
}

int SaveThreadsFor(ISaveView& view) { return SaveThreadsFor(view, ExportThreadCount()); }

void RunSaveLoop(ISaveView& view) { RunSaveLoop(view, ExportThreadCount()); }

void RunSaveLoop(ISaveView& view, int threads) {
    CSaveLoop* loop = view.GetSaveLoop();
    if (!loop) return;
    // The program's ticks, one after the other: the clip palette's pass,
    // then the frames through the pipeline.
    loop->SetPipelineThreads(SaveThreadsFor(view, threads));
    // Nothing else runs until the save has ended: no one sees the view.
    loop->SetUnwatched(true);
    while (SaveLoopRunning(view)) loop->OnSaveTimer();
}

}  // namespace zent
