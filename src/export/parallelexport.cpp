#include "export/parallelexport.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace zent {

namespace {

constexpr int kMaxThreads = 8;
// Up to this many workers, the calling thread renders frames while it waits.
constexpr int kMaxHelpedWorkers = 2;

}  // namespace

int ExportThreadCount() {
    if (const char* env = std::getenv("ZENT_EXPORT_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 0) return int(std::min<long>(n, 64));
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(int(hw), 1, kMaxThreads);
}

// One frame in flight. The calling thread fills the first part and reads the
// result once a worker has set done (both under m_mutex); between the two
// only that worker touches it.
struct CParallelExport::Slot {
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

    bool done = false;
    SaveFrameResult result;
};

CParallelExport::CParallelExport(CSaveLoop& loop, int threads) : m_loop(loop) {
    threads = std::max(threads, 1);
    for (int i = 0; i < threads + 2; ++i) m_slots.push_back(std::make_unique<Slot>());
    // A system out of threads gets fewer workers (none: the caller ticks the loop instead).
    try {
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Worker(); });
    } catch (const std::system_error&) {
    }
}

CParallelExport::~CParallelExport() {
    Drain(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void CParallelExport::Worker() {
    // Each worker renders into its own pictures with its own encoder.
    auto scratch = std::make_unique<SaveRenderScratch>();
    for (;;) {
        Slot* s;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            if (m_queue.empty()) return;
            s = m_queue.front();
            m_queue.pop_front();
        }
        Process(*s, *scratch);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            s->done = true;
        }
        m_done.notify_all();
    }
}

void CParallelExport::Process(Slot& s, SaveRenderScratch& scratch) {
    // A sample is decoded and a decoder's picture converted here, off the loading thread.
    s.undecoded = !s.source.MakeSource(scratch, &s.decoded);
    CSaveLoop::RenderFrame(m_settings, m_loop.Quality(), s.source.frame, s.hasPrev ? &s.prev.frame : nullptr,
                           scratch, s.result);
}

void CParallelExport::WaitFor(Slot& s) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With one or two workers this thread spends most of its time waiting
    // and renders queued frames meanwhile; with more it has to stay free to
    // keep them fed (a frame it renders holds the loading up that long).
    const bool help = Workers() <= kMaxHelpedWorkers;
    while (!s.done) {
        if (m_queue.empty() || !help) {
            m_done.wait(lock);
            continue;
        }
        // Rather than wait, this thread renders a frame no worker has taken yet.
        Slot* q = m_queue.front();
        m_queue.pop_front();
        lock.unlock();
        Process(*q, Scratch());
        lock.lock();
        q->done = true;
    }
}

void CParallelExport::Submit(Slot& slot, const SaveFrameSource& frame, SaveFrameHandoff&& handoff) {
    if (!handoff.picture.IsNull() || !handoff.sample.empty())
        slot.source.TakeHandoff(frame, std::move(handoff));
    else
        slot.source.Take(frame);
    slot.decoded.Reset();
    slot.undecoded = false;
    slot.first = handoff.first;
    slot.previous = std::move(handoff.previous);
    slot.hasPrev = m_loop.FrameBefore(frame, slot.prev);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.done = false;
        m_queue.push_back(&slot);
    }
    m_work.notify_one();
    ++m_nInFlight;
    m_nPeak = std::max(m_nPeak, int(m_nInFlight));
}

bool CParallelExport::WriteOldest() {
    Slot& s = *m_slots[m_nOldest];
    WaitFor(s);
    m_nOldest = (m_nOldest + 1) % m_slots.size();
    --m_nInFlight;
    // The last picture a handed-over sample gave, in frame order.
    if (s.first) m_lastDecoded = std::move(s.previous);
    if (s.undecoded)
        RenderLastDecoded(s);
    else if (!s.decoded.IsNull())
        m_lastDecoded = std::move(s.decoded);
    return m_loop.PutFrame(m_settings, s.result);
}

void CParallelExport::RenderLastDecoded(Slot& s) {
    // As DrawDib keeps its picture when a sample does not decode.
    SaveFrameCopy copy;
    copy.frame = s.source.frame;
    copy.frame.bits = nullptr;
    m_lastDecoded.ShareInto(copy.picture);
    copy.MakeSource(Scratch());
    CSaveLoop::RenderFrame(m_settings, m_loop.Quality(), copy.frame, nullptr, Scratch(), s.result);
}

SaveRenderScratch& CParallelExport::Scratch() {
    if (!m_pScratch) m_pScratch = std::make_unique<SaveRenderScratch>();
    return *m_pScratch;
}

void CParallelExport::Drain(bool write) {
    while (m_nInFlight > 0) {
        if (write) {
            write = WriteOldest();
            continue;
        }
        // A write has failed: the rest is waited for and dropped.
        WaitFor(*m_slots[m_nOldest]);
        m_nOldest = (m_nOldest + 1) % m_slots.size();
        --m_nInFlight;
    }
}

void CParallelExport::Run() {
    CSaveLoop& loop = m_loop;
    if (!loop.IsRunning() || m_threads.empty()) return;  // no workers: the caller ticks the loop
    // What the frames are rendered with; nothing changes it during the save.
    m_settings = loop.RenderSettings();

    bool ok = true;
    for (;;) {
        if (loop.StopRequested()) break;
        loop.ShowCounter();
        if (m_nInFlight == m_slots.size() && !(ok = WriteOldest())) break;
        SaveFrameSource frame;
        // A movie or AVI frame goes to the workers as the decoder's picture,
        // unconverted, or as a Motion JPEG sample, undecoded, except in the
        // quality mode, which compares every frame with the source picture
        // before it here.
        SaveFrameHandoff handoff;
        // A frame that cannot be loaded ends the save; the frames before it
        // still go into the file.
        if (!loop.LoadSaveFrame(frame, loop.Quality() ? nullptr : &handoff)) break;
        Submit(*m_slots[(m_nOldest + m_nInFlight) % m_slots.size()], frame, std::move(handoff));
        // Whatever is ready goes out now, without waiting.
        while (ok && m_nInFlight > 0) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_slots[m_nOldest]->done) break;
            }
            ok = WriteOldest();
        }
        if (!ok || !loop.NextFrame()) break;
    }
    Drain(ok);
    loop.Finish();
}

int ExportThreadsWithinBudget(int threads, uint64_t frameBytes) {
    if (threads <= 0) return 0;
    if (frameBytes == 0) return threads;
    const uint64_t frames = (kExportInFlightBudget + frameBytes) / frameBytes;  // threads + 2 of them
    return frames < 3 ? 0 : int(std::min<uint64_t>(uint64_t(threads), frames - 2));
}

uint64_t ExportFrameBytes(ISaveView& view) {
    const CDocumentBase& doc = view.GetDocument();
    const RECT rc = view.GetClientRect();
    uint64_t source = 0;
    if (doc.m_hFormat) source = DibImageSize(32, doc.m_hFormat->hdr.biWidth, doc.m_hFormat->hdr.biHeight);
    FormatBlock fmt;
    if (DrawDibGetBuffer(doc.m_hDrawDib, &fmt))
        source = std::max(source, DibImageSize(32, fmt.hdr.biWidth, fmt.hdr.biHeight));
    // Motion JPEG samples are decoded on the workers: each also holds its
    // decoder's pictures and the sample.
    if (doc.m_hFormat && IsMotionJpeg(doc.m_hFormat->hdr) && !doc.QualityMode()) source *= 2;
    const uint64_t target = DibImageSize(32, int64_t(rc.right) - rc.left + 1, int64_t(rc.bottom) - rc.top + 1);
    // The quality mode also keeps the source of the frame before, the
    // reduction (two bytes a pixel and the frame's colours) and a worker's three full-colour pictures.
    if (doc.QualityMode()) return 2 * source + 4 * target;
    return source + target;
}

void RunSaveLoop(ISaveView& view) {
    CSaveLoop* loop = view.GetSaveLoop();
    if (!loop) return;
    // Large frames get fewer workers, down to none: the bytes in flight stay
    // within the budget (the file is the same either way).
    const int threads = ExportThreadsWithinBudget(
        std::min(ExportThreadCount(), loop->FramesLeft()), ExportFrameBytes(view));
    if (threads > 0 && loop->IsRunning()) {
        CParallelExport pipeline(*loop, threads);
        if (pipeline.Workers() > 0) pipeline.Run();
    }
    while (SaveLoopRunning(view)) loop->OnSaveTimer();
}

}  // namespace zent
