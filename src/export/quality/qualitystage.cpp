#include "export/quality/qualitystage.h"

#include <algorithm>
#include <cmath>

#include "export/effects.h"
#include "export/gifwriter.h"
#include "export/quality/areascale.h"
#include "export/quality/framediff.h"
#include "export/render.h"
#include "platform/stretch.h"

namespace zent {

ReduceOptions QualityReduceOptions(int q) {
    q = std::clamp(q, 1, 100);
    ReduceOptions o;
    // Unchanged within d levels on every channel (d = 0 at 100): at the
    // default a pixel keeps its colour within about 2.5 levels, at 50 within
    // 7, at 1 within 14; the weights of ColourDistance sum to 6.
    const double d = (100 - q) * 0.14;
    o.threshold = int(std::lround(6 * d * d));
    // The dither passes on less of the error at lower q (each mixed colour
    // costs bytes), and errors too small to see not at all.
    o.strength = q >= 80 ? 12 : q >= 40 ? 8 + (q - 40) / 10 : 4 + q / 10;
    o.minError = q >= 95 ? 0 : q >= 70 ? 1 : 2;
    return o;
}

CQualityPlan MakeQualityPlan(const ExportSettings& s) {
    CQualityPlan plan;
    plan.smooth = s.m_bSmooth != 0;
    plan.dither = s.m_bDither != 0;
    plan.optimize = s.m_bOptimize != 0;
    plan.palette = s.m_aPalette;
    plan.entries = 256;
    // Without the knob the stages keep exactly equal pixels only.
    if (s.m_nQuality > 0) plan.reduce = QualityReduceOptions(s.m_nQuality);
    return plan;
}

void SetClipPalette(CQualityPlan& plan, const Palette& table, int count) {
    plan.palette = table;
    plan.entries = std::clamp(count, 1, 256);
    // The entries left over repeat the first colour: a reduction to the whole
    // table (lowest index on a tie) never picks them, so the same frames come
    // out of this palette whether or not one entry is kept for transparency.
    for (int i = plan.entries; i < 256; ++i) plan.palette[size_t(i)] = plan.palette[0];
    plan.reserved = plan.optimize && plan.entries < 256 ? plan.entries : -1;
}

bool RenderTrueFrame(const CQualityPlan& plan, uint32_t effectFlags, int glassSize, const FormatBlock& src,
                     const uint8_t* bits, int w, int h, Dib& work, CTrueFrame& out) {
    if (!bits || w <= 0 || h <= 0) return false;
    if (work.IsNull() || work.Width() != w || work.Height() != h) {
        work.Reset();
        FormatBlock f;
        f.hdr.biWidth = w;
        f.hdr.biHeight = h;
        f.hdr.biBitCount = 32;
        f.hdr.biSizeImage = uint32_t(DibImageSize(32, w, h));
        if (!work.Create(f)) return false;
    }
    const bool area = plan.smooth && ShrinksSource(src.hdr, w, h);
    if (!(area ? AreaScaleToDib(src, bits, src.hdr.biSizeImage, work)
               : StretchToDib(src, bits, src.hdr.biSizeImage, work)))
        return false;
    ApplyGlass(work.Header(), work.Bits(), work.SizeBytes(), effectFlags, glassSize);
    TrueFrameFromDib(work, out);
    return true;
}

void FillQualityHeader(const CQualityPlan& plan, const ExportSettings& s, uint32_t effectFlags,
                       const BITMAPINFOHEADER& src, int w, int h, FormatBlock& ex) {
    FillExportHeader(ex, plan.palette, src, w, h);
    ApplyColorOffsets(ex, s);
    ApplyInvert(ex, nullptr, 0, effectFlags, nullptr);
}

namespace {

// An 8-bit bottom-up picture of top-down indices, for the frame builder.
bool MakeIndexPicture(const FormatBlock& ex, const uint8_t* pixels, int w, int h, Dib& pic) {
    FormatBlock f = ex;
    f.hdr.biWidth = w;
    f.hdr.biHeight = h;
    f.hdr.biSizeImage = uint32_t(DibImageSize(8, w, h));
    if (!pic.Create(f)) return false;
    for (int y = 0; y < h; ++y) std::copy(pixels + size_t(y) * size_t(w), pixels + size_t(y + 1) * size_t(w), pic.Row(h - 1 - y));
    return true;
}

}  // namespace

bool CQualitySequencer::Emit(const CQualityPlan& plan, CReducedFrame& frame, const ExportSettings& s,
                             bool localPalette, int left, int top, int screenW, int screenH, const FormatBlock& ex,
                             CLzwEncoder& encoder, std::vector<uint8_t>& out) {
    KeepUnchanged(frame, m_prevIndex, m_written, plan.reduce.threshold);
    m_prevIndex = frame.index;

    // Only a frame that covers the screen with opaque pixels and leaves them
    // in place is the whole screen afterwards; only then can the next frame
    // be written as what changed since. Others are written as they are.
    const int disposal = (s.m_nGifFlags >> 2) & 7;
    const bool fullOpaque = left == 0 && top == 0 && frame.w == screenW && frame.h == screenH &&
                            !(s.m_nGifFlags & 1) && disposal <= 1;
    Dib pic;
    bool shown = true;
    if (plan.optimize && fullOpaque && m_bScreenKnown && m_screen.size() == frame.index.size()) {
        CFrameRect rc;
        DiffFrame(m_screen.data(), frame.index.data(), frame.w, frame.h, plan.reserved, rc);
        shown = !rc.unchanged;
        ExportSettings fs = s;
        if (rc.transparent >= 0) {
            fs.m_nGifFlags |= 1;
            fs.m_nTransparentIndex = rc.transparent;
        }
        const size_t mark = out.size();
        if (shown && MakeIndexPicture(ex, rc.pixels.data(), rc.w, rc.h, pic))
            BuildGifFrame(fs, localPalette, rc.x, rc.y, ex, pic, encoder, out);
        // The same rectangle as it is, without transparent pixels, when that
        // packs smaller (a picture where almost everything changes).
        if (shown && rc.transparent >= 0) {
            m_plain.resize(size_t(rc.w) * size_t(rc.h));
            for (int y = 0; y < rc.h; ++y)
                std::copy_n(frame.index.data() + size_t(rc.y + y) * size_t(frame.w) + size_t(rc.x), size_t(rc.w),
                            m_plain.data() + size_t(y) * size_t(rc.w));
            std::vector<uint8_t> plain;
            if (MakeIndexPicture(ex, m_plain.data(), rc.w, rc.h, pic)) {
                BuildGifFrame(s, localPalette, rc.x, rc.y, ex, pic, encoder, plain);
                if (plain.size() < out.size() - mark) {
                    out.resize(mark);
                    out.insert(out.end(), plain.begin(), plain.end());
                }
            }
        }
    } else if (MakeIndexPicture(ex, frame.index.data(), frame.w, frame.h, pic)) {
        BuildGifFrame(s, localPalette, left, top, ex, pic, encoder, out);
    }
    m_bScreenKnown = plan.optimize && fullOpaque;
    if (m_bScreenKnown) m_screen = frame.index;
    return shown;
}

void CQualitySequencer::Forget() {
    m_prevIndex.clear();
    m_written.clear();
    m_bScreenKnown = false;
}

}  // namespace zent
