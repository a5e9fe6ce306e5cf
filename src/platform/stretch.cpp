// Placeholder until the real stretching copies land.
#include "platform/stretch.h"

namespace zent {

struct CNearestColor::Impl {};
CNearestColor::CNearestColor(const RGBQUAD*, int) {}
CNearestColor::~CNearestColor() = default;
uint8_t CNearestColor::Map(uint8_t, uint8_t, uint8_t) { return 0; }
uint8_t CNearestColor::Search(const RGBQUAD*, int, uint8_t, uint8_t, uint8_t) { return 0; }
bool StretchToCanvas(const FormatBlock&, const uint8_t*, size_t, Canvas&, int, int, int, int) { return false; }
bool StretchToDib(const FormatBlock&, const uint8_t*, size_t, Dib&) { return false; }
RGBQUAD SourcePixel(const FormatBlock&, const uint8_t*, int, int) { return {}; }

}  // namespace zent
