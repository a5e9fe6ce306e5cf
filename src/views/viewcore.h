// The behaviour the four views share, without a window system: fitting,
// zoom, drawing, size changes, status texts, playback and navigation, the
// effect toggles. The Qt views (and zent-export's headless view) forward their
// events here and implement IViewWindow.
#pragma once

#include <memory>
#include <string>

#include "docs/document.h"
#include "export/saveloop.h"
#include "platform/bitmap.h"
#include "platform/cmdui.h"

namespace zent {

// What the behaviour needs from the window it lives in.
class IViewWindow {
public:
    virtual ~IViewWindow() = default;
    // The client rectangle (exclusive edges); the extents are right - left + 1.
    virtual RECT GetClientRect() const = 0;
    // The drawing surface, at least the client extents in size; it keeps its
    // contents between paints.
    virtual Canvas& GetCanvas() = 0;
    // Horizontal scroll bar: range min..max (max < min hides it), position.
    virtual void SetScrollRange(int min, int max) = 0;
    virtual void SetScrollPos(int pos) = 0;
    virtual int GetScrollPos() const = 0;
    virtual void SetTimer(int id, int ms) = 0;
    virtual void KillTimer(int id) = 0;
    // The surface changed: show it.
    virtual void UpdateWindow() = 0;
    // Size the child frame so the visible client area is w x h pixels.
    virtual void ResizeClient(int w, int h) = 0;
    // The current frame changed (shown, saved, reloaded): what the window
    // shows of it besides the picture (the status panes) follows now.
    virtual void OnFrameChanged() {}
    // False when nothing ever shows the surface (zent-export): a document
    // that is its own picture (GIF, BMP) is then not drawn on it. Movie and
    // AVI frames are still drawn: drawing decodes them.
    virtual bool ShowsPicture() const { return true; }
};

// One view of one document. The type of the document decides the
// differences (scroll bar, no playback for bitmaps).
class CViewCore : public ISaveView {
public:
    CViewCore(CDocumentBase& doc, IViewWindow& wnd);
    ~CViewCore() override;
    CViewCore(const CViewCore&) = delete;
    CViewCore& operator=(const CViewCore&) = delete;

    CDocumentBase& GetDocument() const override { return m_doc; }
    IViewWindow& GetWindow() const { return m_wnd; }
    DocType Type() const { return m_doc.Type(); }
    bool HasScrollBar() const { return Type() != DocType::Bmp; }

    // Frame size W x H: the format block's, or the GIF's logical screen.
    void GetFrameSize(int& w, int& h) const;
    // Client extents of the window (right - left + 1, bottom - top + 1).
    void GetClientExtents(int& w, int& h) const;

    void OnInitialUpdate();      // scroll range, fit the frame, m_bInitialized
    void ZoomTo(int percent);    // resize so the drawing area is percent % of the frame
    void DrawFrame();            // draws the current frame onto the window's canvas
    void OnSize();               // after a size change of the window
    std::string FramePaneText() const;  // pane 102
    std::string SizePaneText() const;   // pane 101

    // Commands this view handles (true), with their update rules; an id the
    // view does not handle returns false and is greyed by the framework.
    // Save image (32788) and export settings (32800) have update rules here
    // but are carried out by the caller: OnCommand returns false for them.
    bool HandlesCommand(int id) const;
    bool OnCommand(int id);
    bool OnUpdateCommand(int id, CmdUI& ui) const;
    void OnTimer(int id);
    // Horizontal scroll message: code SB_..., thumb position (its full value).
    void OnHScroll(int code, int thumbPos);

    // Every change of the current frame goes here: loads frame n the way mode
    // says, moves the scroll bar to where the document landed and draws it.
    // False when the frame could not be loaded; the view then shows what the
    // document holds.
    [[nodiscard]] bool ShowFrame(int n, SeekMode mode);
    void OnPlay();
    void OnStop();
    void OnRepeat();
    void OnNextFrame();
    void OnPrevFrame();
    void OnFirstFrame();
    void OnLastFrame();
    void OnNextTrack();
    void OnPrevTrack();
    void OnGlass();
    void OnInvert();
    void PlayTick();

    // The keys and the wheel of the view. Each lands on the very frame (a
    // delta frame decoded from its key frame), unlike the menu's commands,
    // which keep their key-frame rules; nothing moves while a save runs.
    // False when nothing was done (no frames to step, a save running).
    bool StepExact(int delta);   // delta frames on (back when negative), clamped
    bool ShowExact(int n);       // frame n, clamped
    // The zoom table's next size up (direction > 0) or down from the
    // view's present size; the command it stands for, 0 when there is none.
    int ZoomStep(int direction);
    // The present size in percent of the frame (its width's, rounded).
    int ZoomPercent() const;

    int m_bRepeat = 0;
    int m_bPlaying = 0;
    int m_bInitialized = 0;

    // ISaveView: the view's GIF save (one loop per view, owned here).
    RECT GetClientRect() const override { return m_wnd.GetClientRect(); }
    Canvas& GetCanvas() override { return m_wnd.GetCanvas(); }
    void SetSaveTimer(int ms) override;
    void KillSaveTimer() override;
    void FollowSavedFrame() override;
    void ShowSavedFrame() override { DrawFrame(); }
    CSaveLoop* GetSaveLoop() const override { return m_pSaveLoop.get(); }
    CSaveLoop& ResetSaveLoop() override;
    // Finishes a running save (frames so far, trailer) and drops the loop.
    void DestroySaveLoop() { m_pSaveLoop.reset(); }

    // clamp(n): within 0 .. m_nFrameCount - 1 (0 for a document without frames).
    int Clamp(int n) const;

private:
    void DrawWholeFrame();   // the document's picture over the whole client area
    // A GIF document at its screen's size is copied 1:1 onto the canvas;
    // when its screen changed only in a part since the frame the canvas
    // shows, only that part.
    bool DrawGifChange(const FormatBlock& fmt, const uint8_t* bits);
    void AfterTrackChange();
    int PlayInterval() const;  // how long the current frame stays up in playback (ms)

    CDocumentBase& m_doc;
    IViewWindow& m_wnd;
    int m_nShownGif = -1;  // the GIF frame the canvas shows whole at the screen's size, -1: none
    std::unique_ptr<CSaveLoop> m_pSaveLoop;
};

}  // namespace zent
