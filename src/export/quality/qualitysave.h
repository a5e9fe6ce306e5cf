// A GIF save in the quality mode: the plan with its clip palette (made by a
// first pass over the frames), and the per-frame state of the ordered stage.
// The save loop owns one while it writes a save with any quality choice on;
// without one the loop writes the frames exactly as before.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "docs/document.h"
#include "export/gifwriter.h"
#include "export/quality/qualitystage.h"
#include "export/quality/tablerefine.h"
#include "platform/orderedpool.h"

namespace zent {

class CQualitySave {
public:
    explicit CQualitySave(const ExportSettings& s);
    ~CQualitySave();

    // The first pass of a clip palette: load(n) makes frame n the document's
    // source picture, for n = first..last in order; the sampled ones are
    // rendered at the target of rc and their colours counted. Without a
    // frame to count the plan keeps the document's palette.
    void BuildClipPalette(CDocumentBase& doc, const RECT& rc, int first, int last,
                          const std::function<void(int)>& load);
    // The same pass one frame at a time, so that a caller can show its
    // progress and stop it: BeginClipPass (false: no pass to make), then
    // ClipPassFrame(doc, rc, i) for i = first..last, each once the document
    // holds frame i, then EndClipPass, which makes the palette.
    bool BeginClipPass(int first, int last);
    // Frames of the pass are drawn on this many worker threads (0: on the
    // calling thread) and still go to the cut detector and the histograms
    // in frame order: the palettes are the same. Before the pass's first frame.
    void SetPassThreads(int threads);
    void ClipPassFrame(CDocumentBase& doc, const RECT& rc, int i, bool keep = false);
    // The pass keeps the source pictures of its frames given with keep
    // (copied on the workers), from its first frame on and as long as each
    // one was kept and they fit bytes together, so that the frames' stage
    // need not decode them again. After BeginClipPass.
    void KeepPassPictures(uint64_t bytes);
    // Frames 0 .. KeptPictures() - 1 of the pass were kept (after EndClipPass).
    int KeptPictures() const { return int(m_kept.size()); }
    // Kept frame i's source picture and its header (null: not kept); the
    // bytes stay until the save ends.
    const uint8_t* KeptPicture(int i, FormatBlock& src) const;
    void EndClipPass();
    // The palette the file's header carries (the document's unless a clip
    // palette was made).
    const Palette& HeaderPalette() const { return m_plan.palette; }

    // The save's file is open: its logical screen is what the frames compose on.
    void Start(CGifFile& gif, int w, int h);

    // The parts of the parallel export: rendering and reducing a frame (any
    // thread), then its bytes in frame order; ordinal is the frame's place
    // in the save (from 0), which says its scene. The previous frame (the one
    // loaded before, when it had a picture and the same target) is rendered
    // again at w x h to find the pixels that did not change.
    struct Work {  // one worker's scratch
        Dib pic;
        CTrueFrame cur, prev;
        std::unique_ptr<CNearestColor> nearest;  // for the palette of scene nearestScene
        int nearestScene = -1;
        CReducedFrame own;  // the frame reduced to a palette of its own
        CTableRefine refine;
    };
    bool Reduce(uint32_t effectFlags, int glassSize, const FormatBlock& src, const uint8_t* bits,
                const FormatBlock* prevSrc, const uint8_t* prevBits, int w, int h, int ordinal, Work& work,
                CReducedFrame& out) const;
    // Frame ordinal has no picture and is not reduced (any thread).
    void NoPicture(int ordinal) const;
    // The save has failed: no frame waits any more for another's table.
    void Abandon() const;
    // Nothing: the frame shows nothing new and has no bytes (its time goes
    // to the frame before). Queued: its bytes are being encoded on the
    // encoding threads and come out of TakeEncoded, in frame order.
    enum class Emitted { Frame, Nothing, Queued };
    Emitted Emit(CReducedFrame& frame, const ExportSettings& s, bool localPalette, uint32_t effectFlags,
                 const BITMAPINFOHEADER& srcHdr, int left, int top, CLzwEncoder& encoder, std::vector<uint8_t>& out);
    // A frame was left out.
    void Skip();

    // The frames' LZW coding on threads of its own behind the ordered stage
    // (without: in Emit), so that the next frames are sequenced meanwhile;
    // the bytes are the same. Once, before the first frame.
    void SetEncodeThreads(int threads);
    // The ordered stage's per-pixel steps shared with this many threads (the
    // same bytes). Once, before the first frame.
    void SetOrderedThreads(int helpers) { m_sequencer.SetBandThreads(helpers); }
    // Frames queued and not yet taken.
    bool Encoding() const { return m_pEncode && !m_pEncode->Empty(); }
    // No room for another queued frame until the oldest is taken.
    bool EncodeQueueFull() const { return m_pEncode && m_pEncode->Full(); }
    // The last frame queued shows cs hundredths of a second longer.
    void LengthenQueued(int32_t cs);
    // The oldest queued frame: false when there is none or, without wait, it
    // is not encoded yet. Otherwise its bytes go into out, with the time
    // added to it since (addCs), or what its encoding threw into error.
    bool TakeEncoded(bool wait, std::vector<uint8_t>& out, int32_t& addCs, std::exception_ptr& error);

    const CQualityPlan& Plan() const { return m_plan; }

private:
    CQualityPlan m_plan;
    bool m_bClip = false;
    bool m_bFramesPalette = false;  // the scenes' palettes were made from the frames
    int m_quality = 0;  // the knob (0: not set)
    // The clip palette's pass under way: the colours counted so far.
    struct Pass;
    struct PassJob;
    struct KeptSource {
        FormatBlock src;
        std::unique_ptr<uint8_t[]> bits;
    };
    std::vector<KeptSource> m_kept;
    std::unique_ptr<Pass> m_pPass;
    int m_nScreenW = 0, m_nScreenH = 0;
    CQualitySequencer m_sequencer;
    FormatBlock m_ex;
    // Frames' own tables shared along runs of frames: a run's first frame
    // (its anchor) is quantised, and the others of the run take its table
    // when it serves them about as well as it serves the anchor. The anchor's
    // table depends on the anchor alone: the same file on any number of
    // workers. The others wait for it (the anchor started first).
    struct RunTable {
        Palette table{};
        int count = 0;       // 0: the anchor has no table of its own
        double ratio = 1;    // its error against the shared palette's, on the anchor
        double sampledRatio = 1;  // the same for the nearest colours of a sample of its pixels
    };
    class CRunTables {
    public:
        // The table of the run that starts at anchor once it is known; null
        // when it has none or the save was abandoned.
        std::shared_ptr<const RunTable> Wait(int anchor);
        void Publish(int anchor, std::shared_ptr<const RunTable> table);
        void Abandon();

    private:
        struct Slot {
            bool ready = false;
            std::shared_ptr<const RunTable> table;
        };
        std::mutex m_mutex;
        std::condition_variable m_ready;
        std::map<int, Slot> m_slots;
        int m_nNewest = -1;
        bool m_bAbandoned = false;
    };
    class CRunPublisher;
    int RunAnchor(int ordinal) const;
    mutable CRunTables m_runs;
    struct EncodeJob {
        CQualityEncode encode;
        std::vector<uint8_t> bytes;
        int32_t addCs = 0;
    };
    std::unique_ptr<COrderedPool<EncodeJob>> m_pEncode;
    std::vector<std::unique_ptr<CLzwEncoder>> m_encoders;  // one per encoding thread, and the caller's
    int32_t* m_pLastAddCs = nullptr;                       // the last queued frame's
};

}  // namespace zent
