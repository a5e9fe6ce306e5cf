// A view window without a window system, for zent-export and the tests: the
// client size is set directly, the surface is a Canvas of the client extents,
// the scroll bar and the timers are plain recorded values.
#pragma once

#include <map>

#include "views/viewcore.h"

namespace zent {

class CHeadlessWindow : public IViewWindow {
public:
    // clientWidth x clientHeight is the visible client area; the drawing
    // extents are one more in each direction.
    explicit CHeadlessWindow(int clientWidth = 0, int clientHeight = 0);

    // The view whose size changes this window reports (size message, then
    // the repaint the window system would do). May be null.
    void Attach(CViewCore* view) { m_pView = view; }

    // Sets the visible client area (clamped at 0); with an attached view a
    // change of size is followed by its size handling and a redraw.
    void SetClientSize(int width, int height);
    // Sets the client area so that the drawing extents are width x height.
    void SetDrawingSize(int width, int height) { SetClientSize(width - 1, height - 1); }
    // Nothing will show the surface (zent-export): it is not kept at the
    // client's size, and the view does not draw a document that is its own
    // picture on it (a movie is still drawn, clipped to one pixel: drawing
    // decodes it).
    void ShowNothing();
    bool ShowsPicture() const override { return m_bShows; }

    RECT GetClientRect() const override { return RECT{0, 0, m_nClientWidth, m_nClientHeight}; }
    Canvas& GetCanvas() override { return m_canvas; }
    void SetScrollRange(int min, int max) override;
    void SetScrollPos(int pos) override;
    int GetScrollPos() const override { return m_nScrollPos; }
    void SetTimer(int id, int ms) override { m_timers[id] = ms; }
    void KillTimer(int id) override { m_timers.erase(id); }
    void UpdateWindow() override { ++m_nUpdates; }
    void ResizeClient(int w, int h) override { SetClientSize(w, h); }

    // What the window records.
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }
    int TimerInterval(int id) const;  // 0 when the timer does not run
    bool ScrollBarVisible() const { return m_nScrollMax > m_nScrollMin; }
    int ScrollMin() const { return m_nScrollMin; }
    int ScrollMax() const { return m_nScrollMax; }
    int Updates() const { return m_nUpdates; }
    const Canvas& Surface() const { return m_canvas; }

private:
    CViewCore* m_pView = nullptr;
    bool m_bShows = true;
    int m_nClientWidth = 0, m_nClientHeight = 0;
    Canvas m_canvas;
    int m_nScrollMin = 0, m_nScrollMax = 0, m_nScrollPos = 0;
    std::map<int, int> m_timers;
    int m_nUpdates = 0;
};

}  // namespace zent
