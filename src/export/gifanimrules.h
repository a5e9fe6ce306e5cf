// The GIF animation page's values and its reading rules, without a window:
// the Qt page (export/ui/gifanimpage) calls these when an edit loses the
// focus or a button is clicked.
#pragma once

#include <cstdint>
#include <string_view>

#include "export/exportsettings.h"

namespace zent {

struct GifAnimValues {
    int32_t m_nDelay = 100;  // ms
    int32_t m_bNoLoop = 0;
    int32_t m_nFrameCount = 0;
    int32_t m_nStartFrame = 1;
    int32_t m_nEndFrame = 1;
    int32_t m_nFrameRange = kFrameRangeCurrent;

    void CopyIn(const SettingsDialogData& d);
    // Everything but the frame count.
    void CopyOut(SettingsDialogData& d) const;
};

// An edit's text as a signed decimal integer: optional blanks, an optional
// minus sign, digits, optional blanks. Anything else, or a number outside the
// 32-bit range, reads as 0.
int32_t ReadEditNumber(std::string_view text);

// The start edit lost the focus with this value. True when the end frame had
// to be raised to the start frame (the end up-down control then moves to it).
// (RaiseEndToStart, the rule zent-export's --frames shares.)
bool ReadStartFrame(GifAnimValues& v, int32_t value);
// The end edit lost the focus. True when it was raised to the start frame.
bool ReadEndFrame(GifAnimValues& v, int32_t value);
// The delay edit lost the focus: the value is in units of 10 ms (the product
// saturates at the 32-bit limits).
void ReadDelay(GifAnimValues& v, int32_t value);

// The delay up-down control's position at page start: whole units of 10 ms.
inline int32_t DelayUnits(int32_t delayMs) { return delayMs / 10; }
// Up-down controls take their ranges and positions as 16-bit values.
inline int UpDownValue(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// Which of the three range buttons (0 all, 1 current, 2 specified) shows a
// range value: 0 and 1 their own, anything else the third.
inline int RangeButton(int32_t range) {
    return range == kFrameRangeAll ? kFrameRangeAll : range == kFrameRangeCurrent ? kFrameRangeCurrent : kFrameRangeFromTo;
}
// The start and end controls are enabled only for the specified range.
inline bool RangeEditsEnabled(int button) { return button == kFrameRangeFromTo; }
// The loop box is checked when the animation loops.
inline bool LoopChecked(const GifAnimValues& v) { return v.m_bNoLoop == 0; }

}  // namespace zent
