// The parsed form of an AVI file that the AVI file services hand out: stream
// headers and formats, and one sample table per stream built from the file's
// index. Internal to platform/avifile.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/avifile.h"
#include "platform/file.h"

namespace zent::avi {

// Most samples one stream may list (at 30 frames a second about 77 hours).
constexpr uint32_t kMaxSamplesPerStream = 1u << 23;
// Most samples of all streams together (16 bytes each in memory).
constexpr uint32_t kMaxSamplesPerFile = 1u << 24;
// Most RIFF "AVIX" extensions followed.
constexpr int kMaxRiffExtensions = 4096;

struct Sample {
    uint64_t offset = 0;  // first data byte in the file
    uint32_t size = 0;
    bool key = false;
    bool bad = false;  // lies outside the file or is too large: reading it fails
};

struct Stream {
    AVISTREAMINFOA info;
    std::vector<uint8_t> format;  // the "strf" bytes kept (at most kAviMaxFormatBytes)
    uint32_t formatSize = 0;      // the "strf" size the file declares
    uint64_t indxPos = 0, indxSize = 0;  // OpenDML "indx" chunk data, when present
    std::vector<Sample> samples;
    std::vector<int32_t> keys;  // sample numbers of the key frames, ascending
    // A palettised stream's colour table after each of its palette changes
    // ("##pc" chunks): the whole table in force from sample `from` on, in
    // file order. Empty when the file changes no colour.
    struct PaletteFrom {
        int32_t from;
        std::array<RGBQUAD, 256> colors;
    };
    std::vector<PaletteFrom> palettes;
};

struct File {
    CFileReader reader;
    std::vector<Stream> streams;
    uint32_t totalSamples = 0;
};

constexpr uint32_t kRIFF = FourCC('R', 'I', 'F', 'F');
constexpr uint32_t kLIST = FourCC('L', 'I', 'S', 'T');

// One chunk header read from a cursor: its id, declared size, the list type
// of a "LIST"/"RIFF", and a window on its data clipped to what the parent
// holds (a file cut short keeps the part that is there).
struct Chunk {
    uint32_t id = 0, listType = 0;
    uint64_t declared = 0;
    ByteCursor data;
};
// Reads the next chunk; the cursor moves past it and its pad byte.
bool NextChunk(ByteCursor& parent, Chunk& ck);

// Reads headers and indexes of the open file into f. False when it is not an
// AVI file this reader understands (no RIFF "AVI " header, no "hdrl").
bool Parse(File& f);

}  // namespace zent::avi
