/*
 * Draws a one-line save progress bar on stderr, taking its numbers from the view's save loop
 * rather than from the text it is handed. The first counter update fixes the starting frame and
 * file size, and later draws measure against both. Closing redraws with the count of frames
 * written, then ends the line.
 */
#include "cli/progress.h"

#include <sys/stat.h>

#include <cstdio>

namespace zent::cli {

namespace {

uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

std::string Bytes(double n) {
    char buf[32];
    if (n < 1024) std::snprintf(buf, sizeof buf, "%.0f B", n);
    else if (n < 1024 * 1024) std::snprintf(buf, sizeof buf, "%.1f KiB", n / 1024);
    else std::snprintf(buf, sizeof buf, "%.1f MiB", n / (1024 * 1024));
    return buf;
}

}  // namespace

CProgressBar::CProgressBar(const ISaveView& view, std::string output, bool draw)
    : m_view(view), m_output(std::move(output)), m_bDraw(draw), m_start(std::chrono::steady_clock::now()) {}

void CProgressBar::SetCounterText(const std::string&) {
    const CSaveLoop* loop = m_view.GetSaveLoop();
    if (!m_bDraw || !loop) return;
    if (m_nFirst < 0) {
        m_nFirst = loop->m_nSaveFrame;
        m_nStartSize = loop->FileBytes();
    }
    // With frames 5 to 14, the first call draws 0/10.
    Draw(loop->m_nSaveFrame - m_nFirst, loop->m_nSaveLast - m_nFirst + 1);
}

void CProgressBar::Draw(int done, int total) {
    if (total < 1) total = 1;
    double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    // The file grows in a temporary while the save runs; once finished it is the output.
    const CSaveLoop* loop = m_view.GetSaveLoop();
    uint64_t size = loop && loop->IsRunning() ? loop->FileBytes() : FileSize(m_output);
    // Only growth since the first update is scaled: from 1000 to 5000 bytes after 10 of 40 frames
    // gives 1000 + 4000 * 4 = 17000. The min keeps the unsigned subtraction from wrapping if the
    // file is smaller than at the start.
    double estimate = done > 0 ? double(m_nStartSize) + double(size - std::min(size, m_nStartSize)) * total / done
                               : double(size);
    constexpr int kWidth = 30;
    int filled = int(int64_t(kWidth) * done / total);
    std::string bar(size_t(filled), '#');
    // Pads with dashes, or cuts to 30 if done exceeds total.
    bar.resize(kWidth, '-');
    std::fprintf(stderr, "\r[%s] %d/%d  %.1fs  ~%s   ", bar.c_str(), done, total, elapsed,
                 Bytes(estimate).c_str());
    std::fflush(stderr);
    m_bDrawn = true;
}

void CProgressBar::Close() {
    if (!m_bDrawn) return;
    const CSaveLoop* loop = m_view.GetSaveLoop();
    if (loop && m_nFirst >= 0) Draw(loop->FramesWritten(), loop->m_nSaveLast - m_nFirst + 1);
    std::fputc('\n', stderr);
}

}  // namespace zent::cli
