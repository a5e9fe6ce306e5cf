#include "export/parallelexport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include "export/gifwriter.h"
#include "export/quality/qualitysave.h"
#include "export/render.h"
#include "platform/drawdib.h"
#include "res/resource.h"

namespace zent {

namespace {

constexpr int kMaxThreads = 8;

bool IsMovieLike(const CDocumentBase& doc) { return doc.Type() == DocType::Movie || doc.Type() == DocType::Avi; }

}  // namespace

int ExportThreadCount() {
    if (const char* env = std::getenv("ZENT_EXPORT_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end != env && *end == '\0' && n >= 0) return int(std::min<long>(n, 64));
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(int(hw), 1, kMaxThreads);
}

// One frame in flight. The calling thread fills the first part and reads the
// result once a worker has set done (both under m_mutex); between the two
// only that worker touches it.
struct CParallelExport::Slot {
    bool usable = false;  // a source picture and a target to render it at
    FormatBlock src;
    std::vector<uint8_t> bits;  // the source copy, src.hdr.biSizeImage bytes
    int w = 0, h = 0, left = 0, top = 0;

    // The quality mode: the frame loaded before this one, when it had a
    // picture at the same target (its source copy), and the reduction.
    bool prevUsable = false;
    FormatBlock prevSrc;
    std::vector<uint8_t> prevBits;
    CReducedFrame reduced;

    bool done = false;
    bool rendered = false;     // false: the frame is left out, as RenderExport failing leaves it
    std::vector<uint8_t> out;  // the frame's bytes
};

CParallelExport::CParallelExport(CSaveLoop& loop, int threads) : m_loop(loop) {
    threads = std::max(threads, 1);
    for (int i = 0; i < threads + 2; ++i) m_slots.push_back(std::make_unique<Slot>());
    // A system out of threads gets fewer workers (none: the caller ticks the loop instead).
    try {
        for (int i = 0; i < threads; ++i) m_threads.emplace_back([this] { Worker(); });
    } catch (const std::system_error&) {
    }
}

CParallelExport::~CParallelExport() {
    Drain(false);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    m_work.notify_all();
    for (std::thread& t : m_threads) t.join();
}

void CParallelExport::Worker() {
    // Each worker renders into its own picture with its own encoder.
    auto ex = std::make_unique<FormatBlock>();
    Dib pic;
    CLzwEncoder encoder;
    CQualitySave::Work quality;
    for (;;) {
        Slot* s;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
            if (m_queue.empty()) return;
            s = m_queue.front();
            m_queue.pop_front();
        }
        s->out.clear();
        if (m_pQuality) {
            // Reduced here; the ordered stage makes the bytes when the frame is written.
            s->rendered = s->usable && m_pQuality->Reduce(m_dwEffectFlags, m_nGlassSize, s->src, s->bits.data(),
                                                          s->prevUsable ? &s->prevSrc : nullptr,
                                                          s->prevBits.data(), s->w, s->h, quality, s->reduced);
        } else {
            s->rendered = s->usable && RenderExportPicture(m_settings, m_dwEffectFlags, m_nGlassSize, s->src,
                                                       s->bits.data(), s->w, s->h, *ex, pic);
            if (s->rendered)
                BuildGifFrame(m_settings, m_bLocalPalette, s->left, s->top, *ex, pic, encoder, s->out);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            s->done = true;
        }
        m_done.notify_all();
    }
}

void CParallelExport::LoadFrame(int n) {
    CSaveLoop& loop = m_loop;
    CViewCore& view = loop.m_view;
    CDocumentBase& doc = view.GetDocument();
    // The tick's rule: unless the frame before was just loaded, decode the
    // run from the key frame first.
    if (doc.m_nCurFrame != loop.m_nLastWritten || loop.m_nLastWritten != n - 1) loop.DecodeUpTo(n);
    doc.m_nCurFrame = n;
    if (IsMovieLike(doc)) {
        doc.m_bKeyFrameSeek = 0;
        doc.m_bSeekBackward = 0;
    }
    doc.LoadCurrentFrame(nullptr);
    if (view.HasScrollBar()) view.GetWindow().SetScrollPos(doc.m_nCurFrame);
    // The decompression DrawFrame does for movie and AVI frames, without
    // drawing: the render takes DrawDib's picture. GIF and BMP frames are
    // their documents' own pictures.
    if (IsMovieLike(doc) && doc.m_hFormat && !doc.m_hFrameBits.empty()) {
        FormatBlock fmt = *doc.m_hFormat;
        fmt.hdr.biSizeImage = uint32_t(std::min<uint64_t>(fmt.hdr.biSizeImage, doc.m_hFrameBits.size()));
        DrawDibDraw(doc.m_hDrawDib, nullptr, 0, 0, -1, -1, &fmt, doc.m_hFrameBits.data(), 0, 0, -1, -1,
                    doc.m_dwDrawFlags | DDF_DONTDRAW, doc.m_nLoadSerial);
    }
    loop.m_nLastWritten = doc.m_nCurFrame;
}

void CParallelExport::Submit(Slot& slot) {
    CViewCore& view = m_loop.m_view;
    CDocumentBase& doc = view.GetDocument();
    const RECT target = GifFrameTarget(doc, view.GetWindow().GetClientRect());
    const bool gifDoc = doc.Type() == DocType::Gif;
    slot.w = RenderWidth(target);
    slot.h = RenderHeight(target);
    slot.left = gifDoc ? target.left : 0;
    slot.top = gifDoc ? target.top : 0;
    // The quality mode compares with the frame loaded before, at the same place.
    const Slot* before = m_bHaveLast ? m_slots[(m_nOldest + m_nInFlight + m_slots.size() - 1) % m_slots.size()].get() : nullptr;
    slot.prevUsable = m_pQuality && before && before->usable && before->w == slot.w && before->h == slot.h &&
                      before->left == slot.left && before->top == slot.top;
    if (slot.prevUsable) {
        slot.prevSrc = before->src;
        slot.prevBits = before->bits;
    }
    m_bHaveLast = true;
    const uint8_t* bits = UsableSourceFrame(doc, slot.src);
    slot.usable = bits && doc.m_hExportFormat;
    if (slot.usable) {
        const uint64_t size = DibImageSize(slot.src.hdr.biBitCount, slot.src.hdr.biWidth, slot.src.hdr.biHeight);
        slot.src.hdr.biSizeImage = uint32_t(size);
        slot.bits.assign(bits, bits + size);
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        slot.done = false;
        m_queue.push_back(&slot);
    }
    m_work.notify_one();
    ++m_nInFlight;
    m_nPeak = std::max(m_nPeak, int(m_nInFlight));
}

bool CParallelExport::WriteOldest() {
    Slot& s = *m_slots[m_nOldest];
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [&s] { return s.done; });
    }
    m_nOldest = (m_nOldest + 1) % m_slots.size();
    --m_nInFlight;
    if (m_pQuality) {
        // The ordered stage: indices kept from the frame before, then the bytes.
        if (s.rendered) {
            s.out.clear();
            m_pQuality->Emit(s.reduced, m_settings, m_bLocalPalette, m_dwEffectFlags, s.src.hdr, s.left, s.top,
                             m_encoder, s.out);
        } else {
            m_pQuality->Skip();
        }
    }
    const bool ok = !s.rendered || PutGifFrame(*m_loop.m_hSaveFile, s.out);
    if (ok) ++m_loop.m_nWritten;
    return ok;
}

void CParallelExport::Drain(bool write) {
    while (m_nInFlight > 0) {
        if (write) {
            write = WriteOldest();
            continue;
        }
        // A write has failed: the rest is waited for and dropped.
        Slot& s = *m_slots[m_nOldest];
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_done.wait(lock, [&s] { return s.done; });
        }
        m_nOldest = (m_nOldest + 1) % m_slots.size();
        --m_nInFlight;
    }
}

void CParallelExport::Run() {
    CSaveLoop& loop = m_loop;
    if (!loop.IsRunning() || m_threads.empty()) return;  // no workers: the caller ticks the loop
    IViewWindow& wnd = loop.m_view.GetWindow();
    CDocumentBase& doc = loop.m_view.GetDocument();
    wnd.KillTimer(id::ID_TIMER_GIFSAVE);
    // What the frames are rendered with; nothing changes it during the save.
    m_settings = static_cast<const ExportSettings&>(doc);
    m_dwEffectFlags = doc.m_dwEffectFlags;
    m_nGlassSize = doc.m_nGlassSize;
    m_bLocalPalette = doc.m_bLocalPalette == 1;
    m_pQuality = loop.m_pQuality.get();
    m_bHaveLast = false;

    bool ok = true;
    for (;;) {
        if (loop.m_bAbort || (loop.m_pProgressDlg && loop.m_pProgressDlg->AbortRequested())) break;
        char text[64];
        std::snprintf(text, sizeof text, kSaveCounterFormat, loop.m_nSaveFrame + 1, loop.m_nSaveLast + 1);
        if (loop.m_pProgressDlg) loop.m_pProgressDlg->SetCounterText(text);

        if (m_nInFlight == m_slots.size() && !(ok = WriteOldest())) break;
        LoadFrame(loop.m_nSaveFrame);
        Submit(*m_slots[(m_nOldest + m_nInFlight) % m_slots.size()]);
        // Whatever is ready goes out now, without waiting.
        while (ok && m_nInFlight > 0) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_slots[m_nOldest]->done) break;
            }
            ok = WriteOldest();
        }
        if (!ok || loop.m_nSaveFrame >= loop.m_nSaveLast) break;
        ++loop.m_nSaveFrame;
    }
    Drain(ok);
    loop.Finish();
}

void RunSaveLoop(CViewCore& view) {
    CSaveLoop* loop = view.m_pSaveLoop;
    if (!loop) return;
    const int threads = std::min(ExportThreadCount(), loop->m_nSaveLast - loop->m_nSaveFrame + 1);
    if (threads > 0 && loop->IsRunning()) {
        CParallelExport pipeline(*loop, threads);
        if (pipeline.Workers() > 0) pipeline.Run();
    }
    while (SaveLoopRunning(view)) view.m_pSaveLoop->OnSaveTimer();
}

}  // namespace zent
