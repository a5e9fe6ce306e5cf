// The GIF save loop: one frame per tick of the view's timer 104, shown in the
// view while it is written, with a progress observer that shows the counter
// and can ask to stop. Qt-free: the program's timer, zent-export's plain loop
// and the tests all drive OnSaveTimer.
//
// Ownership: the loop belongs to its view core (CViewCore::m_pSaveLoop); it is
// made by StartSaveLoop, replaced by the next save once it has finished, and
// deleted with the view (DestroySaveLoop). Deleting a loop that still runs
// finishes its file (the frames written so far and the trailer) and closes
// its progress dialog.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "export/gifwriter.h"
#include "views/viewcore.h"

namespace zent {

class CQualitySave;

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
};

extern const char* const kSaveCounterFormat;  // "(ﾌﾚｰﾑ %d / %d)"

class CSaveLoop {
public:
    explicit CSaveLoop(CViewCore& view);
    ~CSaveLoop();  // finishes a running save
    CSaveLoop(const CSaveLoop&) = delete;
    CSaveLoop& operator=(const CSaveLoop&) = delete;

    // Opens the GIF (a new file, or the existing one when append is set),
    // computes the range and sets timer 104. False, with the progress
    // observer closed, when there is no file to write (append has shown its
    // message).
    bool StartGifSave(const std::string& path, bool append, std::unique_ptr<ISaveProgress> progress);
    // One tick of timer 104: writes the next frame, or finishes.
    void OnSaveTimer();

    bool IsRunning() const { return m_hSaveFile != nullptr; }
    // A write failed: the file holds the frames written before, and a trailer.
    bool Failed() const { return m_bFailed; }
    int FramesWritten() const { return m_nWritten; }

    int m_nSaveFrame = 0;  // the frame the next tick writes, from 0
    int m_nSaveLast = 0;   // the last frame to write
    int m_bAbort = 0;      // stop at the next tick (zent-export, closing views)
    // Called once when the file has been finished (true: every write succeeded).
    std::function<void(bool ok)> m_onFinished;

private:
    // zent-export's multi-threaded driver of the same loop (export/parallelexport.h).
    friend class CParallelExport;

    void Finish();
    // Movie and AVI documents: decode from the key frame at or before frame
    // up to the frame before it, without drawing or writing, so that frame
    // lands on the right picture.
    void DecodeUpTo(int frame);

    // Loads frame n the way a tick does, without drawing it.
    void LoadWithoutDrawing(int n);
    // The first and last frame of the document's save range.
    void SaveRange(int& first, int& last) const;

    CViewCore& m_view;
    HGIFFILE m_hSaveFile;
    std::unique_ptr<CQualitySave> m_pQuality;  // the quality mode's stages (null: plain frames)
    std::unique_ptr<ISaveProgress> m_pProgressDlg;
    int m_nLastWritten = -1;  // document frame the last tick left loaded
    int m_nWritten = 0;
    bool m_bFailed = false;
};

// Starts a save in the view: at most one loop runs per view, so this returns
// null (starting nothing) while one runs; a finished loop is replaced. The
// loop returned belongs to view.m_pSaveLoop.
CSaveLoop* StartSaveLoop(CViewCore& view, const std::string& path, bool append,
                         std::unique_ptr<ISaveProgress> progress);
// True while the view's loop is writing.
bool SaveLoopRunning(const CViewCore& view);
// The view goes away: finishes a running save and deletes the loop.
void DestroySaveLoop(CViewCore& view);

}  // namespace zent
