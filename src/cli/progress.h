// The progress bar of a GIF save on stderr: frames done / total, elapsed
// time and the estimated size of the output.
#pragma once

#include <chrono>
#include <string>

#include "export/saveloop.h"

namespace zent::cli {

class CProgressBar : public ISaveProgress {
public:
    // draw: false keeps the bar silent (no terminal, or --quiet).
    CProgressBar(const ISaveView& view, std::string output, bool draw);
    void SetCounterText(const std::string& text) override;
    bool AbortRequested() const override { return false; }
    void Close() override;

private:
    void Draw(int done, int total);

    const ISaveView& m_view;
    std::string m_output;
    bool m_bDraw;
    bool m_bDrawn = false;
    int m_nFirst = -1;
    uint64_t m_nStartSize = 0;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace zent::cli
