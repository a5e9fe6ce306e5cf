// The libavformat movie document on arbitrary bytes: open, every frame, the
// navigation commands, track switches, close.
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zent::fuzz::ExerciseDocument(zent::DocType::Video, zent::fuzz::InputFile(data, size, ".mp4"));
    return 0;
}
