#include "export/quality/frametiming.h"

#include <algorithm>

namespace zent {

namespace {

using Wide = __int128;

// a / b rounded to the nearest, halves away from zero (a >= 0, b > 0).
int64_t RoundDiv(Wide a, Wide b) { return int64_t((2 * a + b) / (2 * b)); }

}  // namespace

std::vector<FramePick> PickFrames(const FrameTimes& times, int first, int last, int fromMs, int toMs,
                                  int fpsMilli) {
    std::vector<FramePick> picks;
    if (!times.ticks || times.ticksPerSecond <= 0 || last < first) return picks;
    const Wide tps = times.ticksPerSecond;
    // Times in ticks x 1000, so that milliseconds compare exactly.
    const Wide from = Wide(std::max(fromMs, 0)) * tps;
    const Wide to = toMs > 0 ? Wide(toMs) * tps : -1;
    auto at = [&](int n) { return Wide(times.ticks(n)) * 1000; };

    // The frames that start within the range, and where the last one ends.
    int a = first;
    while (a <= last && at(a) < from) ++a;
    int b = a - 1;
    while (b < last && (to < 0 || at(b + 1) < to)) ++b;
    if (b < a) return picks;
    const Wide start = at(a);
    Wide end = at(b + 1);
    if (to >= 0) end = std::min(end, to);
    end = std::max(end, start);
    // Centiseconds from the first frame's start, rounded.
    auto cs = [&](Wide t) { return RoundDiv((t - start) * 100, tps * 1000); };

    if (fpsMilli <= 0) {
        picks.reserve(size_t(b - a) + 1);
        for (int i = a; i <= b; ++i) {
            const Wide next = i < b ? at(i + 1) : end;
            picks.push_back({i, int32_t(cs(next) - cs(at(i)))});
        }
        return picks;
    }
    // Slot of a time: its start time x rate, rounded to the nearest.
    auto slot = [&](Wide t) { return RoundDiv((t - start) * fpsMilli, tps * 1000 * 1000); };
    auto slotCs = [&](int64_t s) { return RoundDiv(Wide(s) * 100 * 1000, fpsMilli); };
    const int64_t slots = std::max<int64_t>(slot(end), 1);
    int64_t s = 0;  // the first slot the frame i would show in
    for (int i = a; i <= b && s < slots; ++i) {
        const int64_t own = std::max(slot(at(i)), s);
        const int64_t next = i < b ? std::min(slot(at(i + 1)), slots) : slots;
        if (next <= own) continue;  // a later frame has its slots
        picks.push_back({i, int32_t(slotCs(next) - slotCs(own))});
        s = next;
    }
    return picks;
}

}  // namespace zent
