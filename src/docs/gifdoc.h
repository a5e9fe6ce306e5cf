// GIF documents: single images and animations. The open walks the file once
// for its logical screen, colour tables, loop count and frame table (one
// small entry per image, however many the file holds). The document owns the
// composed screen: loading frame n composes the logical screen as a player
// shows it at frame n (every image drawn over what the one before left after
// its disposal) into a 24-bit frame buffer of the screen's size, which is the
// picture every view and export takes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "docs/document.h"
#include "docs/lzw_decoder.h"

namespace zent {

class ByteCursor;
class CFileReader;

// One image of the file as the frame table holds it.
struct GifFrameEntry {
    uint64_t offset = 0;              // its image separator
    uint16_t left = 0, top = 0, width = 0, height = 0;
    uint16_t delay = 0;               // hundredths of a second
    uint8_t packed = 0;               // its graphic control extension's packed byte (0: none)
    uint8_t transparent = 0;          // and its transparent index
    bool partial = false;             // its data was found not to fill it
    int Disposal() const { return (packed >> 2) & 7; }
    bool Transparent() const { return packed & 1; }
};

// A frame's image as the file gives it, for a save that writes the frames as
// they are: its indices on the screen (cut to it), its own values and colours.
struct GifSourceImage {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;     // width x height, top row first
    uint8_t packed = 0;               // graphic control packed byte (disposal, user input, transparency)
    uint8_t transparent = 0;
    uint16_t delay = 0;               // hundredths of a second
    bool localTable = false;          // colours is the image's own table
    int entries = 256;                // entries of its table
    Palette colors{};
};

class CGifDoc : public CDocumentBase {
public:
    CGifDoc() = default;
    ~CGifDoc() override;
    DocType Type() const override { return DocType::Gif; }

    // Composes frame m_nCurFrame (path null: the document's own path).
    bool LoadCurrentFrame(const char* path = nullptr) override;
    // Reads the screen, the colour tables and the frame table, and sets up
    // the format block and the work blocks.
    bool ScanGifFile(const std::string& path);
    std::optional<GifScreen> Screen() const override { return GifScreen{m_nScreenWidth, m_nScreenHeight}; }

    // The frame table and the image of the frame composed last.
    const std::vector<GifFrameEntry>& Frames() const { return m_aFrames; }
    const GifSourceImage& CurrentImage() const { return m_image; }
    // True when the screen differs from the one frame `since` composed only
    // within r (screen pixels, exclusive right and bottom edges): the screen
    // was composed on from that frame's. False when it is not known.
    bool ChangedSince(int since, RECT& r) const;
    // The file's loop count (the looping extension's), -1 without one.
    int LoopCount() const { return m_nLoopCount; }
    // True while the export settings are still those the open gave the
    // document (nothing the user chose differs), so that a save at the
    // screen's size can write every frame as the file has it.
    bool SettingsAreTheFiles(const ExportSettings& s) const;
    // The file's own loop and delay values still apply.
    bool LoopIsTheFiles(const ExportSettings& s) const { return s.m_bNoLoop == m_fileSettings.m_bNoLoop; }
    bool DelayIsTheFiles(const ExportSettings& s) const { return s.m_nDelay == m_fileSettings.m_nDelay; }
    bool FlagsAreTheFiles(const ExportSettings& s) const {
        return s.m_nGifFlags == m_fileSettings.m_nGifFlags && s.m_nTransparentIndex == m_fileSettings.m_nTransparentIndex;
    }

    // --- read by the GIF view ---
    int32_t m_nScreenWidth = 0, m_nScreenHeight = 0;  // logical screen

    // --- the reader's own ---
    Palette m_aFilePalette{};  // the global colour table (frame 0's own when there is none)
    int m_nGlobalEntries = 0;  // entries of the global table, 0 without one

protected:
    bool ReadDocument(const std::string& path) override { return ScanGifFile(path); }
    void ResetReader() override;

private:
    struct Checkpoint {
        std::vector<uint8_t> screen;  // the screen after the frame's disposal
    };
    bool WalkBlocks(ByteCursor& cur, bool& ended);
    // Decodes frame k's image into m_image (indices cut to the screen).
    bool DecodeImage(const CFileReader& file, int k);
    void Draw();                          // m_image onto the screen
    void Dispose(int k);                  // frame k's disposal on the screen
    void FillRect(int left, int top, int width, int height);
    void SaveRect(int left, int top, int width, int height, std::vector<uint8_t>& out) const;
    void RestoreRect(int left, int top, int width, int height, const std::vector<uint8_t>& from);
    bool Compose(const CFileReader& file, int n);
    // The image decoded last has every pixel of its part of the screen.
    bool ImageComplete(int k) const;

    std::vector<GifFrameEntry> m_aFrames;
    GifSourceImage m_image;
    std::vector<uint32_t> m_rowsDone;  // pixels of each row of m_image the data gave
    int m_nLoopCount = -1;
    ExportSettings m_fileSettings;
    int m_nComposed = -1;                 // the frame the screen shows (not yet disposed), -1: none
    int m_nChangedFrom = -1;              // the frame whose screen it was composed on from, -1: none
    RECT m_rcChanged{};                   // what changed since then
    std::vector<uint8_t> m_aBeforeCurrent;  // the composed frame's rectangle before it was drawn (disposal 3)
    std::map<int, Checkpoint> m_checkpoints;  // frame k -> the screen frame k+1 is drawn on
    int m_nCheckpointStride = 0;
    size_t m_nCheckpointLimit = 0;
    CGifLzwDecoder m_decoder;
};

}  // namespace zent
