// A GIF save run to its end on several cores, for zent-export, through the
// parts of the save loop's step: frames are loaded and decompressed in order
// on the calling thread (delta frames need the picture before them), and
// that is all it does with them: a movie or AVI frame goes to a pool of
// worker threads as the decoder's own reference-counted picture, which the
// worker converts into the source bitmap (colour conversion, flip), renders
// and encodes (CSaveLoop::RenderFrame); other frames go as a copy. Motion
// JPEG samples that decode alike on any decoder are not even decompressed
// there: each worker decodes them with a decoder of its own. The calling
// thread writes the frames into the file strictly in order; with one or two
// workers it renders queued frames itself while it waits for the next one.
// The file is byte for byte the one the save loop writes tick by tick.
//
// Memory: at most threads + 2 frames are in flight (each a source picture
// and its encoded bytes), whatever the length of the clip.
//
// The program's own save keeps its one frame per timer tick; this is only
// for a caller that would otherwise tick the loop in a plain loop.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "export/saveloop.h"

namespace zent {

// Worker threads for a save: ZENT_EXPORT_THREADS when set (0 means the plain
// one-frame-per-tick loop), otherwise the hardware threads, at most 8.
int ExportThreadCount();

class CParallelExport {
public:
    // threads >= 1 render workers (fewer when the system cannot start them;
    // Run needs at least one).
    CParallelExport(CSaveLoop& loop, int threads);
    ~CParallelExport();  // joins the workers
    CParallelExport(const CParallelExport&) = delete;
    CParallelExport& operator=(const CParallelExport&) = delete;

    // Writes every remaining frame of the started loop and finishes the file
    // (trailer, progress closed, m_onFinished), as ticking it to the end
    // would. Nothing happens when the loop is not running.
    void Run();

    // Largest number of frames that were in flight at once (for tests and
    // benchmarks: it never passes Capacity()).
    int PeakInFlight() const { return m_nPeak; }
    int Capacity() const { return int(m_slots.size()); }
    int Workers() const { return int(m_threads.size()); }

private:
    struct Slot;
    void Worker();
    // Decodes or converts the slot's source picture, renders and encodes it.
    void Process(Slot& slot, SaveRenderScratch& scratch);
    // Waits until the slot is done (with few workers, rendering queued frames meanwhile).
    void WaitFor(Slot& slot);
    // Puts the loaded frame into the slot (what the handoff holds goes
    // unconverted; otherwise the source is copied) and hands it to the workers.
    void Submit(Slot& slot, const SaveFrameSource& frame, SaveFrameHandoff&& handoff);
    // Renders a frame whose sample did not decode with the picture before
    // it, on the calling thread.
    void RenderLastDecoded(Slot& slot);
    // The calling thread's renderer, made when first needed.
    SaveRenderScratch& Scratch();
    // Waits for the oldest frame in flight and writes it; false once a
    // write has failed.
    bool WriteOldest();
    void Drain(bool write);

    CSaveLoop& m_loop;
    SaveRenderSettings m_settings;  // what every frame is rendered with
    // The picture of the last handed-over sample written that decoded, and
    // the calling thread's renderer (for a frame whose sample did not, and
    // for the queued frames it renders rather than wait).
    CVideoPicture m_lastDecoded;
    std::unique_ptr<SaveRenderScratch> m_pScratch;

    std::vector<std::unique_ptr<Slot>> m_slots;  // ring, in frame order
    size_t m_nOldest = 0;                        // next slot to write
    size_t m_nInFlight = 0;
    int m_nPeak = 0;

    std::mutex m_mutex;
    std::condition_variable m_work;  // a slot was queued, or stop
    std::condition_variable m_done;  // a slot was finished
    std::deque<Slot*> m_queue;
    bool m_bStop = false;
    std::vector<std::thread> m_threads;
};

// Bytes the frames in flight may hold together, besides one frame.
constexpr uint64_t kExportInFlightBudget = uint64_t(256) << 20;

// Workers that keep threads + 2 frames of frameBytes each within
// kExportInFlightBudget plus one frame: fewer for large frames, 0 (the tick
// loop) when even one worker would pass it.
int ExportThreadsWithinBudget(int threads, uint64_t frameBytes);

// Bytes one frame in flight of the view's save may hold: the source copy (at
// most a 32-bit picture of the document's frame or of DrawDib's picture) and
// the render and its encoded bytes (at most a 32-bit picture of the view).
uint64_t ExportFrameBytes(ISaveView& view);

// Runs the view's started save loop to its end: with ExportThreadCount()
// workers (as the budget allows) through CParallelExport, or tick by tick
// when that is 0.
void RunSaveLoop(ISaveView& view);

}  // namespace zent
