#include "export/quality/scenecut.h"

#include <algorithm>
#include <cstdlib>

namespace zent {

namespace {

// A cut changes at least this share of the picture's colours ...
constexpr double kCutFloor = 0.3;
// ... and this many times more than any of the kCutWindow frames on either
// side of it change: a fade or a fast pan changes every frame alike.
constexpr double kCutRatio = 3.0;
constexpr int kCutWindow = 2;

}  // namespace

void CutThumbSize(int w, int h, int& tw, int& th) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (w >= h) {
        tw = std::min(w, kCutThumbSide);
        th = std::max(1, int(int64_t(h) * tw / w));
    } else {
        th = std::min(h, kCutThumbSide);
        tw = std::max(1, int(int64_t(w) * th / h));
    }
}

void CSceneCuts::AddFrame(const uint8_t* rgba, int w, int h) {
    Histogram cur{};
    const size_t n = rgba && w > 0 && h > 0 ? size_t(w) * size_t(h) : 0;
    constexpr int s = 8 - kBits;
    for (size_t i = 0; i < n; ++i, rgba += 4)
        ++cur[size_t(rgba[0] >> s) << (2 * kBits) | size_t(rgba[1] >> s) << kBits | size_t(rgba[2] >> s)];
    double change = 0;
    if (m_prevTotal > 0 && n > 0) {
        // Shares, so that frames of other sizes compare too.
        double sum = 0;
        for (size_t c = 0; c < cur.size(); ++c)
            sum += std::abs(double(cur[c]) / double(n) - double(m_prev[c]) / double(m_prevTotal));
        change = sum / 2;
    }
    m_change.push_back(float(change));
    if (n > 0) {
        m_prev = cur;
        m_prevTotal = uint32_t(n);
    }
}

void CSceneCuts::AddMissing() { m_change.push_back(0); }

int CSceneCuts::Decided() const { return m_bFinished ? Frames() : std::max(Frames() - kCutWindow, 0); }

bool CSceneCuts::IsCut(int i) const {
    if (i <= 0 || i >= Frames()) return false;
    const double d = m_change[size_t(i)];
    if (d < kCutFloor) return false;
    double around = 0;
    for (int j = std::max(1, i - kCutWindow); j <= std::min(Frames() - 1, i + kCutWindow); ++j)
        if (j != i) around = std::max(around, double(m_change[size_t(j)]));
    return d >= kCutRatio * around;
}

}  // namespace zent
