// Placeholder until the FFmpeg-backed implementation lands: nothing decodes.
#include "platform/drawdib.h"

namespace zent {

class CDrawDib {};

HDRAWDIB DrawDibOpen() { return new CDrawDib; }
void DrawDibClose(HDRAWDIB h) { delete h; }
bool DrawDibDraw(HDRAWDIB, Canvas*, int, int, int, int, const FormatBlock*, const void*, int, int, int, int,
                 uint32_t) {
    return false;
}
const uint8_t* DrawDibGetBuffer(HDRAWDIB, FormatBlock* fmt) {
    if (fmt) *fmt = FormatBlock{};
    return nullptr;
}

}  // namespace zent
