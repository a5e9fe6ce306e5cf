// Scene cuts among the frames of a save, found while the clip palette's pass
// reads them: each frame's colours are counted in a coarse histogram of a
// small picture of it, and a frame starts a new scene when its histogram
// differs from the one before by much more than the frames around it do. A
// cut changes the colours at once; a pan keeps them, and a fade changes them
// a little at every frame, so neither is taken for a cut.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zent {

// The side of the small picture a frame is measured on.
constexpr int kCutThumbSide = 96;

// The small picture's size for a frame of w x h (the aspect kept, at least 1).
void CutThumbSize(int w, int h, int& tw, int& th);

class CSceneCuts {
public:
    // The change between frame i (from 0, added in order) and the frame
    // before: half the L1 distance of their histograms, 0..1.
    void AddFrame(const uint8_t* rgba, int w, int h);
    // A frame that could not be read: it changes nothing.
    void AddMissing();
    int Frames() const { return int(m_change.size()); }
    // Frames 0..Decided()-1 are known to start a scene or not.
    int Decided() const;
    // Every frame is decided: no frame comes after the last one added.
    void Finish() { m_bFinished = true; }
    bool IsCut(int i) const;
    double Change(int i) const { return i >= 0 && i < Frames() ? m_change[size_t(i)] : 0; }

private:
    static constexpr int kBits = 3;  // per channel: 512 cells
    using Histogram = std::array<uint32_t, size_t(1) << (3 * kBits)>;
    Histogram m_prev{};
    uint32_t m_prevTotal = 0;
    std::vector<float> m_change;
    bool m_bFinished = false;
};

}  // namespace zent
