#include "export/quality/qualitysave.h"

#include <algorithm>

#include "export/quality/clippalette.h"
#include "export/render.h"
#include "platform/orderedpool.h"

namespace zent {

// One sampled frame of the pass on a worker: a copy of its source picture,
// rendered and counted there.
struct CQualitySave::PassJob {
    FormatBlock src;
    std::vector<uint8_t> bits;
    uint32_t effectFlags = 0;
    int glassSize = 0, w = 0, h = 0;
};

struct CQualitySave::Pass {
    explicit Pass(int colors) : clip(colors) {}
    CClipPalette clip;
    int first = 0, count = 0;
    Dib work;
    CTrueFrame frame;
    // With worker threads: each one's picture, frame and histogram (merged
    // into clip at the end of the pass), and the frames in flight.
    struct Worker {
        Dib work;
        CTrueFrame frame;
        std::unique_ptr<CClipPalette> clip;
    };
    std::vector<Worker> workers;
    std::unique_ptr<COrderedPool<PassJob>> pool;
    // The oldest frame in flight is done (one that failed is not counted).
    void PopOldest() {
        (void)pool->WaitOldest();
        pool->PopOldest();
    }
};

CQualitySave::CQualitySave(const ExportSettings& s)
    : m_plan(MakeQualityPlan(s)), m_bClip(s.m_bClipPalette != 0), m_quality(s.m_nQuality) {}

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
    m_pPass = std::make_unique<Pass>(m_plan.optimize ? 255 : 256);
    m_pPass->first = first;
    m_pPass->count = last - first + 1;
    return true;
}

void CQualitySave::SetPassThreads(int threads) {
    if (!m_pPass || m_pPass->pool || threads <= 0) return;
    Pass& p = *m_pPass;
    p.workers.resize(size_t(threads) + 1);
    const int colors = m_plan.optimize ? 255 : 256;
    p.pool = std::make_unique<COrderedPool<PassJob>>(threads, threads + 2, [this, &p, colors](PassJob& job, int i) {
        Pass::Worker& w = p.workers[size_t(i)];
        if (!RenderTrueFrame(m_plan, job.effectFlags, job.glassSize, job.src, job.bits.data(), job.w, job.h, w.work,
                             w.frame))
            return;
        if (!w.clip) w.clip = std::make_unique<CClipPalette>(colors);
        w.clip->AddFrame(w.frame.rgba.data(), w.frame.w, w.frame.h);
    });
    if (p.pool->Workers() == 0) p.pool.reset();
}

void CQualitySave::ClipPassFrame(CDocumentBase& doc, const RECT& rc, int i) {
    if (!m_pPass || !InClipPaletteSample(i - m_pPass->first, m_pPass->count)) return;
    Pass& p = *m_pPass;
    FormatBlock src;
    const uint8_t* bits = UsableSourceFrame(doc, src);
    const RECT target = GifFrameTarget(doc, rc);
    if (!bits) return;
    if (p.pool) {
        if (p.pool->Full()) p.PopOldest();
        PassJob& job = p.pool->Next();
        job.src = src;
        job.src.hdr.biSizeImage = uint32_t(DibImageSize(src.hdr.biBitCount, src.hdr.biWidth, src.hdr.biHeight));
        job.bits.assign(bits, bits + job.src.hdr.biSizeImage);
        job.effectFlags = doc.m_dwEffectFlags;
        job.glassSize = doc.m_nGlassSize;
        job.w = RenderWidth(target);
        job.h = RenderHeight(target);
        p.pool->Submit();
        while (p.pool->OldestDone()) p.PopOldest();
        return;
    }
    if (!RenderTrueFrame(m_plan, doc.m_dwEffectFlags, doc.m_nGlassSize, src, bits, RenderWidth(target),
                         RenderHeight(target), p.work, p.frame))
        return;
    p.clip.AddFrame(p.frame.rgba.data(), p.frame.w, p.frame.h);
}

void CQualitySave::EndClipPass() {
    if (!m_pPass) return;
    if (m_pPass->pool) {
        while (!m_pPass->pool->Empty()) m_pPass->PopOldest();
        m_pPass->pool.reset();
        for (const Pass::Worker& w : m_pPass->workers)
            if (w.clip) m_pPass->clip.Merge(*w.clip);
        m_pPass->workers.clear();
    }
    Palette table;
    int count = 0;
    if (m_pPass->clip.Build(table, count)) {
        SetClipPalette(m_plan, table, count);
        // A clip of so few colours that the palette holds them all is written
        // exactly at the default quality and above ("unchanged" is then exactly
        // equal); below it the knob trades exactness for size from there on.
        if (m_pPass->clip.Exact() && m_quality > 0)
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
                          const FormatBlock* prevSrc, const uint8_t* prevBits, int w, int h, Work& work,
                          CReducedFrame& out) const {
    if (!RenderTrueFrame(m_plan, effectFlags, glassSize, src, bits, w, h, work.pic, work.cur)) return false;
    const bool prev = prevSrc && prevBits &&
                      RenderTrueFrame(m_plan, effectFlags, glassSize, *prevSrc, prevBits, w, h, work.pic, work.prev);
    if (!work.nearest) work.nearest = std::make_unique<CNearestColor>(m_plan.palette.data(), m_plan.entries);
    ReduceFrame(work.cur, prev ? &work.prev : nullptr, m_plan.palette.data(), m_plan.dither, *work.nearest, out,
                m_plan.reduce);
    out.local = false;
    if (!m_plan.localTables) return true;
    // A palette of the frame's own where the shared one does not serve it
    // well already and its own is not much worse.
    const double shared = ReducedError(out, m_plan.palette.data());
    if (shared <= m_plan.localAbove) return true;
    CReducedFrame& own = work.own;
    int count = 0;
    if (!QuantizeFrame(work.cur.rgba.data(), w, h, 255, m_plan.localSpeed, own.palette, count)) return true;
    for (int i = count; i < 256; ++i) own.palette[size_t(i)] = own.palette[0];
    CNearestColor nearest(own.palette.data(), count);
    ReduceFrame(work.cur, prev ? &work.prev : nullptr, own.palette.data(), m_plan.dither, nearest, own, m_plan.reduce);
    if (ReducedError(own, own.palette.data()) >= shared * m_plan.localGain) return true;
    own.local = true;
    own.entries = count;
    std::swap(out, own);
    return true;
}

CQualitySave::Emitted CQualitySave::Emit(CReducedFrame& frame, const ExportSettings& s, bool localPalette,
                                         uint32_t effectFlags, const BITMAPINFOHEADER& srcHdr, int left, int top,
                                         CLzwEncoder& encoder, std::vector<uint8_t>& out) {
    FillQualityHeader(frame.local ? frame.palette : m_plan.palette, s, effectFlags, srcHdr, frame.w, frame.h, m_ex);
    return m_sequencer.Emit(m_plan, frame, s, localPalette, left, top, m_nScreenW, m_nScreenH, m_ex, encoder, out)
               ? Emitted::Frame
               : Emitted::Nothing;
}

void CQualitySave::Skip() { m_sequencer.Forget(); }

}  // namespace zent
