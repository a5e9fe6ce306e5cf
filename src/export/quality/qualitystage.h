// The quality mode of a GIF save as two stages around the Parts' pipeline:
// after the export render, a full-colour render and a reduction (clip
// palette, stable dithering); before the writer, the differencing (only
// what changed). The render and the reduction use nothing but their
// arguments and run on any thread; the sequencer keeps what one frame hands
// to the next and runs in frame order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "docs/document.h"
#include "docs/lzw_encoder.h"
#include "export/gifwriter.h"
#include "export/quality/framediff.h"
#include "export/quality/reduce.h"
#include "export/quality/scenepalette.h"
#include "platform/bandpool.h"
#include "platform/bitmap.h"

namespace zent {

// The quality knob's default, the point --best stands for.
constexpr int kDefaultQuality = 85;

// What the frames of one save are made with; read-only while they are.
struct CQualityPlan {
    bool smooth = false, dither = false, optimize = false;
    Palette palette{};  // the reduction palette: the clip palette or the document's
    int entries = 256;  // its used entries
    int reserved = -1;  // an index no pixel is reduced to, for transparency (or -1)
    ReduceOptions reduce;  // the threshold for unchanged and the dither's strength
    // A frame gets a palette of its own when the reduction palette's error
    // on it is above localAbove and its own palette's is below localGain
    // times that (frames are then differenced by colour, so optimize only):
    // a frame's own may be a little worse for the frame and still better
    // for the screen, whose still pixels it improves.
    bool localTables = false;
    double localAbove = 0, localGain = 1;
    int localSpeed = 8;  // libimagequant's speed for them
    // Frames that do not take their run's first's table refine their
    // scene's palette (made from the frames) with this many k-means steps
    // (0: each is quantised by libimagequant), kept while its error against
    // the shared palette's is at most refineSlack times the run's first's.
    int refineSteps = 0;
    double refineSlack = 1;
    int improve = 0;  // a kept pixel is written again when its own table's colour is this % of the screen's distance or nearer
    // The clip's scenes with their palettes (none: palette serves every
    // frame); palette is then the one of scene headerScene, the longest,
    // and the others' frames carry theirs as local tables.
    std::vector<CScenePalette> scenes;
    int headerScene = 0;
    // Lossy LZW, the knob's last resort: a pixel may be coded as another
    // index whose colour is within this many levels on every channel (0: exact).
    int lossy = 0;
    // Frames may be written with tables other than palette: the screen is
    // then kept as colours.
    bool MixedTables() const { return localTables || scenes.size() > 1 || improve > 0; }
};

// The stages' settings for quality q (1..100): the higher, the more
// bytes for a picture nearer the source. 100 keeps only exactly equal pixels.
ReduceOptions QualityReduceOptions(int q);

// Below this quality the frames are coded lossily (QualityLossyError).
constexpr int kLossyBelow = 50;
// The lossy coding's bound for quality q, in levels per channel: 0 from
// kLossyBelow up, then growing as q falls (13 at 1).
int QualityLossyError(int q);

// The plan of a save with these settings; the clip palette, when asked for,
// is filled in afterwards by the first pass over the frames.
CQualityPlan MakeQualityPlan(const ExportSettings& s);
// Stores a built clip palette of count colours into the plan; the entries
// after them repeat its first colour.
void SetClipPalette(CQualityPlan& plan, const Palette& table, int count);
// Stores the palettes of the clip's scenes (at least one) into the plan.
void SetScenePalettes(CQualityPlan& plan, std::vector<CScenePalette> scenes);
// Colours the clip palette may have: one is kept free when frames are differenced.
inline int ClipPaletteColors(const ExportSettings& s) { return s.m_bOptimize ? 255 : 256; }

// The source frame at w x h in full colour with the glass effect: averaged
// by area when smooth and the target is smaller, sampled otherwise. work is
// the caller's scratch picture. False when the source cannot be drawn.
bool RenderTrueFrame(const CQualityPlan& plan, uint32_t effectFlags, int glassSize, const FormatBlock& src,
                     const uint8_t* bits, int w, int h, Dib& work, CTrueFrame& out);

// The export header of a quality frame: the source's header as an 8-bit
// picture of w x h, the plan's palette with the offsets and the inversion
// applied to it, as the export render does.
void FillQualityHeader(const Palette& palette, const ExportSettings& s, uint32_t effectFlags,
                       const BITMAPINFOHEADER& src, int w, int h, FormatBlock& ex);

// A frame's bytes still to be encoded: one rectangle of indices (top-down),
// or two of which the smaller encoding is kept. The encoding needs nothing of
// the ordered stage, so it can run on another thread while the next frames
// are sequenced; the bytes are the same.
struct CQualityEncode {
    struct Part {
        GifFrameValues values;  // its localTable, when set, stands for colours
        int w = 0, h = 0;
        std::vector<uint8_t> pixels;
    };
    Part parts[2];
    int count = 0;
    Palette colours{};
    // Appends the frame's bytes to out.
    void Encode(CLzwEncoder& encoder, std::vector<uint8_t>& out) const;
};

// The ordered stage: stable indices, then the frame's bytes, whole or as the
// changed rectangle.
class CQualitySequencer {
public:
    // Emit leaves the encoding to job (its parts are filled there) rather
    // than encoding itself; null: Emit encodes. Lossy coding always encodes
    // in Emit, since the next frame depends on the indices it codes.
    void DeferEncoding(CQualityEncode* job) { m_pDefer = job; }
    // Prepare's per-pixel steps shared, in bands of rows, with this many
    // threads besides the caller (none: the caller alone); the same result
    // for any number. Before the first frame.
    void SetBandThreads(int helpers);
    // The first half of a frame's ordered step, before its header is made:
    // the indices kept from the frame before, and still pixels given better
    // colours, which may give the frame a table of its own (frame.local).
    void Prepare(const CQualityPlan& plan, CReducedFrame& frame, const ExportSettings& s, int left, int top,
                 int screenW, int screenH);
    // Then, with the header of the frame's table: appends frame's bytes to out, unless it shows nothing new: false then,
    // and out is left as it was. frame is left at the frame's indices as
    // shown. left, top: the frame's place on the screen of screenW x screenH.
    bool Emit(const CQualityPlan& plan, CReducedFrame& frame, const ExportSettings& s, bool localPalette, int left,
              int top, int screenW, int screenH, const FormatBlock& ex, CLzwEncoder& encoder,
              std::vector<uint8_t>& out);
    // A frame was left out: the next one keeps nothing of the one before.
    void Forget();

private:
    std::vector<uint8_t> m_prevIndex;  // the last frame's indices
    std::vector<uint8_t> m_written;    // each pixel's colour when it was last written (RGBA)
    std::vector<uint8_t> m_plain;      // scratch: the frame's rectangle as it is
    std::vector<uint8_t> m_coded;      // scratch: a rectangle as the lossy coding wrote it
    // Encodes the w x h indices (top-down) as a frame; with the plan's lossy
    // coding the indices coded go back into pixels.
    void BuildFrame(const CQualityPlan& plan, const ExportSettings& fs, bool localPalette, int x, int y,
                    const FormatBlock& ex, uint8_t* pixels, int w, int h, CLzwEncoder& encoder,
                    std::vector<uint8_t>& out);
    std::vector<uint32_t> m_screenRgb;  // the screen's colours (0xRRGGBB), when frames have tables of their own
    bool m_bScreenGlobal = true;        // m_screen holds indices of the plan's palette
    std::vector<uint8_t> m_reduced;  // scratch: a frame's own indices
    std::vector<uint8_t> m_better;   // 1: a still pixel written again with a better colour
    std::vector<int> m_shown;        // scratch: each pixel's distance from what the screen shows
    std::vector<uint32_t> m_candidates;  // scratch: the still pixels that may take a new colour
    CStillRemap m_remap;
    // What each band of rows found, for the steps after it.
    struct alignas(64) Band {
        bool kept = false, changed = false;  // a pixel kept by KeepUnchanged; a pixel written
        size_t candidates = 0;               // pixels of the remap, from the band's first pixel on
        std::array<uint8_t, 257> used{};      // 1: an entry a written pixel uses (256: none)
    };
    std::vector<Band> m_bands;
    std::unique_ptr<CBandPool> m_pBands;
    void RunBands(int bands, const std::function<void(int)>& work);
    // The frame covers the screen with opaque pixels and leaves them in place.
    static bool FullOpaque(const CReducedFrame& frame, const ExportSettings& s, int left, int top, int screenW,
                           int screenH);
    // A frame onto a screen of mixed tables: the pixels whose colour differs.
    bool EmitByColour(const CQualityPlan& plan, const CReducedFrame& frame, const ExportSettings& s, bool localPalette,
                      const FormatBlock& ex, CLzwEncoder& encoder, std::vector<uint8_t>& out);
    CQualityEncode* m_pDefer = nullptr;
    std::vector<uint8_t> m_screen;     // the screen after it, when it is known
    bool m_bScreenKnown = false;
    int m_nScene = 0;  // the scene of the last frame
};

}  // namespace zent
