/*
 * Keeps client size, scroll state and timer intervals as plain values, and on a change of size
 * takes the attached view through resize and repaint itself.
 */
#include "views/headless.h"

#include <algorithm>

namespace zent {

CHeadlessWindow::CHeadlessWindow(int clientWidth, int clientHeight) {
    m_nClientWidth = std::max(clientWidth, 0);
    m_nClientHeight = std::max(clientHeight, 0);
    // The view counts extents as right - left + 1, so even a 0 x 0 client needs a 1 x 1 surface.
    m_canvas.Resize(m_nClientWidth + 1, m_nClientHeight + 1);
}

void CHeadlessWindow::ShowNothing() {
    m_bShows = false;
    m_canvas.Resize(1, 1);
}

void CHeadlessWindow::SetClientSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == m_nClientWidth && height == m_nClientHeight) return;
    m_nClientWidth = width;
    m_nClientHeight = height;
    // Newly exposed areas get the window background, white.
    if (m_bShows) m_canvas.Resize(width + 1, height + 1);
    // The new size is stored first because the view reads it back through GetClientRect; OnSize
    // may reload the frame that DrawFrame then draws.
    if (m_pView) {
        m_pView->OnSize();
        m_pView->DrawFrame();
    }
}

void CHeadlessWindow::SetScrollRange(int min, int max) {
    m_nScrollMin = min;
    m_nScrollMax = max;
    // std::clamp needs ordered bounds: a range of 0 to -1 (no frames) is treated as 0 to 0.
    m_nScrollPos = std::clamp(m_nScrollPos, min, std::max(min, max));
}

void CHeadlessWindow::SetScrollPos(int pos) {
    m_nScrollPos = std::clamp(pos, m_nScrollMin, std::max(m_nScrollMin, m_nScrollMax));
}

int CHeadlessWindow::TimerInterval(int id) const {
    auto it = m_timers.find(id);
    return it == m_timers.end() ? 0 : it->second;
}

}  // namespace zent
