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
    // The dither passes on a half of the error from 70 up, a quarter below
    // (each mixed colour costs bytes, and PSNR: more than this only adds
    // grain), and errors too small to see not at all. Each step up costs a
    // little PSNR, which on grain nothing else in its band of the knob wins
    // back, so the one step is where the frames' own tables begin.
    o.strength = q >= 70 ? 8 : q >= 50 ? 4 : 2 + q / 25;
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
// Rows per band of the ordered stage's per-pixel steps: the bands are the
// picture's, whatever the number of threads that share them.
constexpr int kBandRows = 16;

// ColourDistance of an RGBA pixel from a colour 0xRRGGBB.
inline int Distance(const uint8_t* p, uint32_t rgb) {
    const int r = p[0] - int(rgb >> 16 & 255), g = p[1] - int(rgb >> 8 & 255), b = p[2] - int(rgb & 255);
    return 2 * r * r + 3 * g * g + b * b;
}
}  // namespace

void CQualitySequencer::SetBandThreads(int helpers) {
    if (!m_pBands && helpers > 0) m_pBands = std::make_unique<CBandPool>(helpers);
}

void CQualitySequencer::RunBands(int bands, const std::function<void(int)>& work) {
    if (m_pBands) {
        m_pBands->Run(bands, work);
        return;
    }
    for (int b = 0; b < bands; ++b) work(b);
}

void CQualitySequencer::Prepare(const CQualityPlan& plan, CReducedFrame& frame, const ExportSettings& s, int left,
                                int top, int screenW, int screenH) {
    // A new scene keeps nothing of the one before: every pixel is written
    // again, in the new scene's colours.
    if (frame.scene != m_nScene) {
        m_prevIndex.clear();
        m_written.clear();
        m_nScene = frame.scene;
    }
    const size_t n = frame.index.size();
    const bool cut = m_prevIndex.empty();
    // The pixels within the threshold of their last written colour keep
    // their index (KeepUnchanged, here in bands of rows).
    const bool keep = KeepUnchangedApplies(frame, m_prevIndex, m_written);
    frame.anyUnchanged = false;
    if (keep) {
        frame.changed.resize(n);
    } else {
        frame.changed.assign(n, 1);
        m_written = frame.rgba;
    }
    // Still pixels are improved on a screen of known colours that the frame
    // covers entirely.
    const bool improving = plan.optimize && plan.improve > 0 && FullOpaque(frame, s, left, top, screenW, screenH) &&
                           m_bScreenKnown && m_screen.size() == n && m_screenRgb.size() == n &&
                           m_written.size() == 4 * n;
    // A frame with a table of its own may also improve the pixels it keeps.
    const bool local = improving && frame.local;
    // A pixel whose source changed may stay as the screen shows it; not
    // across a cut, whose colours are the new scene's.
    const bool stay = improving && !cut && keep;
    const bool global = m_bScreenGlobal;
    m_prevIndex.resize(n);
    m_better.resize(n);
    if (improving) m_shown.resize(n);
    if (local) m_reduced.resize(n);
    size_t W = 0;
    int h = 0;
    PixelRows(frame, W, h);
    const int bands = (h + kBandRows - 1) / kBandRows;
    m_bands.resize(size_t(bands));
    const RGBQUAD* table = frame.local ? frame.palette.data() : plan.palette.data();
    uint32_t tableRgb[256];
    for (int i = 0; i < 256; ++i)
        tableRgb[i] = uint32_t(table[i].rgbRed) << 16 | uint32_t(table[i].rgbGreen) << 8 | table[i].rgbBlue;
    const uint8_t* rgba = frame.rgba.data();
    uint8_t* index = frame.index.data();
    uint8_t* changed = frame.changed.data();
    uint8_t* prevIndex = m_prevIndex.data();
    uint8_t* written = m_written.data();
    uint8_t* better = m_better.data();
    int* shown = m_shown.data();
    uint8_t* reduced = m_reduced.data();
    const uint8_t* screen = m_screen.data();
    const int threshold = plan.reduce.threshold, improve = plan.improve;
    auto pixels = [&](int b, size_t& p0, size_t& p1) {
        p0 = size_t(b) * kBandRows * W;
        p1 = std::min(size_t(std::min((b + 1) * kBandRows, h)) * W, n);
    };
    // Every row judged before any is settled: a row's judgement looks at
    // its neighbours' colours as last written.
    if (keep)
        RunBands(bands, [&](int b) {
            KeepJudgeRows(frame, prevIndex, written, threshold, b * kBandRows, (b + 1) * kBandRows);
        });
    if (keep) KeepWriteCoincidences(frame, threshold);
    RunBands(bands, [&](int b) {
        Band& band = m_bands[size_t(b)];
        band.kept = band.changed = false;
        size_t p0 = 0, p1 = 0;
        pixels(b, p0, p1);
        if (local) std::copy(index + p0, index + p1, reduced + p0);
        if (improving) {
            // Each pixel's distance from what the screen shows, for the steps below.
            for (size_t i = p0; i < p1; ++i) shown[i] = Distance(rgba + 4 * i, m_screenRgb[i]);
            // A pixel whose source changed stays as the screen shows it
            // when that is at least as near its new colour as the frame's
            // own: the screen keeps what still areas have gained, and the
            // bytes are saved (better holds the choice until it is made).
            if (stay)
                for (size_t i = p0; i < p1; ++i) {
                    const uint8_t* p = rgba + 4 * i;
                    better[i] = changed[i] == 1 && ColourDistance(p, written + 4 * i) <= kSmallChange &&
                                shown[i] <= Distance(p, tableRgb[index[i]]);
                }
        }
        if (keep) band.kept = KeepSettleRows(frame, prevIndex, written, b * kBandRows, (b + 1) * kBandRows);
    });
    // Without frames' own tables the screen's colour comes from the same
    // palette as the frame's, so a pixel that would stay by chance amid
    // written ones gains the picture nothing: on grain it only breaks the runs.
    if (stay && !plan.localTables) {
        for (size_t i = 0; i < n; ++i) changed[i] = better[i] ? 2 : changed[i];
        SettleKeptAreas(changed, int(W), h, 2, 1);
        for (size_t i = 0; i < n; ++i) {
            better[i] = changed[i] == 2;
            changed[i] = changed[i] ? 1 : 0;
        }
    }
    RunBands(bands, [&](int b) {
        Band& band = m_bands[size_t(b)];
        size_t p0 = 0, p1 = 0;
        pixels(b, p0, p1);
        if (stay)
            for (size_t i = p0; i < p1; ++i) {
                const bool k = better[i] != 0;
                changed[i] = uint8_t(changed[i] && !k);
                if (global) index[i] = k ? screen[i] : index[i];
            }
        std::copy(index + p0, index + p1, prevIndex + p0);
        if (!improving) {
            std::fill(better + p0, better + p1, uint8_t(0));
            return;
        }
        uint8_t any = 0;
        for (size_t i = p0; i < p1; ++i) any |= changed[i];
        band.changed = any != 0;
        // Still pixels the screen shows poorly are written again where the
        // frame's own reduction is clearly nearer their source.
        for (size_t i = p0; i < p1; ++i)
            better[i] = local && !changed[i] &&
                        WorthRewriting(Distance(rgba + 4 * i, tableRgb[reduced[i]]), shown[i], threshold, improve);
    });
    for (const Band& band : m_bands) frame.anyUnchanged |= band.kept;
    if (!improving) return;
    // Improvements ride along with frames written anyway: a frame whose
    // source changed nowhere is still merged into the one before.
    if (std::none_of(m_bands.begin(), m_bands.end(), [](const Band& band) { return band.changed; })) {
        std::fill(m_better.begin(), m_better.end(), uint8_t(0));
        return;
    }
    // Then colours made for the still pixels that are left, in the entries
    // of the frame's table that its written pixels leave free.
    m_candidates.resize(n);
    uint32_t* candidates = m_candidates.data();
    RunBands(bands, [&](int b) {
        Band& band = m_bands[size_t(b)];
        size_t p0 = 0, p1 = 0;
        pixels(b, p0, p1);
        for (size_t i = p0; i < p1; ++i) {
            const uint8_t* p = rgba + 4 * i;
            const bool take = better[i] != 0;
            index[i] = take ? reduced[i] : index[i];
            uint32_t c, l;
            std::memcpy(&c, p, 4);
            std::memcpy(&l, written + 4 * i, 4);
            l = take ? c : l;
            std::memcpy(written + 4 * i, &l, 4);
        }
        // The entries the written pixels use (the 257th for those that are not).
        band.used.fill(0);
        for (size_t i = p0; i < p1; ++i) band.used[(changed[i] | better[i]) ? index[i] : 256] = 1;
        // The still pixels not written again that the screen shows with
        // more than the threshold's error (gathered without a branch).
        size_t count = 0;
        for (size_t i = p0; i < p1; ++i) {
            candidates[p0 + count] = uint32_t(i);
            count += size_t((changed[i] | better[i]) == 0) & size_t(shown[i] > threshold);
        }
        band.candidates = count;
    });
    std::bitset<256> free;
    free.set();
    size_t count = 0;
    for (int b = 0; b < bands; ++b) {
        const Band& band = m_bands[size_t(b)];
        for (size_t e = 0; e < 256; ++e)
            if (band.used[e]) free.reset(e);
        size_t p0 = 0, p1 = 0;
        pixels(b, p0, p1);
        std::memmove(candidates + count, candidates + p0, band.candidates * sizeof *candidates);
        count += band.candidates;
    }
    Palette own = frame.local ? frame.palette : plan.palette;
    CStillRemap::Frame f;
    f.n = n;
    f.rgba = rgba;
    f.shown = shown;
    f.candidates = candidates;
    f.count = count;
    f.threshold = threshold;
    f.improve = improve;
    // A frame of the shared palette pays for a table of its own (768 bytes)
    // only when it improves a fair number of pixels.
    const size_t least = frame.local ? 1 : n / 16;
    if (m_remap.Remap(f, own, free, index, better, written, least) == 0) return;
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
        if (plan.MixedTables()) {
            // After a frame differenced against a screen of the same table
            // only the pixels whose index moved show another colour.
            const size_t n = frame.index.size();
            const bool same = screen && m_screenRgb.size() == n;
            m_screenRgb.resize(n);
            for (size_t i = 0; i < n; ++i) {
                if (same && m_screen[i] == frame.index[i]) continue;
                const RGBQUAD& c = table[frame.index[i]];
                m_screenRgb[i] = uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
            }
        }
        m_screen = frame.index;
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
