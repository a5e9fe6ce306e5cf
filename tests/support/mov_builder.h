// Byte-level QuickTime fixtures: movies with exactly the atoms, tracks,
// sample tables and layout a test needs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zent::test {

std::string BeU16(uint16_t v);
std::string BeU32(uint32_t v);
// size + type + payload.
std::string QtAtom(const std::string& type, const std::string& payload);

struct MovTrack {
    std::string format = "cvid";          // first sample description's code; "raw " gets a sound one
    std::string handler;                  // the media handler's subtype; empty: "soun" for "raw ", else "vide"
    uint32_t width = 64, height = 48;     // tkhd track size (integer parts)
    std::vector<std::string> samples;     // sample data, in order
    uint32_t samplesPerChunk = 1;         // data layout and default "stsc" entry
    std::vector<uint32_t> chunks;         // samples in each chunk; empty: by samplesPerChunk
    std::vector<std::array<uint32_t, 3>> stsc;  // entries as written; empty: {1, samplesPerChunk, 1}
    std::vector<uint32_t> stszSizes;      // sizes as written; empty: the samples' sizes
    std::optional<uint32_t> stszCount, stscCount, stcoCount;  // count fields as written
    uint32_t sampleDuration = 40;         // first "stts" entry
    int mdhdVersion = 0;                  // 0, 1, or -1: no media header
    uint32_t mediaTimeScale = 600;
    // Atoms left out.
    bool noTkhd = false, noMdia = false, noMinf = false, noStbl = false, noStsd = false;
    bool noStsz = false, noStsc = false, noStco = false, noStts = false;
};

enum class MovPart { Ftyp, Wide, Free, Mdat, Moov };

struct MovSpec {
    std::string prefix;  // raw bytes at the start of the file (offsets count them)
    std::vector<MovPart> layout{MovPart::Mdat, MovPart::Moov};
    uint32_t movieTimeScale = 600;
    bool noMvhd = false;
    std::vector<MovTrack> tracks;
};

std::string BuildMov(const MovSpec& spec);
// BuildMov written to TempPath(name); returns the path.
std::string WriteMov(const std::string& name, const MovSpec& spec);

// A fake Cinepak frame of `size` bytes (at least 4): the flags byte (0 for a
// key frame, 1 otherwise), the 24-bit big-endian length (`length`, default
// size) and filler bytes `fill`.
std::string CinepakFrame(bool key, uint32_t size, uint8_t fill = 0x55,
                         std::optional<uint32_t> length = std::nullopt);
// A track of `count` fake Cinepak frames of 40 + frame bytes each, key frames
// where listed.
MovTrack CinepakTrack(uint32_t count, const std::vector<uint32_t>& keyFrames);

}  // namespace zent::test
