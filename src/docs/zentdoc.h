// QuickTime movie documents: finds the movie atom, picks a video track, keeps
// its sample tables in memory and loads one compressed frame at a time for
// DrawDib ("cvid", "IV32", and "jpeg" passed on as "MJPG").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docs/document.h"
#include "docs/qtatoms.h"

namespace zent {

class CFileReader;

// Largest compressed sample the frame buffer is grown to.
constexpr uint32_t kMaxSampleBytes = 64u << 20;

class CZentDoc : public CDocumentBase {
public:
    CZentDoc() = default;
    ~CZentDoc() override;
    DocType Type() const override { return DocType::Movie; }

    bool LoadCurrentFrame(const char* path = nullptr) override;
    void NextTrack() override;
    void PrevTrack() override;

    // The reading steps. Each opens the file by its path and closes it again.
    // Format code of the first sample description of track n ("trak" number
    // n of "moov"), as the file's four bytes; 0 when the path to it fails.
    uint32_t GetTrackFormat(const std::string& path, int32_t track) const;
    // A video track: its media handler is "vide" (or it has none) and its
    // sample description is not "raw " (sound in the oldest movies).
    bool IsVideoTrack(const std::string& path, int32_t track) const;
    bool CountTracks(const std::string& path);       // sets m_nLastTrack: the last video track
    bool SelectFirstTrack(const std::string& path);  // the first video track
    // Size, chunk-run and offset tables of m_nCurTrack and the frame count.
    // Changes nothing unless it succeeds.
    bool ReadSampleTables(const std::string& path);
    bool ReadVideoFormat(const std::string& path);  // format block, frame buffer, work blocks
    bool ReadFrameTiming(const std::string& path);  // m_nPlayInterval and m_nDelay
    void FreeSampleTables();
    using CDocumentBase::FreeFrameBlocks;

    // --- reader state ---
    uint32_t m_nSampleSizeCount = 0;
    std::vector<uint32_t> m_hSampleSizes;
    uint32_t m_nChunkRunWords = 0;           // "stsc" entries x 3
    std::vector<uint32_t> m_hChunkRuns;      // first chunk, samples per chunk, description
    std::vector<uint32_t> m_hSampleOffsets;  // absolute file offset of each sample
    // Largest sample seen (only grows while open), capped by the file size
    // and kMaxSampleBytes.
    uint32_t m_nMaxSampleSize = 0;
    CMovieAtoms m_movie;  // the movie atom, read once at the open

protected:
    bool ReadDocument(const std::string& path) override;
    void ResetReader() override;
    void CloseReader() override { FreeSampleTables(); }

private:
    bool SwitchTrack(int32_t track);
    bool SeekCinepakKeyFrame(const CFileReader& file, uint32_t& flags);
    bool ReadSample(const CFileReader& file, int32_t frame);
};

}  // namespace zent
