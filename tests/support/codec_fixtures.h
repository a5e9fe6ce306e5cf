// Reads the small AVI fixtures made with ffmpeg (tests/data/codec) into the
// video format and the compressed frames, so that DrawDib can be fed without
// the program's own AVI reader. Test use only: it walks RIFF chunks of
// well-formed files and fails on anything unexpected.
#pragma once

#include <string>
#include <vector>

#include "platform/bitmap.h"

namespace zent::test {

struct CodecFrame {
    std::string data;
    bool key = false;
};

struct CodecFixture {
    FormatBlock format;  // the stream's format chunk (header and colour table)
    std::vector<CodecFrame> frames;
    // The reference decode: each frame top-down, 3 bytes (B, G, R) a pixel.
    std::string reference;
};

// Loads tests/data/codec/<name>.avi and <name>.bgr.
bool LoadCodecFixture(const std::string& name, CodecFixture& out);
// Loads an AVI file and its reference decode, both named from tests/data.
bool LoadAviFixture(const std::string& avi, const std::string& reference, CodecFixture& out);

}  // namespace zent::test
