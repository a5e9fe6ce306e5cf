// Frames chosen by time: a range given in milliseconds and a frame rate,
// picked from the source frames as ffmpeg's fps filter picks them, with the
// delays of the GIF frames following the frames' real times.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zent {

struct FramePick {
    int frame = 0;        // the source frame, from 0
    int32_t delayCs = 0;  // its delay in the GIF, in 10 ms units
};

struct FrameTimes {
    // When frame n starts (n up to the last frame + 1, the clip's end), in
    // ticks of ticksPerSecond.
    std::function<int64_t(int)> ticks;
    int64_t ticksPerSecond = 1000;
};

// The frames of first..last that start at or after fromMs and before toMs
// (0: the end), each once, with delays in 10 ms units whose sum is the
// time from the first frame to the end of the last, rounded: each delay is
// the rounded time of the next frame's start less the rounded time of its
// own, so no rounding error builds up. With fpsMilli (frames a second x
// 1000; 0 for none) time is cut into slots of 1 / rate seconds from the
// first frame on, each slot showing the last frame whose start rounds to it
// or before (ffmpeg's fps filter, rounding to the nearest): a frame showing
// in no slot is left out, and a frame's delay is the time of its slots.
std::vector<FramePick> PickFrames(const FrameTimes& times, int first, int last, int fromMs, int toMs,
                                  int fpsMilli);

}  // namespace zent
