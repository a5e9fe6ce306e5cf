// The document record every document type carries, and the operations the
// views and the export code call on any document.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/drawdib.h"
#include "platform/status.h"

namespace zent {
class CFrameRun;
class CRunSignal;
}  // namespace zent

namespace zent {

// Bits 0-2 of m_dwEffectFlags: the palette kind.
constexpr uint32_t kPaletteStandard = 1;
constexpr uint32_t kPaletteBlackWhite = 2;
constexpr uint32_t kPaletteOptimal = 4;
constexpr uint32_t kPaletteKindMask = 7;
constexpr uint32_t kEffectGlass = 0x100;
constexpr uint32_t kEffectInvert = 0x200;
constexpr uint32_t kEffectMask = kEffectGlass | kEffectInvert;

// How a document's frames are exported (palette kind lives in m_dwEffectFlags).
// m_nFrameRange: the frames a GIF save writes, in the order of the GIF page's
// three buttons.
constexpr int32_t kFrameRangeAll = 0;
constexpr int32_t kFrameRangeCurrent = 1;
constexpr int32_t kFrameRangeFromTo = 2;  // m_nStartFrame..m_nEndFrame

struct ExportSettings {
    Palette m_aPalette{};          // base palette of every 256-colour export
    int32_t m_nOffsetR = 0, m_nOffsetG = 0, m_nOffsetB = 0;  // -255..255
    int32_t m_nGifFlags = 0;       // packed byte of each frame's graphic control extension
    int32_t m_nTransparentIndex = 0;
    int32_t m_nBackgroundIndex = 0;
    int32_t m_nFrameRange = kFrameRangeCurrent;
    int32_t m_nStartFrame = 1;     // counted from 1
    int32_t m_nEndFrame = 1;
    int32_t m_nDelay = 100;        // ms between GIF frames
    int32_t m_bNoLoop = 0;
    // The quality mode of GIF saves (all off: the frames are written as above).
    int32_t m_bClipPalette = 0;    // one palette made from the frames of the save range
    int32_t m_bDither = 0;         // error diffusion, stable where the source did not change
    int32_t m_bOptimize = 0;       // frames after the first hold only what changed
    int32_t m_bSmooth = 0;         // area filter when the export is smaller than the source
    int32_t m_nQuality = 0;        // the quality mode's 1..100 along the size/quality curve; 0: exact "unchanged" only
    bool QualityMode() const { return m_bClipPalette || m_bDither || m_bOptimize || m_bSmooth; }
    // Frames chosen by time within the frame range (0: not chosen so): the
    // frames shown from m_nFromMs up to m_nToMs, picked at m_nFpsMilli / 1000
    // frames a second as ffmpeg's fps filter picks them, each frame's delay
    // then the time to the next one picked.
    int32_t m_nFpsMilli = 0;
    int32_t m_nFromMs = 0;
    int32_t m_nToMs = 0;
    // A GIF save's picture size (0: not chosen; one side alone: the other
    // follows the frame's aspect; neither: the view's size).
    int32_t m_nOutWidth = 0;
    int32_t m_nOutHeight = 0;
    bool TimedFrames() const { return m_nFpsMilli > 0 || m_nFromMs > 0 || m_nToMs > 0; }
};

// Movie: QuickTime movies the program's own reader takes; Video: every
// other movie, read through libavformat.
enum class DocType { Movie, Avi, Gif, Bmp, Video };

// The one rule for "a movie": its frames are compressed samples decoded by
// DrawDib, with tracks and key frames (QuickTime, AVI and the libavformat
// movies); GIF and BMP documents are their own pictures.
constexpr bool IsMovieLike(DocType t) { return t == DocType::Movie || t == DocType::Avi || t == DocType::Video; }

// How LoadFrame reaches frame n of a movie or AVI document (the seek flags
// m_bKeyFrameSeek and m_bSeekBackward); GIF and BMP documents load n itself.
enum class SeekMode {
    Exact,        // n itself, a delta frame decoding onto the picture before it (playback, the save)
    KeyForward,   // n when it is a key frame, otherwise the next key frame (stepping on, jumps, the thumb)
    KeyBackward,  // n when it is a key frame, otherwise the one before (stepping back)
    Reload,       // a key frame searched the way the last seek searched (a size change reloads so)
};

// A GIF document's logical screen: its frames are composed on it.
struct GifScreen {
    int32_t width = 0, height = 0;
};

class CDocumentBase : public ExportSettings {
public:
    CDocumentBase() = default;
    virtual ~CDocumentBase();
    CDocumentBase(const CDocumentBase&) = delete;
    CDocumentBase& operator=(const CDocumentBase&) = delete;

    virtual DocType Type() const = 0;

    // Opens the file: base open (the file must be readable), ResetDocument, the
    // type's reading steps, frame 0, DrawDibOpen, LoadCurrentFrame(path).
    // FirstLoad::Later leaves the load out where it only positions the
    // decoder (an AVI document: its open reads nothing more than the index):
    // for a caller whose first load is of another frame (zent-export's
    // --frame N seeks from the key frame before N, and frame 0's decode
    // would be thrown away). Until a load, FirstLoadPending() is true, and
    // the document has no picture to draw.
    enum class FirstLoad { AtOpen, Later };
    [[nodiscard]] bool OnOpenDocument(const std::string& path, FirstLoad first = FirstLoad::AtOpen);
    bool FirstLoadPending() const { return m_bFirstLoadPending; }
    // Frees everything; safe after a failed open at any step. Idempotent.
    void OnCloseDocument();
    // Writes the defaults of the shared record (m_aPalette untouched) and the
    // type's own reader fields.
    void ResetDocument();

    // Makes frame m_nCurFrame the current picture (see each type). path null
    // means the document's own path.
    [[nodiscard]] virtual bool LoadCurrentFrame(const char* path = nullptr) = 0;
    // The one way to change the current frame: sets m_nCurFrame to n and the
    // seek flags for mode, and loads it. m_nCurFrame is then the frame that
    // was loaded (a key-frame search may have moved it). False when the frame
    // could not be loaded; the record then holds whatever the failed load left.
    [[nodiscard]] bool LoadFrame(int n, SeekMode mode);
    // Hands the loaded sample of a movie or AVI document to DrawDib without
    // drawing, so that DrawDib's picture, the source of renders and exports,
    // is this frame. GIF and BMP documents are their own pictures, and so is
    // a document that SeeksExactly (it converts its frames itself). A sample
    // the decoder rejects leaves DrawDib's previous picture in place, except
    // on the way to another frame (DrawDibDecodeOnTheWay). True when the
    // frame's picture is DrawDib's picture (or the document's own).
    bool DecodeFrame(bool onTheWay = false);
    // The format block of the loaded sample as DecodeFrame hands it over:
    // its size never more than the frame buffer holds, whatever the sample
    // size says.
    FormatBlock LoadedSampleFormat() const;
    // Movie and AVI documents: loads and decodes, without drawing, every
    // frame from the key frame at or before n up to the frame before n, so
    // that frame n then lands on the right picture (each as a frame on the
    // way: DrawDib does not keep the picture before it; should one of them
    // give no picture, the run is decoded again keeping each picture, so
    // that DrawDib holds the last one that decoded). A run that starts
    // afresh lets DrawDib's picture of an earlier frame go first (n = 0 does
    // only that). Nothing for other documents. False when a frame on the
    // way cannot be loaded.
    // decoded: a frame before n that the decoder has just decoded (or -1);
    // when the run starts at or before it, only the frames after it are decoded.
    [[nodiscard]] bool DecodeUpTo(int n, int decoded = -1);
    // Whether the last load decoded its frame into DrawDib's picture by
    // itself (a stream decoded ahead, see DrawDibDecodeFrame): a run from
    // that frame need not decode it again.
    virtual bool LoadDecodedItsFrame() const { return false; }
    // Whether every load reaches its frame exactly by itself (from a key
    // frame, decoding forward without converting the frames on the way), so
    // that DecodeUpTo has nothing to do.
    virtual bool SeeksExactly() const { return false; }
    // The caller shows frame n of the current track and nothing after it
    // (zent-export's picture of one frame): a movie document may size the
    // decoding of the walk to n for that walk alone.
    virtual void ExpectOnlyFrame(int /*n*/) {}
    // Frames decoded ahead, several runs at once, for a save that takes
    // every frame of the current track in turn (docs/framerun.h). Where the
    // first such run after frame n may start, at most at last (-1: none, or
    // the document has no such runs).
    virtual int32_t RunAheadStart(int32_t /*n*/, int32_t /*last*/) const { return -1; }
    // A run from that frame up to last at most (null when it cannot start).
    virtual std::unique_ptr<CFrameRun> StartFrameRun(int32_t from, int32_t last, int threads, int ahead,
                                                     CRunSignal& signal);
    // Whether the document's own decoding, which has just loaded frame n - 1
    // in turn, goes on afresh at frame n, a run's start: its picture of
    // frame n is sample n's own. The runs then decode from there, and the
    // document's decoder is closed with what it held: until the next load
    // (which opens it again) the document has no picture, as FirstLoadPending.
    virtual bool HandsOverAt(int32_t /*n*/) { return false; }
    virtual void NextTrack() {}
    virtual void PrevTrack() {}
    // The logical screen of a GIF document (frames are placed on it); none
    // for the other types.
    virtual std::optional<GifScreen> Screen() const { return std::nullopt; }
    // When frame n (0 .. m_nFrameCount, the last one the clip's end) starts,
    // in ticks of TicksPerSecond() from the first: m_nFrameDuration ticks of
    // m_nTimeScale a second where the file gives its rate exactly,
    // m_nPlayInterval ms otherwise.
    virtual int64_t FrameTicks(int n) const;
    virtual int64_t TicksPerSecond() const;

    // The source frame of renders and exports: DrawDib's last decompressed
    // image for movie and AVI documents, the document's own frame for GIF and
    // BMP. Writes its header into fmt; returns its bits (fmt.hdr.biSizeImage
    // bytes), or null when there is none.
    virtual const uint8_t* GetSourceFrame(FormatBlock& fmt) const;
    // Names the picture GetSourceFrame gives: the same number while it stays
    // the same picture (DrawDibPictureId), 0 when that is not known.
    virtual uint64_t SourceFrameId() const;

    // Rows of the current frame (0 without a format block). The format block
    // keeps the negative height of a top-down frame as the file gives it; only
    // DrawDib reads that sign, everything above it uses this.
    int32_t FrameHeight() const;

    const std::string& GetPathName() const { return m_strPathName; }
    // Why the last OnOpenDocument failed where no message said it (a frame
    // too large to show, no memory left); success otherwise.
    const Status& OpenError() const { return m_openError; }
    uint32_t PaletteKind() const { return m_dwEffectFlags & kPaletteKindMask; }
    void SetPaletteKind(uint32_t kind) { m_dwEffectFlags = (m_dwEffectFlags & ~kPaletteKindMask) | (kind & kPaletteKindMask); }

    // --- the shared record ---
    std::unique_ptr<FormatBlock> m_hFormat;  // describes the current frame
    std::vector<uint8_t> m_hFrameBits;       // frame buffer (empty: none)
    HDRAWDIB m_hDrawDib = nullptr;
    int32_t m_nFrameCount = 0;
    int32_t m_nCurFrame = 0;
    int32_t m_nPlayInterval = 100;           // ms
    uint32_t m_nTimeScale = 0, m_nFrameDuration = 0;  // the exact frame rate, when known (0: not)
    uint32_t m_dwEffectFlags = kPaletteStandard;
    int32_t m_nGlassSize = 8;
    int32_t m_nFirstTrack = 0, m_nLastTrack = 0, m_nCurTrack = 0;
    int32_t m_bKeyFrameSeek = 0;
    int32_t m_bSeekBackward = 0;
    uint32_t m_dwDrawFlags = 0;
    int32_t m_bLocalPalette = 0;
    // Counts the loads that put a new sample in the frame buffer (movie and
    // AVI documents). Draws pass it to DrawDib, which decodes each load's
    // sample once and redraws its picture for every later draw of the load.
    uint64_t m_nLoadSerial = 0;

    // Display picture: its header block, and the bitmap that stands for the
    // memory DC, the DIB section, its bits and the displaced bitmap.
    std::unique_ptr<FormatBlock> m_hViewFormat;
    Dib m_hViewBitmap;
    // Export picture, the same way.
    std::unique_ptr<FormatBlock> m_hExportFormat;
    Dib m_hExportBitmap;

protected:
    // The type's reading steps (open step 3). They allocate m_hFormat and
    // m_hFrameBits, call SetupWorkBlocks and set m_nFrameCount and, where the
    // file gives them, m_nPlayInterval and m_nDelay.
    virtual bool ReadDocument(const std::string& path) = 0;
    // The type's reset of its own reader fields.
    virtual void ResetReader() {}
    // The type's own part of the close (sample tables, streams); must cope
    // with a partly filled record.
    virtual void CloseReader() {}

    // The two work blocks: the display header zeroed, the export header's
    // colour entries filled for the palette kind (standard or black-and-white;
    // other kinds write nothing) and copied into m_aPalette.
    void SetupWorkBlocks();
    // Frees the format block, frame buffer and both work blocks.
    void FreeFrameBlocks();

    // Whether the open's load of frame 0 can wait for the caller's own
    // first load (see FirstLoad::Later).
    virtual bool CanDeferFirstLoad() const { return false; }

    std::string m_strPathName;
    Status m_openError;
    bool m_bFirstLoadPending = false;  // opened with FirstLoad::Later, nothing loaded since

private:
    // Open steps 3 to 5: reading, DrawDibOpen, the first frame load.
    bool OpenSteps(const std::string& path, FirstLoad first);
};

}  // namespace zent
