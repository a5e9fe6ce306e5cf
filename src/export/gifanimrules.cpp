/*
 * Reading rules for the animation page's edits: text becomes a number, and the number goes into
 * GifAnimValues with the frame range kept in order and the delay kept within 32 bits.
 */
#include "export/gifanimrules.h"

#include <cstdint>
#include <limits>

namespace zent {

void GifAnimValues::CopyIn(const SettingsDialogData& d) {
    m_nDelay = d.m_nDelay;
    m_bNoLoop = d.m_bNoLoop;
    m_nFrameCount = d.m_nFrameCount;
    m_nStartFrame = d.m_nStartFrame;
    m_nEndFrame = d.m_nEndFrame;
    m_nFrameRange = d.m_nFrameRange;
}

void GifAnimValues::CopyOut(SettingsDialogData& d) const {
    d.m_nDelay = m_nDelay;
    d.m_bNoLoop = m_bNoLoop;
    d.m_nStartFrame = m_nStartFrame;
    d.m_nEndFrame = m_nEndFrame;
    d.m_nFrameRange = m_nFrameRange;
}

int32_t ReadEditNumber(std::string_view text) {
    size_t i = 0, n = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (i < n && blank(text[i])) ++i;
    // Only a minus is accepted as a sign, so "+5" reads as 0.
    bool negative = i < n && text[i] == '-';
    if (negative) ++i;
    if (i == n || text[i] < '0' || text[i] > '9') return 0;
    int64_t value = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // One past the maximum is let through so that "-2147483648" can be read; the check after
        // negation drops the positive one. Testing at each digit also keeps long input from
        // overflowing value.
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) return 0;
    }
    while (i < n && blank(text[i])) ++i;
    if (i != n) return 0;
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return 0;
    return int32_t(value);
}

bool ReadStartFrame(GifAnimValues& v, int32_t value) {
    v.m_nStartFrame = value;
    return RaiseEndToStart(v.m_nStartFrame, v.m_nEndFrame);
}

bool ReadEndFrame(GifAnimValues& v, int32_t value) {
    // With start 5, an entry of 3 becomes 5.
    v.m_nEndFrame = value;
    return RaiseEndToStart(v.m_nStartFrame, v.m_nEndFrame);
}

void ReadDelay(GifAnimValues& v, int32_t value) {
    // 300000000 units would be 3000000000 ms, which is stored as 2147483647.
    int64_t ms = int64_t(value) * 10;
    if (ms > std::numeric_limits<int32_t>::max()) ms = std::numeric_limits<int32_t>::max();
    if (ms < std::numeric_limits<int32_t>::min()) ms = std::numeric_limits<int32_t>::min();
    v.m_nDelay = int32_t(ms);
}

}  // namespace zent
