// Byte-level builder of AVI files: "hdrl" with one "strl" per stream, "movi"
// with or without "rec " lists, and an "idx1" index (offsets relative to
// "movi" or absolute), OpenDML "indx"/"ix##" indexes with "AVIX" extensions,
// or no index at all. Writes into memory or, for large sparse files, straight
// to disk (frame bytes past each frame's head are left as holes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zent::test {

struct AviFrame {
    std::string head;   // the frame's first bytes
    uint32_t size = 0;  // whole size; bytes past head are zero (0: head.size())
    bool key = true;
};

struct AviStreamSpec {
    std::string type = "vids";
    std::string handler = "cvid";
    std::string chunkType = "dc";  // "dc"/"db" video, "wb" audio
    uint32_t scale = 1, rate = 10;
    uint32_t suggestedBufferSize = 0;
    std::string format;  // the "strf" bytes
    uint32_t frameCount = 0;
    std::function<AviFrame(uint32_t)> frame;
};

enum class AviIndex { Idx1Relative, Idx1Absolute, None, OpenDml, OpenDmlAndIdx1 };

struct AviBuildOptions {
    AviIndex index = AviIndex::Idx1Relative;
    bool recLists = false;          // each frame number's chunks inside LIST "rec "
    uint32_t framesPerRiff = 0;     // OpenDML: start a RIFF "AVIX" after this many frame numbers (0: never)
};

// A BITMAPINFOHEADER (40 bytes) followed by the colour table, if given.
std::string BitmapInfo(int width, int height, int bits, const std::string& compression,
                       const std::vector<uint32_t>& colors = {});
// A stream of frameCount frames whose contents are frames[i] and key flags keys[i]
// (all key when keys is empty).
AviStreamSpec VideoStream(const std::string& format, std::vector<std::string> frames,
                          std::vector<bool> keys = {}, const std::string& handler = "cvid");

std::string BuildAvi(const std::vector<AviStreamSpec>& streams, const AviBuildOptions& opt = {});
// The same layout written to path; false when writing failed.
bool WriteAviFile(const std::string& path, const std::vector<AviStreamSpec>& streams, const AviBuildOptions& opt = {});

}  // namespace zent::test
