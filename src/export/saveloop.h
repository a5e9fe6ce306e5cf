// The GIF save loop, driven by the view's timer 104, with a progress
// observer that shows the counter and can ask to stop. Qt-free: the
// program's timer, zent-export's plain loop and the tests all drive
// OnSaveTimer.
//
// Without pipeline threads a tick is one step — load, decode, render, write —
// made of the parts below. With them (SetPipelineThreads) a tick is a slice
// of the parallel export (export/parallelexport.h), which runs the same
// parts: loading and writing on the ticking thread, RenderFrame on its
// workers, so both write the same bytes by construction. A clip palette's
// pass over the frames comes first, in slices of its own.
//
// Ownership: the loop belongs to its view (ISaveView::GetSaveLoop); a save
// replaces the view's previous loop once that has finished, and the loop goes
// with the view. Deleting a loop that still runs finishes its file (the
// frames written so far and the trailer) and closes its progress dialog.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "docs/document.h"
#include "docs/gifdoc.h"
#include "docs/lzw_encoder.h"
#include "docs/videosource.h"
#include "export/gifwriter.h"
#include "export/quality/frametiming.h"
#include "export/quality/qualitysave.h"
#include "platform/bitmap.h"
#include "platform/jpegsample.h"
#include "platform/videodecoder.h"

namespace zent {

// What the loop tells the progress dialog, and asks it.
class ISaveProgress {
public:
    virtual ~ISaveProgress() = default;
    // "(ﾌﾚｰﾑ %d / %d)": the frame being written and the last one, from 1.
    virtual void SetCounterText(const std::string& text) = 0;
    // The dialog's m_bAbort: "中断" (or Escape) was pressed.
    virtual bool AbortRequested() const = 0;
    // The loop is over: the dialog goes away.
    virtual void Close() = 0;
    // The clip palette's pass, before the first frame is written:
    // PassCounterText of the frame it reads.
    virtual void SetPassText(const std::string& text) { (void)text; }
};

// The progress counter: "(ﾌﾚｰﾑ frame / last)", both counted from 1.
std::string SaveCounterText(int frame, int last);
// The clip palette pass's counter: "(ﾊﾟﾚｯﾄ作成 frame / last)", both from 1.
std::string PassCounterText(int frame, int last);

class CSaveLoop;
class CParallelExport;

// Bytes of source pictures the quality mode's pass keeps for the frames'
// stage of a save no one watches: a clip within it is decoded once; of a
// longer one, the first frames that fit.
constexpr uint64_t kKeptPassFramesBudget = uint64_t(32) << 20;

// The view a save runs in, as the save loop and the save command see it (the
// view behaviour, views/viewcore.h, is one).
class ISaveView {
public:
    virtual ~ISaveView() = default;
    virtual CDocumentBase& GetDocument() const = 0;
    // The client rectangle and the drawing surface of the view.
    virtual RECT GetClientRect() const = 0;
    virtual Canvas& GetCanvas() = 0;
    // Timer 104 of the view.
    virtual void SetSaveTimer(int ms) = 0;
    virtual void KillSaveTimer() = 0;
    // The document has loaded the frame being saved: the scroll bar follows.
    virtual void FollowSavedFrame() = 0;
    // Draws the frame being saved, so the user sees it while it is written.
    virtual void ShowSavedFrame() = 0;
    // The loop of the view's last save (null before the first).
    virtual CSaveLoop* GetSaveLoop() const = 0;
    // Replaces the view's loop by a new one, which the view owns.
    virtual CSaveLoop& ResetSaveLoop() = 0;
};

// What every frame of a save is rendered and encoded with.
struct SaveRenderSettings {
    ExportSettings settings;
    uint32_t effectFlags = 0;
    int glassSize = 8;
    bool localPalette = false;  // each frame carries the export table
    // A GIF document saved with the settings it opened with, at its screen's
    // size: every frame is written as the file has it (its own rectangle,
    // indices, colour table, transparency and disposal).
    bool framesAsTheFile = false;
};

// A loaded frame as the render takes it.
struct SaveFrameSource {
    FormatBlock src;                // the source picture's header
    const uint8_t* bits = nullptr;  // src.hdr.biSizeImage bytes; null: nothing to render, the frame is left out
    int width = 0, height = 0;      // render size
    int left = 0, top = 0;          // position of the image in the GIF
    int32_t delayCs = -1;           // the frame's own delay (10 ms units), or -1 for the settings' one
    int ordinal = 0;                // its place among the frames of the save, from 0
    // bits stay as they are until the save ends (a picture the clip pass
    // kept): a copy of the frame refers to them instead of copying them.
    bool lasting = false;
    // The frame's image as the file has it (SaveRenderSettings::framesAsTheFile).
    std::shared_ptr<const GifSourceImage> gifImage;
};

// A movie or AVI frame LoadSaveFrame hands to another thread before it is a
// bitmap: the decoder's picture, or else, for a Motion JPEG or intra-only
// sample that decodes alike on any decoder, the sample itself, which that
// thread decodes; a libavformat movie's picture with how to convert it.
struct SaveFrameHandoff {
    CVideoPicture picture;
    VideoFramePicture video;
    std::vector<uint8_t> sample;  // empty: no sample handed over
    FormatBlock sampleFormat;     // its format, biSizeImage its size
    uint32_t sampleFlags = 0;     // its draw flags
    // The first sample of the save handed over: DrawDib's picture then. A
    // sample that does not decode shows the picture before it, as DrawDib
    // keeps it; for the first one that is this.
    bool first = false;
    CVideoPicture previous;
};

struct SaveRenderScratch;

// A copy of a loaded frame's source picture, for another thread or for the
// next step (the quality mode compares each frame with the one before).
struct SaveFrameCopy {
    SaveFrameSource frame;      // frame.bits points into bits (null: nothing to render)
    std::vector<uint8_t> bits;
    // A movie or AVI frame handed over: a reference to the decoder's
    // picture, or the sample with its format and draw flags; MakeSource
    // turns it into frame's source picture on the thread that renders it.
    CVideoPicture picture;
    VideoFramePicture video;
    std::vector<uint8_t> sample;
    FormatBlock sampleFormat;
    uint32_t sampleFlags = 0;
    void Take(const SaveFrameSource& from);
    // The frame's place and size, and the picture or sample handed over (moved in).
    void TakeHandoff(const SaveFrameSource& from, SaveFrameHandoff&& handoff);
    // Decodes the sample (with the scratch's decoder) or converts the
    // picture (into the scratch's source) and points frame at it: the same
    // header and bytes LoadSaveFrame would have given. A decoded sample's
    // picture goes to *decoded. Nothing happens without a picture or sample;
    // a failed conversion leaves the frame without a source (left out).
    // False when the sample did not decode: the frame shows the picture
    // before it, which only the caller knows.
    bool MakeSource(SaveRenderScratch& scratch, CVideoPicture* decoded = nullptr);
};

// What the render part makes of a frame.
struct SaveFrameResult {
    bool ok = false;             // false: the frame is left out
    std::vector<uint8_t> bytes;  // the frame's GIF bytes (the quality mode makes them when written)
    CReducedFrame reduced;       // the quality mode: the reduced picture
    BITMAPINFOHEADER srcHdr{};
    int left = 0, top = 0;
    int32_t delayCs = -1;        // as the source's
};

// One renderer's own pictures and encoder (one per thread).
struct SaveRenderScratch {
    CVideoDecoder decoder;        // samples handed over undecoded
    CVideoPicture decoded;
    CPictureConverter converter;  // unconverted source pictures
    CVideoFrameConverter videoConverter;  // a libavformat movie's pictures
    std::vector<uint8_t> videoBits;       // and what they are converted into
    Dib source;                   // the converted source
    FormatBlock ex;               // the export header
    Dib pic;
    CLzwEncoder encoder;
    CQualitySave::Work quality;
};

class CSaveLoop {
public:
    explicit CSaveLoop(ISaveView& view);
    ~CSaveLoop();  // finishes a running save
    CSaveLoop(const CSaveLoop&) = delete;
    CSaveLoop& operator=(const CSaveLoop&) = delete;

    // Opens the GIF (a new file, or the existing one when append is set),
    // computes the range and sets timer 104. False, with the progress
    // observer closed, when there is no file to write (append has shown its
    // message). held: the path locked already by the caller (taken over),
    // otherwise the writer locks it. With a clip palette to make, the path is
    // locked now and the file opened once the pass over the frames (run by
    // the ticks, like the frames) has made its palette.
    bool StartGifSave(const std::string& path, bool append, std::unique_ptr<ISaveProgress> progress,
                      CSaveTarget* held = nullptr);
    // One tick of timer 104: the whole step for the next frame, or the finish.
    // With pipeline threads set (and during the clip palette's pass), a tick
    // works for a slice of about kSaveSliceMs and sets the timer again at once.
    void OnSaveTimer();
    // The frames go through the parallel export's pipeline with this many
    // workers (0: one frame per tick), from the next tick on.
    void SetPipelineThreads(int threads);
    // No one sees the view before the save ends (zent-export runs it to the
    // end at once): the pipeline's workers then also convert a libavformat
    // movie's pictures, which would otherwise go into the document first.
    // The quality mode's pass then also keeps a movie's source pictures for
    // the frames' stage, up to this many bytes (kKeptPassFramesBudget unless
    // set; before the save starts).
    void SetUnwatched(bool unwatched) { m_bUnwatched = unwatched; }
    void SetKeptFramesBudget(uint64_t bytes) { m_nKeptBudget = bytes; }
    // Frames of the last save the pass kept (for tests and benchmarks).
    int FramesKept() const { return m_nFramesKept; }
    bool Unwatched() const { return m_bUnwatched; }
    // The save writes every frame of its range in turn (no frames chosen by time).
    bool EveryFrameInTurn() const { return m_aPicks.empty(); }
    CDocumentBase& Document() const { return m_view.GetDocument(); }

    // A save is under way: its clip palette's pass, or its frames.
    bool IsRunning() const { return m_hSaveFile != nullptr || m_pPending != nullptr; }
    // The clip palette's pass is under way (no file is open yet).
    bool InPass() const { return m_pPending != nullptr; }
    // The file could not be opened once the pass was done (Error() says
    // why; the writer may have said so already).
    bool OpenFailed() const { return m_bOpenFailed; }
    // The save failed: a write failed or a frame could not be loaded. The
    // file holds the frames written before, whole, and a trailer.
    bool Failed() const { return m_bFailed; }
    // The frame (from 0) that could not be loaded, or -1.
    int FailedFrame() const { return m_nFailedFrame; }
    // Why the save could not start or failed (success otherwise): the first
    // failure of the file's steps.
    const Status& Error() const { return m_status; }
    int FramesWritten() const { return m_nWritten; }
    // How long the file being written is so far (it grows in a temporary
    // until the finish puts it in place); 0 when no save runs.
    uint64_t FileBytes() const { return m_hSaveFile ? m_hSaveFile->m_nFrameEnd : 0; }
    // The extents every frame of the save is drawn at.
    const RECT& SaveRect() const { return m_rcSave; }

    // ---- the parts of one step, in their order ----
    // m_bAbort or the dialog's "中断": the save is to stop now.
    bool StopRequested() const;
    // Shows the counter of the frame this step writes.
    void ShowCounter();
    // Loads frame m_nSaveFrame into the document (a delta frame after its
    // run from the key frame, unless the previous step left the frame before
    // it loaded), decodes it and lets the scroll bar follow. False when a
    // frame could not be loaded: the save has failed (FailedFrame).
    // With handoff given, a movie or AVI frame is not turned into a bitmap
    // here: frame.bits stays null and handoff takes a reference to the
    // decoder's picture or, for a Motion JPEG or intra-only sample that
    // decodes alike on any decoder, the sample, undecoded
    // (SaveFrameCopy::MakeSource makes the bitmap). DrawDib's decoder then misses that sample; it is brought
    // up to date before the next sample it decodes, and when the save ends.
    bool LoadSaveFrame(SaveFrameSource& frame, SaveFrameHandoff* handoff = nullptr);
    // Frame n's place, size and delay as LoadSaveFrame gives them, for a
    // picture decoded elsewhere (CFrameRun) that goes to another thread
    // unconverted (EveryFrameInTurn saves).
    SaveFrameSource DecodedFrameSource(int n) const;
    // The settings the document's frames are rendered with now.
    SaveRenderSettings RenderSettings() const;
    // The quality mode's stages of this save (null: plain frames).
    const CQualitySave* Quality() const { return m_pQuality.get(); }
    // The quality mode's frame before frame (the frame loaded before it,
    // when that had a picture at the same place and size): moved into
    // before, true; otherwise false. frame becomes the next one's frame
    // before. Called once per loaded frame, in order, by either driver.
    bool FrameBefore(const SaveFrameSource& frame, SaveFrameCopy& before);
    // Renders the frame (plain: reduced to the export palette and encoded;
    // quality mode: reduced, compared with prev), using nothing but its
    // arguments, so frames can be rendered on several threads, each with its
    // own scratch.
    static void RenderFrame(const SaveRenderSettings& s, const CQualitySave* quality, const SaveFrameSource& frame,
                            const SaveFrameSource* prev, SaveRenderScratch& scratch, SaveFrameResult& out);
    // Writes a rendered frame, in frame order (the quality mode makes its
    // bytes here). False when the write failed: the save has failed.
    bool PutFrame(const SaveRenderSettings& s, SaveFrameResult& frame);
    // Rendering frame (from 0) failed on another thread with error (what it
    // threw: std::bad_alloc when no memory was left): the save has failed,
    // with why as the save's error, and the file is abandoned at the finish.
    void FailRender(int frame, const std::exception_ptr& error);
    // Frame (from 0) has no picture at all: the save fails as on a frame
    // that cannot be loaded (the input's fault), never leaving it out.
    void FailFrame(int frame);
    // Moves on to the next frame; false when the range is done.
    bool NextFrame();
    // The frames left to write, this one included.
    int FramesLeft() const;
    // Finishes the file (trailer), closes the progress observer and calls
    // m_onFinished.
    void Finish();

    int m_nSaveFrame = 0;  // the frame the next step writes, from 0
    int m_nSaveLast = 0;   // the last frame to write
    int m_nSaveFirst = 0;  // the first frame written
    int m_bAbort = 0;      // stop at the next tick (zent-export, closing views)
    // Called once when the file has been finished (true: the save succeeded).
    std::function<void(bool ok)> m_onFinished;
    // Called once the save has succeeded, its file committed and the
    // progress observer closed, before the save's threads and memory are
    // released and m_onFinished is called: zent-export ends the process here.
    std::function<void()> m_onCommitted;

private:
    // Opens the file (its header carries the clip palette when one was made).
    bool OpenFile(CSaveTarget target, bool append);
    // A slice of the clip palette's pass; the file is opened at its end.
    void StepPass();
    // The pass was stopped: nothing was written, the lock goes.
    void AbandonPass();
    // A slice of the pipeline, or the finish once it is done.
    void StepPipeline();
    // The view shows the frame being saved, at most every few ticks' time.
    void FollowNow();
    // The frame's place, size and delay for the ordinal-th frame of the save.
    void PlaceFrame(SaveFrameSource& frame, int ordinal) const;
    // The frame the save writes next, when the pass kept its source picture
    // (frame.bits points into the kept copy, which stays until the save ends).
    bool TakeKeptFrame(SaveFrameSource& frame);
    // Loads frame n and decodes it (a delta frame after its run, unless the
    // frame before it is what the last load left).
    bool LoadAndDecode(int n);
    // Loads frame n without decoding it (after the run before it, as above).
    bool LoadOnly(int n);
    // Hands the loaded sample over undecoded when it decodes alike on any
    // decoder; false when it has to go through DrawDib's decoder.
    bool HandOffSample(SaveFrameHandoff& handoff);
    // The loaded frame of a libavformat movie converting later: its picture
    // into handoff, frame's header set. False when it goes the usual way.
    bool HandOffVideoPicture(SaveFrameHandoff& handoff, SaveFrameSource& frame);
    // DrawDib's decoder decodes what it missed before frame n
    // (DrawDibCatchUp); frame n - 1 is then loaded and DrawDib's picture.
    bool CatchUpDecoder(int n);
    // Adds cs (10 ms units) to the delay of the last frame written. False
    // when the write failed: the save has failed.
    bool LengthenLastFrame(int32_t cs);
    // Writes a frame's bytes where the next one goes. False when the write failed.
    bool WriteFrame(const std::vector<uint8_t>& bytes);
    // Writes the quality mode's queued frames that are encoded, in order
    // (with wait, at least the oldest). False when the save has failed.
    bool WriteEncoded(bool wait);
    // The first and last frame of the document's save range.
    void SaveRange(int& first, int& last) const;
    // See SaveRenderSettings::framesAsTheFile.
    bool FramesAsTheFile() const;
    // The frames of first..last a save with frames chosen by time writes,
    // or the quality mode's frames with delays that follow their real times
    // (movie and AVI documents whose delay is still the file's); otherwise
    // none, and the save writes first..last with the settings' delay.
    std::vector<FramePick> TimedPicks(int first, int last) const;

    ISaveView& m_view;
    HGIFFILE m_hSaveFile;
    std::unique_ptr<CQualitySave> m_pQuality;  // the quality mode's stages (null: plain frames)
    std::unique_ptr<ISaveProgress> m_pProgressDlg;
    // The tick's renderer, the frame it renders and the frame before.
    std::unique_ptr<SaveRenderScratch> m_pScratch;
    SaveFrameResult m_result;
    // What m_result was rendered from: DrawDib's picture (0: not known) and the frame's place and delay.
    struct RenderedAs {
        uint64_t picture = 0;
        int width = 0, height = 0, left = 0, top = 0;
        int32_t delayCs = -1;
        bool operator==(const RenderedAs&) const = default;
    } m_renderedAs;
    SaveFrameCopy m_prev;       // the tick's frame before
    SaveFrameCopy m_lastFrame;  // the quality mode: the frame loaded last
    bool m_bHaveLast = false;
    // The frames chosen by time (empty: every frame of the range, in turn).
    std::vector<FramePick> m_aPicks;
    size_t m_nPick = 0;
    uint64_t m_nLastFrameStart = 0;  // where the last frame written begins in the file
    bool m_bWroteFrame = false;
    CLzwEncoder m_encoder;  // the quality mode's ordered stage
    std::vector<uint8_t> m_encoded;  // a queued frame's bytes, taken to be written
    // The drawing extents when the save began: the file's screen is made
    // from them, so every frame keeps them though the window is resized.
    RECT m_rcSave{};
    int m_nLastLoaded = -1;  // document frame the last step left loaded
    // Samples handed over undecoded (LoadSaveFrame with a handoff).
    bool m_bUnwatched = false;
    VideoFramePicture m_lastVideo;  // the last libavformat movie picture handed over
    bool m_bHandOff = true;  // still allowed in this save: no sample has had to go through DrawDib since
    int m_nWritten = 0;
    int m_nFailedFrame = -1;
    bool m_bFailed = false;
    bool m_bOpenFailed = false;
    // The clip palette's pass: the target locked, waiting for the palette.
    struct Pending;
    std::unique_ptr<Pending> m_pPending;
    // The pass keeps the source pictures of the save's first frames (while
    // m_bKeeping: the frames loaded so far have all loaded), m_nFramesKept of them.
    uint64_t m_nKeptBudget = kKeptPassFramesBudget;
    int m_nFramesKept = 0;
    bool m_bKeeping = false;
    int m_nThreads = 0;
    std::unique_ptr<CParallelExport> m_pPipeline;
    int64_t m_nShownAt = 0;  // steady clock, ms: when the view last showed the saved frame
    Status m_status;
};

// Starts a save in the view: at most one loop runs per view, so this returns
// null (starting nothing) while one runs; a finished loop is replaced. The
// loop returned belongs to the view.
CSaveLoop* StartSaveLoop(ISaveView& view, const std::string& path, bool append,
                         std::unique_ptr<ISaveProgress> progress, CSaveTarget* held = nullptr);
// True while the view's loop is writing.
bool SaveLoopRunning(const ISaveView& view);

}  // namespace zent
