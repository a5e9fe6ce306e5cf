#include "export/quality/qualitysave.h"

#include <algorithm>
#include <cstring>

#include "export/quality/clippalette.h"
#include "export/quality/tablerefine.h"
#include "export/render.h"
#include "platform/orderedpool.h"

namespace zent {

// One frame of the pass on a worker: a copy of its source picture, and its
// pictures drawn there.
struct CQualitySave::PassJob {
    FormatBlock src;
    std::vector<uint8_t> bits;  // empty: the frame has no picture
    uint32_t effectFlags = 0;
    int glassSize = 0, w = 0, h = 0;
    int ordinal = 0;
    bool sampled = false;
    bool keep = false;                // bits are copied into kept for the frames' stage
    std::unique_ptr<uint8_t[]> kept;
    bool thumbOk = false, frameOk = false;
    CTrueFrame thumb;
    CFrameColours colours;  // the sampled picture's colours, counted there
};

struct CQualitySave::Pass {
    Pass(int colors, bool optimize) : scenes(colors, optimize) {}
    CScenePalettes scenes;
    int first = 0, count = 0;
    Dib work, thumbWork;
    CTrueFrame frame, thumb;
    CFrameColours colours;
    CQualityPlan thumbPlan;  // the small pictures are sampled, not averaged
    // With worker threads: the frames in flight, drawn on the workers (each
    // with scratch pictures of its own) and handed to the scenes in order.
    struct Scratch {
        Dib work, thumbWork;
        CTrueFrame frame;
        CFrameColours counter;
    };
    std::vector<Scratch> scratch;
    std::unique_ptr<COrderedPool<PassJob>> pool;
    // Source pictures kept while each frame so far was and the bytes allow:
    // keeping says whether the next frame submitted is, broken that a frame
    // in flight could not be copied (none after it is kept then).
    bool keeping = false, broken = false;
    uint64_t keepLeft = 0;
    std::vector<KeptSource>* kept = nullptr;
    // The frame of the oldest job in flight goes to the kept ones.
    void KeepOldest(bool failed, PassJob& job) {
        if (!job.keep || broken) return;
        if (failed || !job.kept || int(kept->size()) != job.ordinal) {
            broken = true;
            keeping = false;
            return;
        }
        kept->push_back({job.src, std::move(job.kept)});
    }
    // Hands the oldest frame in flight to the scenes once it is drawn.
    void AddOldest() {
        const bool failed = pool->WaitOldest() != nullptr;
        PassJob& job = pool->Oldest();
        KeepOldest(failed, job);
        scenes.AddFrame(job.ordinal, !failed && job.thumbOk ? &job.thumb : nullptr,
                        !failed && job.frameOk ? &job.colours : nullptr);
        pool->PopOldest();
    }
};

namespace {

// The pictures of a pass frame: the small one for the cut detector and, when
// it is sampled, the colours of the one at the export size (drawn into frame).
void DrawPassFrame(const CQualityPlan& plan, const CQualityPlan& thumbPlan, uint32_t effectFlags, int glassSize,
                   const FormatBlock& src, const uint8_t* bits, int w, int h, bool sampled, Dib& work, Dib& thumbWork,
                   CTrueFrame& frame, CFrameColours& colours, CTrueFrame& thumb, bool& frameOk, bool& thumbOk) {
    int tw = 0, th = 0;
    CutThumbSize(w, h, tw, th);
    thumbOk = bits && RenderTrueFrame(thumbPlan, effectFlags, glassSize, src, bits, tw, th, thumbWork, thumb);
    frameOk = bits && sampled && RenderTrueFrame(plan, effectFlags, glassSize, src, bits, w, h, work, frame);
    if (frameOk) CountFrameColours(frame.rgba.data(), frame.w, frame.h, colours);
}

}  // namespace

namespace {
// Frames per run of one table: a quarter of the quantisations where frames
// are alike (a still camera: 28 % less CPU, 5.7 % smaller, -0.03 dB); more
// frames per run drift too far from the first.
constexpr int kTableRun = 4;
// A frame takes its run's table while its error, against the shared
// palette's, is at most this much above the anchor's.
constexpr double kRunSlack = 1.05;
// A frame tries its run's table in full only when the table's nearest
// colours on a sample of its pixels are at most this much further above
// the anchor's: most frames of a pan or of grain would not take it.
constexpr double kRunTryMargin = 1.1;
// Run tables kept after they are known, in frames: far more than a save has in flight.
constexpr int kRunTablesKept = 1024;

// The nearest colours' squared error on every 4th pixel of every 4th row.
double SampledError(const CTrueFrame& f, const RGBQUAD* table, CNearestColor& nearest) {
    uint64_t sum = 0;
    for (int y = 0; y < f.h; y += 4)
        for (int x = 0; x < f.w; x += 4) {
            const uint8_t* p = &f.rgba[(size_t(y) * size_t(f.w) + size_t(x)) * 4];
            const RGBQUAD& c = table[nearest.Map(p[0], p[1], p[2])];
            const int r = p[0] - c.rgbRed, g = p[1] - c.rgbGreen, b = p[2] - c.rgbBlue;
            sum += uint64_t(r * r + g * g + b * b);
        }
    return double(sum);
}

// How a table's sampled error compares with the shared palette's.
double SampledRatio(const CTrueFrame& f, const RGBQUAD* table, CNearestColor& nearest, const RGBQUAD* shared,
                    CNearestColor& sharedNearest) {
    const double s = SampledError(f, shared, sharedNearest);
    return s > 0 ? SampledError(f, table, nearest) / s : 1.0;
}
}  // namespace

std::shared_ptr<const CQualitySave::RunTable> CQualitySave::CRunTables::Wait(int anchor) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Slot& slot = m_slots[anchor];
    m_ready.wait(lock, [&] { return slot.ready || m_bAbandoned; });
    return slot.ready ? slot.table : nullptr;
}

void CQualitySave::CRunTables::Publish(int anchor, std::shared_ptr<const RunTable> table) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Slot& slot = m_slots[anchor];
        slot.ready = true;
        slot.table = std::move(table);
        m_nNewest = std::max(m_nNewest, anchor);
        // Those long known are no frame's any more.
        while (!m_slots.empty() && m_slots.begin()->first < m_nNewest - kRunTablesKept &&
               m_slots.begin()->second.ready)
            m_slots.erase(m_slots.begin());
    }
    m_ready.notify_all();
}

void CQualitySave::CRunTables::Abandon() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bAbandoned = true;
    }
    m_ready.notify_all();
}

// Publishes an anchor's table once it is made, or that it has none when the
// reduction ends without one (an early return, an exception).
class CQualitySave::CRunPublisher {
public:
    CRunPublisher(CRunTables& runs, int anchor) : m_runs(runs), m_nAnchor(anchor) {}
    ~CRunPublisher() {
        if (m_nAnchor >= 0) m_runs.Publish(m_nAnchor, nullptr);
    }
    CRunPublisher(const CRunPublisher&) = delete;
    CRunPublisher& operator=(const CRunPublisher&) = delete;
    void Set(const Palette& table, int count, double ratio, double sampledRatio) {
        if (m_nAnchor < 0) return;
        auto t = std::make_shared<RunTable>();
        t->table = table;
        t->count = count;
        t->ratio = ratio;
        t->sampledRatio = sampledRatio;
        m_runs.Publish(m_nAnchor, std::move(t));
        m_nAnchor = -1;
    }

private:
    CRunTables& m_runs;
    int m_nAnchor;
};

CQualitySave::CQualitySave(const ExportSettings& s)
    : m_plan(MakeQualityPlan(s)), m_bClip(s.m_bClipPalette != 0), m_quality(s.m_nQuality) {}

int CQualitySave::RunAnchor(int ordinal) const {
    const int scene = SceneOf(m_plan.scenes, ordinal);
    const int first = scene >= 0 ? m_plan.scenes[size_t(scene)].first : 0;
    return ordinal < first ? ordinal : first + (ordinal - first) / kTableRun * kTableRun;
}

void CQualitySave::NoPicture(int ordinal) const {
    if (m_plan.localTables && RunAnchor(ordinal) == ordinal) m_runs.Publish(ordinal, nullptr);
}

void CQualitySave::Abandon() const { m_runs.Abandon(); }

CQualitySave::~CQualitySave() = default;

void CQualitySave::BuildClipPalette(CDocumentBase& doc, const RECT& rc, int first, int last,
                                    const std::function<void(int)>& load) {
    if (!BeginClipPass(first, last)) return;
    for (int i = first; i <= last; ++i) {
        load(i);
        ClipPassFrame(doc, rc, i);
    }
    EndClipPass();
}

bool CQualitySave::BeginClipPass(int first, int last) {
    m_pPass.reset();
    if (!m_bClip || last < first) return false;
    m_pPass = std::make_unique<Pass>(m_plan.optimize ? 255 : 256, m_plan.optimize);
    m_pPass->first = first;
    m_pPass->count = last - first + 1;
    return true;
}

void CQualitySave::SetPassThreads(int threads) {
    if (!m_pPass || m_pPass->pool || threads <= 0) return;
    Pass& p = *m_pPass;
    p.scratch.resize(size_t(threads) + 1);
    p.pool = std::make_unique<COrderedPool<PassJob>>(threads, threads + 2, [this, &p](PassJob& job, int i) {
        Pass::Scratch& s = p.scratch[size_t(i)];
        DrawPassFrame(m_plan, p.thumbPlan, job.effectFlags, job.glassSize, job.src,
                      job.bits.empty() ? nullptr : job.bits.data(), job.w, job.h, job.sampled, s.work, s.thumbWork,
                      s.frame, s.counter, job.thumb, job.frameOk, job.thumbOk);
        // The colours go with the job; its last ones come back as room.
        std::swap(job.colours.rgb, s.counter.rgb);
        std::swap(job.colours.count, s.counter.count);
        if (job.keep && !job.bits.empty()) {
            job.kept = std::make_unique_for_overwrite<uint8_t[]>(job.bits.size());
            std::memcpy(job.kept.get(), job.bits.data(), job.bits.size());
        }
    });
    if (p.pool->Workers() == 0) p.pool.reset();
}

void CQualitySave::KeepPassPictures(uint64_t bytes) {
    m_kept.clear();
    if (!m_pPass) return;
    m_pPass->keeping = true;
    m_pPass->keepLeft = bytes;
    m_pPass->kept = &m_kept;
}

const uint8_t* CQualitySave::KeptPicture(int i, FormatBlock& src) const {
    if (i < 0 || i >= KeptPictures()) return nullptr;
    src = m_kept[size_t(i)].src;
    return m_kept[size_t(i)].bits.get();
}

void CQualitySave::ClipPassFrame(CDocumentBase& doc, const RECT& rc, int i, bool keep) {
    if (!m_pPass) return;
    Pass& p = *m_pPass;
    // Every frame is measured for the cut detector on a small picture; the
    // sampled ones are counted at the export size.
    FormatBlock src;
    const uint8_t* bits = UsableSourceFrame(doc, src);
    const RECT target = GifFrameTarget(doc, rc);
    const int w = RenderWidth(target), h = RenderHeight(target);
    const bool sampled = InClipPaletteSample(i - p.first, p.count);
    // Kept only while every frame before was and the bytes allow.
    const uint64_t size = bits ? uint64_t(DibImageSize(src.hdr.biBitCount, src.hdr.biWidth, src.hdr.biHeight)) : 0;
    p.keeping = p.keeping && keep && bits && size <= p.keepLeft;
    if (p.keeping) p.keepLeft -= size;
    if (p.pool) {
        if (p.pool->Full()) p.AddOldest();
        PassJob& job = p.pool->Next();
        job.src = src;
        job.bits.clear();
        if (bits) {
            job.src.hdr.biSizeImage = uint32_t(DibImageSize(src.hdr.biBitCount, src.hdr.biWidth, src.hdr.biHeight));
            job.bits.assign(bits, bits + job.src.hdr.biSizeImage);
        }
        job.effectFlags = doc.m_dwEffectFlags;
        job.glassSize = doc.m_nGlassSize;
        job.w = w;
        job.h = h;
        job.ordinal = i - p.first;
        job.sampled = sampled;
        job.keep = p.keeping;
        job.kept.reset();
        p.pool->Submit();
        while (p.pool->OldestDone()) p.AddOldest();
        return;
    }
    bool frameOk = false, thumbOk = false;
    DrawPassFrame(m_plan, p.thumbPlan, doc.m_dwEffectFlags, doc.m_nGlassSize, src, bits, w, h, sampled, p.work,
                  p.thumbWork, p.frame, p.colours, p.thumb, frameOk, thumbOk);
    p.scenes.AddFrame(i - p.first, thumbOk ? &p.thumb : nullptr, frameOk ? &p.colours : nullptr);
    if (p.keeping) {
        FormatBlock exact = src;
        exact.hdr.biSizeImage = uint32_t(size);
        auto copy = std::make_unique_for_overwrite<uint8_t[]>(size);
        std::memcpy(copy.get(), bits, size);
        m_kept.push_back({exact, std::move(copy)});
    }
}

void CQualitySave::EndClipPass() {
    if (!m_pPass) return;
    if (m_pPass->pool) {
        while (!m_pPass->pool->Empty()) m_pPass->AddOldest();
        m_pPass->pool.reset();
    }
    std::vector<CScenePalette> scenes;
    bool exact = false;
    if (m_pPass->scenes.Finish(m_pPass->count, scenes, exact)) {
        SetScenePalettes(m_plan, std::move(scenes));
        m_bFramesPalette = true;
        // A clip of so few colours that the palette holds them all is written
        // exactly at the default quality and above ("unchanged" is then exactly
        // equal); below it the knob trades exactness for size from there on.
        if (exact && m_quality > 0)
            m_plan.reduce.threshold = QualityReduceOptions(std::min(100, m_quality + 100 - kDefaultQuality)).threshold;
    }
    m_pPass.reset();
}

void CQualitySave::Start(CGifFile& gif, int w, int h) {
    // An append composes on the existing file's screen.
    uint8_t head[10];
    if (gif.m_file.ReadAt(0, head, sizeof head) == sizeof head && gif.m_nFrameEnd > 13) {
        m_nScreenW = head[6] | head[7] << 8;
        m_nScreenH = head[8] | head[9] << 8;
    } else {
        m_nScreenW = w;
        m_nScreenH = h;
    }
    m_sequencer.Forget();
}

bool CQualitySave::Reduce(uint32_t effectFlags, int glassSize, const FormatBlock& src, const uint8_t* bits,
                          const FormatBlock* prevSrc, const uint8_t* prevBits, int w, int h, int ordinal, Work& work,
                          CReducedFrame& out) const {
    const int anchor = m_plan.localTables ? RunAnchor(ordinal) : ordinal;
    CRunPublisher published(m_runs, m_plan.localTables && anchor == ordinal ? ordinal : -1);
    if (!RenderTrueFrame(m_plan, effectFlags, glassSize, src, bits, w, h, work.pic, work.cur)) return false;
    const bool prev = prevSrc && prevBits &&
                      RenderTrueFrame(m_plan, effectFlags, glassSize, *prevSrc, prevBits, w, h, work.pic, work.prev);
    // The frame's scene's palette; the scenes but the header's carry theirs.
    const int scene = SceneOf(m_plan.scenes, ordinal);
    const bool sceneTable = scene >= 0 && scene != m_plan.headerScene;
    const Palette& palette = scene >= 0 ? m_plan.scenes[size_t(scene)].palette : m_plan.palette;
    const int entries = scene >= 0 ? m_plan.scenes[size_t(scene)].entries : m_plan.entries;
    if (!work.nearest || work.nearestScene != scene) {
        work.nearest = std::make_unique<CNearestColor>(palette.data(), entries);
        work.nearestScene = scene;
    }
    ReduceFrame(work.cur, prev ? &work.prev : nullptr, palette.data(), m_plan.dither, *work.nearest, out,
                m_plan.reduce);
    out.scene = std::max(scene, 0);
    out.local = sceneTable;
    if (sceneTable) {
        out.palette = palette;
        out.entries = entries;
    }
    if (!m_plan.localTables) return true;
    // A palette of the frame's own where the shared one does not serve it
    // well already and its own is not much worse.
    const double shared = ReducedError(out, palette.data());
    if (shared <= m_plan.localAbove) return true;
    CReducedFrame& own = work.own;
    const CTrueFrame* before = prev ? &work.prev : nullptr;
    // The frame goes out with own's table of its first entries colours.
    auto takeOwn = [&](int entries) {
        own.local = true;
        own.entries = entries;
        own.scene = out.scene;
        std::swap(out, own);
        return true;
    };
    // A frame that is not its run's first tries the first one's table and,
    // where it does not serve, refines its scene's palette into its own.
    int count = 0;
    if (anchor != ordinal) {
        const std::shared_ptr<const RunTable> t = m_runs.Wait(anchor);
        CNearestColor nearest(t ? t->table.data() : nullptr, t ? t->count : 0);
        // Only where a cheap estimate says the table may serve.
        if (t && t->count > 0 &&
            SampledRatio(work.cur, t->table.data(), nearest, palette.data(), *work.nearest) <=
                t->sampledRatio * kRunSlack * kRunTryMargin) {
            own.palette = t->table;
            ReduceFrame(work.cur, before, own.palette.data(), m_plan.dither, nearest, own, m_plan.reduce);
            const double e = ReducedError(own, own.palette.data());
            if (e <= shared * t->ratio * kRunSlack && e < shared * m_plan.localGain) return takeOwn(t->count);
        }
        // Lloyd's steps from the scene's palette, when the pass made it from
        // the frames: cheaper than a fresh quantisation, and a lower error.
        // The entries the scene leaves over repeat its first colour and are
        // given colours by the steps. Kept while it serves the frame about as
        // well as the run's first's quantisation serves that one: from a
        // palette far from the frame's colours the steps end at a poorer table.
        if (m_plan.refineSteps > 0 && m_bFramesPalette && t && t->count > 0) {
            own.palette = palette;
            count = 255;
            if (RefineTable(work.cur.rgba.data(), w, h, m_plan.refineSteps, own.palette, count, work.refine)) {
                CNearestColor refined(own.palette.data(), count);
                ReduceFrame(work.cur, before, own.palette.data(), m_plan.dither, refined, own, m_plan.reduce);
                const double e = ReducedError(own, own.palette.data());
                if (e <= shared * t->ratio * m_plan.refineSlack) return e < shared * m_plan.localGain ? takeOwn(count) : true;
            }
        }
    }
    if (!QuantizeFrame(work.cur.rgba.data(), w, h, 255, m_plan.localSpeed, own.palette, count)) return true;
    for (int i = count; i < 256; ++i) own.palette[size_t(i)] = own.palette[0];
    CNearestColor nearest(own.palette.data(), count);
    ReduceFrame(work.cur, before, own.palette.data(), m_plan.dither, nearest, own, m_plan.reduce);
    const double e = ReducedError(own, own.palette.data());
    if (anchor == ordinal)
        published.Set(own.palette, count, e / shared,
                      SampledRatio(work.cur, own.palette.data(), nearest, palette.data(), *work.nearest));
    return e < shared * m_plan.localGain ? takeOwn(count) : true;
}

CQualitySave::Emitted CQualitySave::Emit(CReducedFrame& frame, const ExportSettings& s, bool localPalette,
                                         uint32_t effectFlags, const BITMAPINFOHEADER& srcHdr, int left, int top,
                                         CLzwEncoder& encoder, std::vector<uint8_t>& out) {
    m_sequencer.Prepare(m_plan, frame, s, left, top, m_nScreenW, m_nScreenH);
    FillQualityHeader(frame.local ? frame.palette : m_plan.palette, s, effectFlags, srcHdr, frame.w, frame.h, m_ex);
    // The lossy coding's indices are the next frame's screen: coded here.
    // Otherwise queued (the caller makes room first: EncodeQueueFull).
    if (!m_pEncode || m_plan.lossy > 0)
        return m_sequencer.Emit(m_plan, frame, s, localPalette, left, top, m_nScreenW, m_nScreenH, m_ex, encoder, out)
                   ? Emitted::Frame
                   : Emitted::Nothing;
    EncodeJob& job = m_pEncode->Next();
    job.encode.count = 0;
    job.addCs = 0;
    m_sequencer.DeferEncoding(&job.encode);
    const bool shown =
        m_sequencer.Emit(m_plan, frame, s, localPalette, left, top, m_nScreenW, m_nScreenH, m_ex, encoder, out);
    m_sequencer.DeferEncoding(nullptr);
    if (!shown) return Emitted::Nothing;
    m_pEncode->Submit();
    m_pLastAddCs = &job.addCs;
    return Emitted::Queued;
}

void CQualitySave::Skip() { m_sequencer.Forget(); }

void CQualitySave::SetEncodeThreads(int threads) {
    if (m_pEncode || threads <= 0) return;
    m_encoders.clear();
    for (int i = 0; i <= threads; ++i) m_encoders.push_back(std::make_unique<CLzwEncoder>());
    // A few frames ahead keep the threads busy; each holds two rectangles.
    m_pEncode = std::make_unique<COrderedPool<EncodeJob>>(threads, 2 * threads + 2, [this](EncodeJob& job, int i) {
        job.bytes.clear();
        job.encode.Encode(*m_encoders[size_t(i)], job.bytes);
    });
    if (m_pEncode->Workers() == 0) m_pEncode.reset();
}

void CQualitySave::LengthenQueued(int32_t cs) {
    // Read by the encoding thread's caller only, after the job is done.
    if (Encoding() && m_pLastAddCs) *m_pLastAddCs += std::max(cs, 0);
}

bool CQualitySave::TakeEncoded(bool wait, std::vector<uint8_t>& out, int32_t& addCs, std::exception_ptr& error) {
    if (!Encoding() || (!wait && !m_pEncode->OldestDone())) return false;
    error = m_pEncode->WaitOldest();
    EncodeJob& job = m_pEncode->Oldest();
    std::swap(out, job.bytes);
    addCs = job.addCs;
    m_pEncode->PopOldest();
    if (!Encoding()) m_pLastAddCs = nullptr;
    return true;
}

}  // namespace zent
