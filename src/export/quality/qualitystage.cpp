#include "export/quality/qualitystage.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstring>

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
    // Unchanged within d levels on every channel (d = 0 at 100): 3.5 at the
    // default, then slowly more down to 50 (5.6): past about 6 levels
    // antialiased text and soft edges take their old colours where they
    // move, for few bytes saved, so the sizes below the default come mostly
    // from the frames' own tables (from 70). Below 50, with the lossy
    // coding, it grows faster (10.8 at 30, 18.3 at 1): there the bytes
    // matter more than the picture. The weights of ColourDistance sum to 6.
    const double d = q >= kDefaultQuality ? (100 - q) * 3.5 / (100 - kDefaultQuality)
                     : q >= kLossyBelow   ? 3.5 + (kDefaultQuality - q) * 0.06
                                          : 5.6 + (kLossyBelow - q) * 0.26;
    o.threshold = int(std::lround(6 * d * d));
    // The dither passes on a half of the error from the default up, less
    // below (each mixed colour costs bytes, and PSNR: more than this only
    // adds grain), and errors too small to see not at all.
    o.strength = q >= 50 ? std::min(8, 4 + (q - 50) / 8) : 2 + q / 25;
    o.minError = q >= 70 ? 2 : 3;
    // Diffusion only in smooth areas: on edges and in texture it costs
    // bytes and PSNR (0.9 dB and 14 % of the size on a pan over a photograph).
    o.edge = 6;
    return o;
}

int QualityLossyError(int q) { return q >= kLossyBelow ? 0 : (kLossyBelow - std::max(q, 1) + 3) / 4; }

CQualityPlan MakeQualityPlan(const ExportSettings& s) {
    CQualityPlan plan;
    plan.smooth = s.m_bSmooth != 0;
    plan.dither = s.m_bDither != 0;
    plan.optimize = s.m_bOptimize != 0;
    plan.palette = s.m_aPalette;
    plan.entries = 256;
    // Without the knob the stages keep exactly equal pixels only.
    if (s.m_nQuality > 0) plan.reduce = QualityReduceOptions(s.m_nQuality);
    // Tables of their own for frames the shared palette does not already
    // serve well (every natural frame): 768 bytes and a quantisation each,
    // worth it from the upper part of the knob, since each frame's table
    // also improves the still pixels it serves better than the screen does,
    // so that still areas go on getting better (on a still camera 33 dB
    // with the shared palette alone, 37 dB with frames' tables).
    const int q = s.m_nQuality;
    if (q > 0) plan.lossy = QualityLossyError(q);
    if (plan.optimize && q >= 70) {
        plan.localTables = true;
        // Every value moves with q so that the bytes only grow with it: a
        // frame gets its own table once the shared palette's error passes
        // localAbove (falling to 2 at the default, then to 0.3 at 90 so
        // that nearly exact clips such as text get tables at the top), and
        // still pixels are written again when their colour gets this much
        // nearer. One quantiser speed for all q: a slower one gives better
        // and smaller tables, so a step in it would be a step down in size.
        plan.localAbove = q >= 90 ? 0.3 - (q - 90) * 0.01
                          : q >= kDefaultQuality ? 2.0 - (q - kDefaultQuality) * 0.34
                                                 : 4.0 - (q - 70) * 2.0 / (kDefaultQuality - 70);
        plan.localGain = 1.5;
        plan.improve = q >= kDefaultQuality ? 60 + (q - kDefaultQuality) * 10 / (100 - kDefaultQuality)
                                            : 40 + (q - 70) * 20 / (kDefaultQuality - 70);
        plan.localSpeed = 6;
        // Four k-means steps already give a lower error per frame than a
        // quantisation at speed 6 on a pan, grain and a fractal zoom, in a
        // fraction of its time; eight keep still areas improving as much as
        // its tables do (on a pan at the default: four lose 0.18 dB for 3 %
        // fewer bytes, eight 0.07 dB for 2.8 %, twelve 0.04 dB). A refined
        // table is kept while its error, against the shared palette's, is at
        // most refineSlack times the run's first frame's quantised table's:
        // that ratio swings by a fifth between the frames of a pan, while
        // steps from a palette far from the frame's colours end at twice a
        // quantisation's error. At 100 only where it is no worse, with more
        // steps: the steps' tables, alike from frame to frame, let the
        // ordered stage keep more pixels there, and the file would be
        // smaller than at 95 (a 64 x 40 clip: 19397 bytes against 19687).
        plan.refineSteps = q >= 100 ? 16 : 8;
        plan.refineSlack = q >= 100 ? 1.0 : 1.3;
    } else if (plan.optimize && q >= 50) {
        // Below the frames' own tables, still areas still improve through
        // the colours made for them, only where they gain much.
        plan.improve = 40;
    }
    return plan;
}

void SetClipPalette(CQualityPlan& plan, const Palette& table, int count) {
    CScenePalette scene;
    SetScenePalette(scene, table, count, plan.optimize);
    plan.palette = scene.palette;
    plan.entries = scene.entries;
    plan.reserved = scene.reserved;
}

void SetScenePalettes(CQualityPlan& plan, std::vector<CScenePalette> scenes) {
    if (scenes.empty()) return;
    // The longest scene's palette is the file's global table: the fewest
    // frames carry a table of their own.
    plan.headerScene = 0;
    for (size_t i = 1; i < scenes.size(); ++i)
        if (scenes[i].frames > scenes[size_t(plan.headerScene)].frames) plan.headerScene = int(i);
    const CScenePalette& h = scenes[size_t(plan.headerScene)];
    plan.palette = h.palette;
    plan.entries = h.entries;
    plan.reserved = h.reserved;
    if (scenes.size() > 1) plan.scenes = std::move(scenes);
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

void FillQualityHeader(const Palette& palette, const ExportSettings& s, uint32_t effectFlags,
                       const BITMAPINFOHEADER& src, int w, int h, FormatBlock& ex) {
    FillExportHeader(ex, palette, src, w, h);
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

namespace {
// A source change up to this ColourDistance (about 13 levels a channel)
// may stay as the screen shows it; past it, the screen's colour is a
// coincidence that only breaks up the frame's runs.
constexpr int kSmallChange = 1000;
}  // namespace

void CQualitySequencer::Prepare(const CQualityPlan& plan, CReducedFrame& frame, const ExportSettings& s, int left,
                                int top, int screenW, int screenH) {
    // A new scene keeps nothing of the one before: every pixel is written
    // again, in the new scene's colours.
    if (frame.scene != m_nScene) {
        m_prevIndex.clear();
        m_written.clear();
        m_nScene = frame.scene;
    }
    // A frame with a table of its own may also improve the pixels it keeps.
    if (frame.local) m_reduced = frame.index;
    const bool cut = m_prevIndex.empty();
    m_writtenBefore = m_written;
    KeepUnchanged(frame, m_prevIndex, m_written, plan.reduce.threshold);
    m_better.assign(frame.index.size(), 0);
    const size_t n = frame.index.size();
    if (!(plan.optimize && plan.improve > 0 && FullOpaque(frame, s, left, top, screenW, screenH) && m_bScreenKnown &&
          m_screen.size() == n && m_screenRgb.size() == n && m_written.size() == 4 * n)) {
        m_prevIndex = frame.index;
        return;
    }
    const RGBQUAD* table = frame.local ? frame.palette.data() : plan.palette.data();
    auto shownDistance = [this, &frame](size_t i) {
        const uint32_t sc = m_screenRgb[i];
        const uint8_t shown[3] = {uint8_t(sc >> 16), uint8_t(sc >> 8), uint8_t(sc)};
        return ColourDistance(&frame.rgba[4 * i], shown);
    };
    // A pixel whose source changed stays as the screen shows it when that
    // is at least as near its new colour as the frame's own: the screen
    // keeps what still areas have gained, and the bytes are saved. Not
    // across a cut, whose colours are the new scene's.
    if (!cut && m_writtenBefore.size() == 4 * n) {
        for (size_t i = 0; i < n; ++i) {
            if (!frame.changed[i] || ColourDistance(&frame.rgba[4 * i], &m_writtenBefore[4 * i]) > kSmallChange)
                continue;
            const RGBQUAD& c = table[frame.index[i]];
            const uint8_t mine[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
            if (shownDistance(i) > ColourDistance(&frame.rgba[4 * i], mine)) continue;
            frame.changed[i] = 0;
            if (m_bScreenGlobal) frame.index[i] = m_screen[i];
        }
    }
    m_prevIndex = frame.index;
    // Improvements ride along with frames written anyway: a frame whose
    // source changed nowhere is still merged into the one before.
    if (std::find(frame.changed.begin(), frame.changed.end(), uint8_t(1)) == frame.changed.end()) return;
    // Still pixels the screen shows poorly are written again where a table
    // holds a colour clearly nearer their source: first the frame's own
    // reduction, then colours made for them in the entries of the frame's
    // table that its written pixels leave free.
    if (frame.local && m_reduced.size() == n) {
        for (size_t i = 0; i < n; ++i) {
            if (frame.changed[i]) continue;
            const uint8_t* src = &frame.rgba[4 * i];
            const RGBQUAD& c = table[m_reduced[i]];
            const uint8_t mine[3] = {c.rgbRed, c.rgbGreen, c.rgbBlue};
            const int now = shownDistance(i);
            if (WorthRewriting(ColourDistance(src, mine), now, plan.reduce.threshold, plan.improve)) {
                frame.index[i] = m_reduced[i];
                m_better[i] = 1;
                std::memcpy(&m_written[4 * i], src, 4);
            }
        }
    }
    std::bitset<256> free;
    free.set();
    for (size_t i = 0; i < n; ++i)
        if (frame.changed[i] || m_better[i]) free.reset(frame.index[i]);
    Palette own = frame.local ? frame.palette : plan.palette;
    CStillRemap::Frame f;
    f.n = n;
    f.rgba = frame.rgba.data();
    f.changed = frame.changed.data();
    f.screen = m_screenRgb.data();
    f.threshold = plan.reduce.threshold;
    f.improve = plan.improve;
    // A frame of the shared palette pays for a table of its own (768 bytes)
    // only when it improves a fair number of pixels.
    const size_t least = frame.local ? 1 : n / 16;
    if (m_remap.Remap(f, own, free, frame.index.data(), m_better.data(), m_written.data(), least) == 0) return;
    frame.palette = own;
    if (!frame.local) {
        frame.local = true;
        frame.entries = plan.entries;
    }
}

bool CQualitySequencer::FullOpaque(const CReducedFrame& frame, const ExportSettings& s, int left, int top,
                                   int screenW, int screenH) {
    const int disposal = (s.m_nGifFlags >> 2) & 7;
    return left == 0 && top == 0 && frame.w == screenW && frame.h == screenH && !(s.m_nGifFlags & 1) && disposal <= 1;
}

bool CQualitySequencer::Emit(const CQualityPlan& plan, CReducedFrame& frame, const ExportSettings& s,
                             bool localPalette, int left, int top, int screenW, int screenH, const FormatBlock& ex,
                             CLzwEncoder& encoder, std::vector<uint8_t>& out) {
    // Only a frame that covers the screen with opaque pixels and leaves them
    // in place is the whole screen afterwards; only then can the next frame
    // be written as what changed since. Others are written as they are.
    const bool fullOpaque = FullOpaque(frame, s, left, top, screenW, screenH);
    const RGBQUAD* table = frame.local ? frame.palette.data() : plan.palette.data();
    const bool ownTable = localPalette || frame.local;
    bool shown = true;
    const bool screen = plan.optimize && fullOpaque && m_bScreenKnown && m_screen.size() == frame.index.size();
    if (screen && (frame.local || !m_bScreenGlobal)) {
        shown = EmitByColour(plan, frame, s, ownTable, ex, encoder, out);
        m_bScreenGlobal = false;
        return shown;
    }
    if (screen) {
        CFrameRect rc;
        DiffFrame(m_screen.data(), frame.index.data(), frame.w, frame.h, plan.reserved, rc);
        shown = !rc.unchanged;
        ExportSettings fs = s;
        if (rc.transparent >= 0) {
            fs.m_nGifFlags |= 1;
            fs.m_nTransparentIndex = rc.transparent;
        }
        const size_t mark = out.size();
        if (shown) BuildFrame(plan, fs, ownTable, rc.x, rc.y, ex, rc.pixels.data(), rc.w, rc.h, encoder, out);
        const uint8_t* coded = rc.pixels.data();  // the rectangle written, its transparent pixels left
        int transparent = rc.transparent;
        // The same rectangle as it is, without transparent pixels, when that
        // packs smaller (a picture where almost everything changes).
        if (shown && rc.transparent >= 0) {
            m_plain.resize(size_t(rc.w) * size_t(rc.h));
            for (int y = 0; y < rc.h; ++y)
                std::copy_n(frame.index.data() + size_t(rc.y + y) * size_t(frame.w) + size_t(rc.x), size_t(rc.w),
                            m_plain.data() + size_t(y) * size_t(rc.w));
            std::vector<uint8_t> plain;
            BuildFrame(plan, s, ownTable, rc.x, rc.y, ex, m_plain.data(), rc.w, rc.h, encoder, plain);
            if (!plain.empty() && plain.size() < out.size() - mark) {
                out.resize(mark);
                out.insert(out.end(), plain.begin(), plain.end());
                coded = m_plain.data();
                transparent = -1;
            }
        }
        // The lossy coding may have written other indices: they are the screen now.
        if (shown && plan.lossy > 0) {
            for (int y = 0; y < rc.h; ++y)
                for (int x = 0; x < rc.w; ++x) {
                    const uint8_t v = coded[size_t(y) * size_t(rc.w) + size_t(x)];
                    if (int(v) != transparent) frame.index[size_t(rc.y + y) * size_t(frame.w) + size_t(rc.x + x)] = v;
                }
            m_prevIndex = frame.index;
        }
    } else {
        BuildFrame(plan, s, ownTable, left, top, ex, frame.index.data(), frame.w, frame.h, encoder, out);
        if (plan.lossy > 0) m_prevIndex = frame.index;
        m_bScreenGlobal = !frame.local;  // the whole screen is this frame's
    }
    m_bScreenKnown = plan.optimize && fullOpaque;
    if (m_bScreenKnown) {
        m_screen = frame.index;
        if (plan.MixedTables()) {
            m_screenRgb.resize(frame.index.size());
            for (size_t i = 0; i < frame.index.size(); ++i) {
                const RGBQUAD& c = table[frame.index[i]];
                m_screenRgb[i] = uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
            }
        }
    }
    return shown;
}

bool CQualitySequencer::EmitByColour(const CQualityPlan& plan, const CReducedFrame& frame, const ExportSettings& s,
                                     bool localPalette, const FormatBlock& ex, CLzwEncoder& encoder,
                                     std::vector<uint8_t>& out) {
    const RGBQUAD* table = frame.local ? frame.palette.data() : plan.palette.data();
    const int w = frame.w, h = frame.h;
    // A pixel is written when it was not kept and its colour differs from the screen's.
    auto rgb = [table](uint8_t i) {
        return uint32_t(table[i].rgbRed) << 16 | uint32_t(table[i].rgbGreen) << 8 | table[i].rgbBlue;
    };
    // Pixels Prepare chose to write again are in m_better.
    const std::vector<uint8_t>& index = frame.index;
    const bool better = m_better.size() == index.size();
    auto writes = [&](size_t i) {
        return (frame.changed[i] || (better && m_better[i])) && rgb(index[i]) != m_screenRgb[i];
    };
    int x0 = w, x1 = -1, y0 = h, y1 = -1;
    std::bitset<256> used;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if (!writes(i)) continue;
            used.set(index[i]);
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    if (x1 < 0) return false;  // nothing new to show
    // The transparent index: one no written pixel uses (a frame's own table
    // keeps the entry after its colours free).
    int t = frame.local ? (frame.entries < 256 ? frame.entries : -1) : plan.reserved;
    if (t >= 0 && used.test(size_t(t))) t = -1;
    for (int i = 255; i >= 0 && t < 0; --i)
        if (!used.test(size_t(i))) t = i;
    const int rw = x1 - x0 + 1, rh = y1 - y0 + 1;
    m_plain.resize(size_t(rw) * size_t(rh));
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            const size_t i = size_t(y0 + y) * size_t(w) + size_t(x0 + x);
            const bool wr = writes(i) || t < 0;  // all 256 used: written as it is
            m_plain[size_t(y) * size_t(rw) + size_t(x)] = wr ? index[i] : uint8_t(t);
            if (wr) m_screenRgb[i] = rgb(index[i]);
        }
    ExportSettings fs = s;
    if (t >= 0) {
        fs.m_nGifFlags |= 1;
        fs.m_nTransparentIndex = t;
    }
    BuildFrame(plan, fs, localPalette, x0, y0, ex, m_plain.data(), rw, rh, encoder, out);
    // The lossy coding may have written other indices: they are the screen now.
    if (plan.lossy > 0)
        for (int y = 0; y < rh; ++y)
            for (int x = 0; x < rw; ++x) {
                const uint8_t v = m_plain[size_t(y) * size_t(rw) + size_t(x)];
                if (int(v) == t) continue;
                const size_t i = size_t(y0 + y) * size_t(w) + size_t(x0 + x);
                m_screenRgb[i] = rgb(v);
                if (i < m_prevIndex.size()) m_prevIndex[i] = v;
            }
    return true;
}

void CQualitySequencer::BuildFrame(const CQualityPlan& plan, const ExportSettings& fs, bool localPalette, int x,
                                   int y, const FormatBlock& ex, uint8_t* pixels, int w, int h, CLzwEncoder& encoder,
                                   std::vector<uint8_t>& out) {
    if (m_pDefer && plan.lossy <= 0 && m_pDefer->count < 2) {
        CQualityEncode::Part& part = m_pDefer->parts[m_pDefer->count++];
        part.values = GifFrameValuesOf(fs, x, y, localPalette ? m_pDefer->colours.data() : nullptr);
        std::copy(ex.colors, ex.colors + 256, m_pDefer->colours.begin());
        part.w = w;
        part.h = h;
        part.pixels.assign(pixels, pixels + size_t(w) * size_t(h));
        return;
    }
    Dib pic;
    if (!MakeIndexPicture(ex, pixels, w, h, pic)) return;
    if (plan.lossy <= 0) {
        BuildGifFrame(fs, localPalette, x, y, ex, pic, encoder, out);
        return;
    }
    // The bound holds for the colours the file shows (the header's table).
    uint32_t colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = uint32_t(ex.colors[i].rgbRed) << 16 | uint32_t(ex.colors[i].rgbGreen) << 8 | ex.colors[i].rgbBlue;
    encoder.SetLossy(colours, plan.lossy, (fs.m_nGifFlags & 1) ? fs.m_nTransparentIndex : -1);
    BuildGifFrame(fs, localPalette, x, y, ex, pic, encoder, out);
    encoder.SetLossless();
    const std::vector<uint8_t>& coded = encoder.Coded();
    if (coded.size() == size_t(w) * size_t(h)) std::copy(coded.begin(), coded.end(), pixels);
}

void CQualityEncode::Encode(CLzwEncoder& encoder, std::vector<uint8_t>& out) const {
    auto build = [&](const Part& p, std::vector<uint8_t>& to) {
        GifFrameValues v = p.values;
        if (v.localTable) v.localTable = colours.data();
        BuildGifImage(v, p.pixels.data(), p.w, p.h, p.w, encoder, to);
    };
    if (count <= 0) return;
    const size_t mark = out.size();
    build(parts[0], out);
    if (count < 2) return;
    // The second rectangle when it packs smaller.
    std::vector<uint8_t> other;
    build(parts[1], other);
    if (!other.empty() && other.size() < out.size() - mark) {
        out.resize(mark);
        out.insert(out.end(), other.begin(), other.end());
    }
}

void CQualitySequencer::Forget() {
    m_nScene = 0;
    m_prevIndex.clear();
    m_written.clear();
    m_bScreenKnown = false;
}

}  // namespace zent
