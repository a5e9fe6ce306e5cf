#include "export/parallelexport.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <new>
#include <set>

#include "docs/framerun.h"

namespace zent {

namespace {

constexpr int kMaxThreads = 64;
// Up to this many workers, the calling thread renders frames while it waits.
constexpr int kMaxHelpedWorkers = 2;

// Runs decoded ahead at once besides the frames in turn, and the frame
// threads of each one's decoder (ZENT_RUN_AHEAD, ZENT_RUN_THREADS).
constexpr int kRunsAhead = 2;
constexpr int kRunThreads = 4;
// The encoded frames of runs decoded ahead wait for their turn within this.
constexpr uint64_t kParkedBudget = uint64_t(64) << 20;
// The pictures a run decoded ahead holds for the workers stay within this
// (2 to 4 of them); runs of larger pictures are not decoded ahead.
constexpr uint64_t kRunPictureBudget = uint64_t(64) << 20;
constexpr int kMinRunPictures = 2, kMaxRunPictures = 4;

int EnvCount(const char* name, int fallback, int most) {
    if (const char* env = std::getenv(name)) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 0) return int(std::min<long>(n, most));
    }
    return fallback;
}

uint64_t ParkedBytes(const SaveFrameResult& r) { return sizeof r + r.bytes.capacity(); }

}  // namespace

struct CParallelExport::Runs {
    // A run decoded ahead, and what the reader has taken of it.
    struct Ahead {
        std::unique_ptr<CFrameRun> run;
        uint64_t id = 0;
        int32_t next = 0;       // the frame it gives next
        bool ended = false;     // it has given its last frame
        bool pending = false;   // frame next has no picture: it needs the picture before the run
        CVideoPicture last;     // the picture of the last frame taken
    };
    CRunSignal signal;
    int32_t last = 0;  // the save's last frame
    int most = kRunsAhead, threads = kRunThreads, depth = kMaxRunPictures;
    // The frames in turn come from the document up to docEnd (cur null),
    // then from cur.
    std::unique_ptr<CFrameRun> cur;
    uint64_t curId = 0;
    int32_t docEnd = -1;
    CVideoPicture lastPicture;  // the picture of the last frame in turn
    std::deque<Ahead> ahead;
    uint64_t nextId = 1;
    std::set<uint64_t> dropped;  // runs whose frames in flight are thrown away
    // The frames are written in order: the next one, and those made before their turn.
    int32_t nextWrite = 0;
    struct Parked {
        uint64_t run;
        SaveFrameResult result;
    };
    std::map<int32_t, Parked> parked;
    uint64_t parkedBytes = 0;
    // A run's frames are written once it has taken over the frames in turn:
    // only then is it known that the run before it ends where it starts.
    bool InTurn(uint64_t run) const { return run <= curId; }
};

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
    uint64_t run = 0;  // the run it was decoded in (Runs; 0: the document)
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

CParallelExport::~CParallelExport() {
    m_runs.reset();
    m_pool.reset();
}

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

void CParallelExport::Submit(const SaveFrameSource& frame, SaveFrameHandoff&& handoff, int number, uint64_t run) {
    Frame& f = m_pool->Next();
    f.number = number;
    f.run = run;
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
    if (m_runs && m_runs->dropped.count(f.run)) {
        ok = true;  // a run dropped: its frames come again from the run before it
    } else if (error) {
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
            ok = m_runs ? PutInOrder(f.number, f.run, f.result) : m_loop.PutFrame(m_settings, f.result);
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
    StartRuns();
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
            if (m_runs) {
                if (!LoadFromRuns()) return false;
                while (ok && m_pool->OldestDone()) ok = WriteOldest();
                if (!ok) return false;
                if (!m_bLoaded && late()) return true;
                continue;
            }
            SaveFrameSource frame;
            // A movie or AVI frame goes to the workers as the decoder's picture,
            // unconverted, or as a Motion JPEG sample, undecoded, except in the
            // quality mode, which compares every frame with the source picture
            // before it here.
            SaveFrameHandoff handoff;
            // A frame that cannot be loaded ends the save; the frames before it
            // still go into the file.
            if (!loop.LoadSaveFrame(frame, loop.Quality() ? nullptr : &handoff)) return false;
            Submit(frame, std::move(handoff), loop.m_nSaveFrame, 0);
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
    m_runs.reset();
    m_loop.Finish();
}

bool CParallelExport::StartRuns() {
    m_runs.reset();
    if (Workers() <= kMaxHelpedWorkers || m_loop.Quality() || !m_loop.Unwatched() || !m_loop.EveryFrameInTurn())
        return false;
    CDocumentBase& doc = m_loop.Document();
    if (!doc.m_hExportFormat || !doc.m_hFormat) return false;
    const int most = EnvCount("ZENT_RUN_AHEAD", kRunsAhead, 8);
    // At most 3 bytes a pixel for the pictures of the decoders DrawDib uses.
    const uint64_t picture = DibImageSize(24, doc.m_hFormat->hdr.biWidth, doc.FrameHeight());
    if (most == 0 || picture == 0 || picture * kMinRunPictures > kRunPictureBudget) return false;
    const int32_t first = m_loop.m_nSaveFrame, last = m_loop.m_nSaveLast;
    const int32_t start = doc.RunAheadStart(first, last);
    if (start < 0) return false;
    m_runs = std::make_unique<Runs>();
    Runs& r = *m_runs;
    r.most = most;
    r.threads = std::max(EnvCount("ZENT_RUN_THREADS", kRunThreads, kMaxDecoderThreads), 1);
    r.depth = int(std::clamp<uint64_t>(kRunPictureBudget / picture, kMinRunPictures, kMaxRunPictures));
    r.last = last;
    r.docEnd = start;
    r.nextWrite = first;
    return true;
}

void CParallelExport::SubmitDecoded(int32_t n, uint64_t run, CVideoPicture&& picture) {
    SaveFrameHandoff handoff;
    handoff.picture = std::move(picture);
    Submit(m_loop.DecodedFrameSource(n), std::move(handoff), n, run);
}

void CParallelExport::DropRunsFrom(size_t i) {
    Runs& r = *m_runs;
    if (i >= r.ahead.size()) return;
    const int32_t from = r.ahead[i].run->First();
    for (size_t j = i; j < r.ahead.size(); ++j) r.dropped.insert(r.ahead[j].id);
    m_nRunsDropped += int(r.ahead.size() - i);
    r.ahead.erase(r.ahead.begin() + std::ptrdiff_t(i), r.ahead.end());
    // Every frame from there on that waits for its turn was theirs.
    for (auto it = r.parked.lower_bound(from); it != r.parked.end();) {
        r.parkedBytes -= ParkedBytes(it->second.result);
        it = r.parked.erase(it);
    }
}

void CParallelExport::PlanRuns() {
    Runs& r = *m_runs;
    // Each run ahead starts where the one before it ends; when that run
    // goes on further (its decode did not go on afresh there), the runs
    // after it go.
    int32_t end = r.cur ? r.cur->PlannedEnd() : r.docEnd;
    for (size_t i = 0; i < r.ahead.size(); ++i) {
        if (end >= 0 && r.ahead[i].run->First() != end) {
            DropRunsFrom(i);
            break;
        }
        end = r.ahead[i].run->PlannedEnd();
    }
    while (int(r.ahead.size()) < r.most && end >= 0 && end <= r.last) {
        std::unique_ptr<CFrameRun> run = m_loop.Document().StartFrameRun(end, r.last, r.threads, r.depth, r.signal);
        if (!run) break;
        ++m_nRunsStarted;
        Runs::Ahead a;
        a.run = std::move(run);
        a.id = r.nextId++;
        a.next = end;
        r.ahead.push_back(std::move(a));
        end = r.ahead.back().run->PlannedEnd();
    }
}

bool CParallelExport::TakeAhead() {
    Runs& r = *m_runs;
    bool took = false;
    for (size_t i = 0; i < r.ahead.size(); ++i) {
        Runs::Ahead& a = r.ahead[i];
        while (!a.pending && !a.ended && !m_pool->Full() && r.parkedBytes < kParkedBudget) {
            int32_t n = 0;
            CVideoPicture picture;
            const CFrameRun::Got got = a.run->Take(n, picture);
            if (got == CFrameRun::Got::Nothing) break;
            if (got == CFrameRun::Got::Failed) throw std::bad_alloc();
            if (got == CFrameRun::Got::End) {
                a.ended = true;
                break;
            }
            // It went on past where the next run starts: that one goes.
            if (i + 1 < r.ahead.size() && n >= r.ahead[i + 1].run->First()) DropRunsFrom(i + 1);
            a.next = n;
            if (got == CFrameRun::Got::NoPicture) {
                a.pending = true;
                break;
            }
            if (!picture.ShareInto(a.last)) throw std::bad_alloc();
            SubmitDecoded(n, a.id, std::move(picture));
            a.next = n + 1;
            took = true;
        }
    }
    return took;
}

bool CParallelExport::NextRunAt(int32_t end) {
    Runs& r = *m_runs;
    CDocumentBase& doc = m_loop.Document();
    r.cur.reset();
    if (!r.ahead.empty() && r.ahead.front().run->First() == end) {
        Runs::Ahead a = std::move(r.ahead.front());
        r.ahead.pop_front();
        r.cur = std::move(a.run);
        r.curId = a.id;
        if (!a.last.IsNull()) r.lastPicture = std::move(a.last);
        if (!(m_bOk = WriteParked())) return false;
        // What it gave ahead is in turn now.
        while (m_loop.m_nSaveFrame < a.next)
            if (!m_loop.NextFrame()) {
                m_bLoaded = true;
                return true;
            }
        if (a.pending) {
            // Its first frames had no picture: the one before the run stands.
            CVideoPicture picture;
            if (!r.lastPicture.ShareInto(picture)) {
                m_loop.FailFrame(a.next);
                return false;
            }
            SubmitDecoded(a.next, r.curId, std::move(picture));
            if (!m_loop.NextFrame()) m_bLoaded = true;
        }
        return true;
    }
    DropRunsFrom(0);
    r.curId = r.nextId++;
    r.cur = doc.StartFrameRun(end, r.last, r.threads, r.depth, r.signal);
    if (r.cur) ++m_nRunsStarted;
    if (!r.cur) {
        // No run could start: the document decodes on (afresh from there).
        const int32_t next = doc.RunAheadStart(end, r.last);
        r.docEnd = next < 0 ? r.last + 1 : next;
    }
    return true;
}

bool CParallelExport::LoadFromRuns() {
    Runs& r = *m_runs;
    CDocumentBase& doc = m_loop.Document();
    uint64_t seen = r.signal.Seen();
    PlanRuns();
    // The frames of the runs ahead that are ready first: their decoders go on meanwhile.
    const bool took = TakeAhead();
    if (m_pool->Full()) return true;
    const int32_t n = m_loop.m_nSaveFrame;
    if (!r.cur) {
        if (n == r.docEnd) {
            if (doc.HandsOverAt(n)) return NextRunAt(n);
            // The document's count of pictures is not the samples' there: it goes on.
            DropRunsFrom(0);
            const int32_t next = doc.RunAheadStart(n, r.last);
            r.docEnd = next < 0 ? r.last + 1 : next;
        }
        SaveFrameSource frame;
        SaveFrameHandoff handoff;
        if (!m_loop.LoadSaveFrame(frame, &handoff)) return false;
        r.lastPicture.Reset();
        if (!handoff.picture.IsNull() && !handoff.picture.ShareInto(r.lastPicture)) throw std::bad_alloc();
        Submit(frame, std::move(handoff), n, 0);
        if (!m_loop.NextFrame()) m_bLoaded = true;
        return true;
    }
    int32_t got = 0;
    CVideoPicture picture;
    switch (r.cur->Take(got, picture)) {
    case CFrameRun::Got::Nothing:
        if (!took) r.signal.Wait(seen);
        return true;
    case CFrameRun::Got::Failed: throw std::bad_alloc();
    case CFrameRun::Got::End: return NextRunAt(r.cur->End());
    case CFrameRun::Got::NoPicture:
        if (!r.lastPicture.ShareInto(picture)) {
            m_loop.FailFrame(got);
            return false;
        }
        break;
    case CFrameRun::Got::Frame:
        if (!picture.ShareInto(r.lastPicture)) throw std::bad_alloc();
        break;
    }
    // The run went on past where the next one starts: those ahead go.
    if (!r.ahead.empty() && got >= r.ahead.front().run->First()) DropRunsFrom(0);
    SubmitDecoded(got, r.curId, std::move(picture));
    if (!m_loop.NextFrame()) m_bLoaded = true;
    return true;
}

bool CParallelExport::PutInOrder(int32_t n, uint64_t run, SaveFrameResult& result) {
    Runs& r = *m_runs;
    if (n != r.nextWrite || !r.InTurn(run)) {
        r.parkedBytes += ParkedBytes(result);
        r.parked[n] = Runs::Parked{run, std::move(result)};
        return true;
    }
    bool ok = m_loop.PutFrame(m_settings, result);
    ++r.nextWrite;
    return ok && WriteParked();
}

bool CParallelExport::WriteParked() {
    Runs& r = *m_runs;
    bool ok = true;
    while (ok && !r.parked.empty() && r.parked.begin()->first == r.nextWrite && r.InTurn(r.parked.begin()->second.run)) {
        auto node = r.parked.extract(r.parked.begin());
        r.parkedBytes -= ParkedBytes(node.mapped().result);
        ok = m_loop.PutFrame(m_settings, node.mapped().result);
        ++r.nextWrite;
    }
    return ok;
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
