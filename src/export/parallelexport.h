// A GIF save run to its end on several cores, for zent-export, through the
// parts of the save loop's step: frames are loaded and decompressed in order
// on the calling thread (delta frames need the picture before them), and
// that is all it does with them: a movie or AVI frame goes to a pool of
// worker threads as the decoder's own reference-counted picture, which the
// worker converts into the source bitmap (colour conversion, flip), renders
// and encodes (CSaveLoop::RenderFrame); other frames go as a copy. Motion
// JPEG samples that decode alike on any decoder, and the key samples of
// intra-only codecs (ProRes, DNxHD, HuffYUV, Ut Video, FFV1, PNG, ...), are
// not even decompressed there: each worker decodes them with a decoder of
// its own. The calling thread writes the frames into the file strictly in
// order; with one or two workers it renders queued frames itself while it
// waits for the next one.
// The workers and the order are platform/orderedpool.h's; what goes to them,
// and what the calling thread does besides, is decided here.
// The file is byte for byte the one the save loop writes tick by tick.
//
// Memory: the frames in flight (each a source picture and its encoded bytes)
// stay within kExportInFlightBudget, whatever the length of the clip: at
// least threads + 2 of them, more when they are small, so that a slow frame
// at the front of the queue does not leave the workers without work.
//
// The save loop drives it in slices (CSaveLoop::SetPipelineThreads): the
// program's window answers between them, and zent-export runs the same
// slices one after the other.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "export/saveloop.h"
#include "platform/orderedpool.h"

namespace zent {

// Worker threads for a save: ZENT_EXPORT_THREADS when set (0 means the plain
// one-frame-per-tick loop), otherwise the machine's hardware threads.
int ExportThreadCount();

class CParallelExport {
public:
    // threads >= 1 render workers (fewer when the system cannot start them;
    // Run needs at least one); capacity frames in flight at most (at least
    // threads + 2; less or 0: threads + 2).
    CParallelExport(CSaveLoop& loop, int threads, int capacity = 0);
    ~CParallelExport();  // drops what is still queued and joins the workers
    CParallelExport(const CParallelExport&) = delete;
    CParallelExport& operator=(const CParallelExport&) = delete;

    // Writes every remaining frame of the started loop and finishes the file
    // (trailer, progress closed, m_onFinished), as ticking it to the end
    // would, its clip palette's pass first. Nothing happens when the loop is
    // not running. A frame whose render fails (no memory left for it, say)
    // fails the save with why: the file is abandoned as on a failed write.
    void Run();
    // The same in slices: Begin (false: nothing to do, the loop is not
    // running, still in its pass, or no worker started), then Step until it
    // returns false (each returns once until has passed, true while frames
    // remain), then End, which writes the frames in flight (unless the save
    // has failed) and finishes the file.
    bool Begin();
    bool Step(std::chrono::steady_clock::time_point until);
    void End();

    // Largest number of frames that were in flight at once (for tests and
    // benchmarks: it never passes Capacity()).
    int PeakInFlight() const;
    int Capacity() const;
    int Workers() const;
    // Runs decoded ahead that were started, and those dropped because the
    // run before them went on through their frames (for tests and benchmarks).
    int RunsStarted() const { return m_nRunsStarted; }
    int RunsDropped() const { return m_nRunsDropped; }

private:
    struct Frame;
    // Decodes or converts the frame's source picture, renders and encodes it
    // (on a worker, or on this thread when it helps).
    void Process(Frame& f, int worker);
    // Puts the loaded frame into the pool's next slot (what the handoff holds
    // goes unconverted; otherwise the source is copied) and submits it.
    void Submit(const SaveFrameSource& frame, SaveFrameHandoff&& handoff, int number, uint64_t run);
    // Renders a frame whose sample did not decode with the picture before
    // it, on the calling thread.
    void RenderLastDecoded(Frame& f);
    // A renderer for worker (Workers(): the calling thread's), made when first needed.
    SaveRenderScratch& Scratch(int worker);
    // Waits for the oldest frame in flight and writes it; false once the
    // save has failed (a write, or the frame's render).
    bool WriteOldest();

    // Runs of frames decoded ahead (docs/framerun.h), for a plain save of
    // every frame of an H.264 or HEVC AVI stream with at least 3 workers:
    // while the frames of one run go to the workers in turn, the next runs
    // are decoded at the same time, each by a decoder of its own, and their
    // frames go to the workers as well; what those make waits, encoded,
    // until the frames before it are written (Runs).
    struct Runs;
    bool StartRuns();
    // Takes the next frame from the runs (or the document, for the frames
    // before the first run) and submits it; false when loading has ended
    // (every frame taken) or failed.
    bool LoadFromRuns();
    // Starts the runs after the last one known, as far as Runs allows.
    void PlanRuns();
    // Drops the runs decoded ahead from the i-th on, with what they made.
    void DropRunsFrom(size_t i);
    // Takes frames of the runs decoded ahead that are ready; true when any was.
    bool TakeAhead();
    // The next run of the frames in turn takes over from the run that ended
    // (or from the document) at frame end; false when loading has ended.
    bool NextRunAt(int32_t end);
    // Submits frame n of run with its picture (its place and size as the loop gives them).
    void SubmitDecoded(int32_t n, uint64_t run, CVideoPicture&& picture);
    // Writes frame n's result (decoded in run), or keeps it until the frames
    // before it are written and its run has taken over; false once the save
    // has failed.
    bool PutInOrder(int32_t n, uint64_t run, SaveFrameResult& result);
    // Writes the kept results whose turn it is.
    bool WriteParked();
    std::unique_ptr<Runs> m_runs;
    int m_nRunsStarted = 0, m_nRunsDropped = 0;

    CSaveLoop& m_loop;
    SaveRenderSettings m_settings;  // what every frame is rendered with
    bool m_bOk = true;       // the save has not failed
    bool m_bLoaded = false;  // every frame has been loaded (the rest is writing)
    // The picture of the last handed-over sample written that decoded (for a
    // frame whose sample did not).
    CVideoPicture m_lastDecoded;
    // One renderer for each worker and one for the calling thread.
    std::vector<std::unique_ptr<SaveRenderScratch>> m_scratch;
    std::unique_ptr<COrderedPool<Frame>> m_pool;
};

// Bytes the frames in flight may hold together, besides one frame.
constexpr uint64_t kExportInFlightBudget = uint64_t(256) << 20;

// Workers that keep threads + 2 frames of frameBytes each within
// kExportInFlightBudget plus one frame: fewer for large frames, 0 (the tick
// loop) when even one worker would pass it.
int ExportThreadsWithinBudget(int threads, uint64_t frameBytes);

// Frames in flight for that many workers: as many frames of frameBytes as
// the budget holds besides one, at most kExportDepthPerWorker a worker plus
// two, at least threads + 2 (ExportThreadsWithinBudget keeps those within
// the budget).
constexpr int kExportDepthPerWorker = 4;
int ExportCapacityWithinBudget(int threads, uint64_t frameBytes);

// Bytes one frame in flight of the view's save may hold while it is rendered:
// its source bitmap, a movie frame's decoder picture (handed over or decoded
// on the worker), the 8-bit render and its encoded bytes; the quality mode's
// full-colour pictures instead.
uint64_t ExportFrameBytes(ISaveView& view);

// Workers for the view's started save: threads (ExportThreadCount() when
// not given), no more than the frames to write, as the budget allows (0:
// tick by tick).
int SaveThreadsFor(ISaveView& view, int threads);
int SaveThreadsFor(ISaveView& view);

// Runs the view's started save loop to its end: with SaveThreadsFor(view,
// threads) workers through CParallelExport, or tick by tick when that is 0.
void RunSaveLoop(ISaveView& view, int threads);
void RunSaveLoop(ISaveView& view);

}  // namespace zent
