// GIF saves in the quality mode through the save loop and the parallel
// export, on real files: the differencing is lossless under giflib, the
// bytes do not depend on the number of workers, the clip palette holds both
// sides of a scene cut, and the frames follow the source.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>

#include "docs/doctypes.h"
#include "export/gifcompose.h"
#include "export/parallelexport.h"
#include "export/saverig.h"
#include "support/avi_builder.h"
#include "support/testdata.h"
#include "views/headless.h"

namespace zent {
namespace {

using test::ComposeGif;
using test::DataPath;
using test::ReadFileBytes;
using test::TempPath;

using SaveSetup = std::function<void(CDocumentBase&, CHeadlessWindow&)>;

// Saves every frame of in to out: threads 0 ticks the loop as the program's
// timer does, otherwise the parallel export runs with that many workers.
std::string Save(const std::string& in, const std::string& out, const SaveSetup& setup, int threads) {
    auto doc = CreateDocument(DocTypeForPath(in));
    if (!doc->OnOpenDocument(in)) return {};
    CHeadlessWindow wnd;
    CViewCore view(*doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    doc->m_nFrameRange = 0;
    if (setup) setup(*doc, wnd);
    CSaveLoop* loop = StartSaveLoop(view, out, false, nullptr);
    if (!loop || !loop->IsRunning()) return {};
    if (threads == 0) {
        while (loop->IsRunning() && wnd.HasTimer(id::ID_TIMER_GIFSAVE)) view.OnTimer(id::ID_TIMER_GIFSAVE);
    } else {
        CParallelExport pipeline(*loop, threads);
        pipeline.Run();
    }
    if (loop->IsRunning() || loop->Failed()) return {};
    return ReadFileBytes(out);
}

// A raw 24-bit AVI of n frames of w x h whose pixel (x, y from the top) in
// frame i is f(i, x, y) = 0xRRGGBB.
std::string MakeAvi(const std::string& name, int n, int w, int h, const std::function<uint32_t(int, int, int)>& f) {
    std::vector<std::string> frames;
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    for (int i = 0; i < n; ++i) {
        std::string bits(stride * size_t(h), '\0');
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t c = f(i, x, y);
                char* p = &bits[size_t(h - 1 - y) * stride + size_t(x) * 3];
                p[0] = char(c), p[1] = char(c >> 8), p[2] = char(c >> 16);
            }
        frames.push_back(bits);
    }
    const std::string path = TempPath(name);
    EXPECT_TRUE(test::WriteAviFile(path, {test::VideoStream(test::BitmapInfo(w, h, 24, "RGB"), frames, {}, "DIB ")}));
    return path;
}

// The GIF's pictures with each run of equal ones as one, its delays added.
test::ComposedGif Timeline(test::ComposedGif g) {
    test::ComposedGif t;
    t.ok = g.ok;
    for (size_t i = 0; i < g.screens.size(); ++i) {
        if (!t.screens.empty() && t.screens.back() == g.screens[i]) {
            t.delays.back() += g.delays[i];
            continue;
        }
        t.screens.push_back(std::move(g.screens[i]));
        t.delays.push_back(g.delays[i]);
    }
    return t;
}

// A still background with a small square moving over it.
uint32_t StillWithMover(int i, int x, int y) {
    if (x >= 4 + 3 * i && x < 12 + 3 * i && y >= 10 && y < 18) return 0xF0E020;
    return uint32_t(x * 3) << 16 | uint32_t(y * 4) << 8 | uint32_t((x + y) * 2);
}

// Warm gradients, then after a cut cool ones.
uint32_t SceneCut(int i, int x, int y) {
    if (i < 4) return uint32_t(180 + (x + i) % 70) << 16 | uint32_t(y * 3) << 8 | 30u;
    return uint32_t(20) << 16 | uint32_t((x + i) * 2) << 8 | uint32_t(120 + y * 2);
}

struct QualityCase {
    const char* name;
    int clip, dither, smooth;
    bool glass, invert;
    int zoom;  // view size in per cent of the frame
};

SaveSetup Quality(const QualityCase& c, bool optimize) {
    return [c, optimize](CDocumentBase& doc, CHeadlessWindow& wnd) {
        doc.m_bClipPalette = c.clip;
        doc.m_bDither = c.dither;
        doc.m_bSmooth = c.smooth;
        doc.m_bOptimize = optimize;
        if (c.glass) doc.m_dwEffectFlags |= kEffectGlass;
        if (c.invert) doc.m_dwEffectFlags |= kEffectInvert;
        if (!c.clip) {  // the clip cases compare with the file's own table
            doc.m_nOffsetR = 12;
            doc.m_nOffsetB = -7;
        }
        const int w = doc.m_hFormat->hdr.biWidth, h = std::abs(doc.m_hFormat->hdr.biHeight);
        wnd.SetDrawingSize(w * c.zoom / 100, h * c.zoom / 100);
    };
}

TEST(QualitySave, OptimizeComposesIntoTheFramesWrittenWithoutIt) {
    const std::string still = MakeAvi("q_still.avi", 8, 64, 40, StillWithMover);
    const std::string cut = MakeAvi("q_cut.avi", 8, 48, 32, SceneCut);
    const QualityCase cases[] = {
        {"nearest", 0, 0, 0, false, false, 100},      {"dither", 0, 1, 0, false, false, 100},
        {"clip dither", 1, 1, 0, false, false, 100},  {"best glass", 1, 1, 1, true, false, 50},
        {"best invert 150 %", 1, 1, 1, false, true, 150},
    };
    for (const std::string& in : {still, cut, DataPath("mov/cvid.mov"), DataPath("avi/keyint15.avi")}) {
        for (const QualityCase& c : cases) {
            SCOPED_TRACE(in + " " + c.name);
            const std::string plain = TempPath("q_plain.gif"), diffed = TempPath("q_diffed.gif");
            const std::string b = Save(in, diffed, Quality(c, true), 0);
            // The same palette without differencing: for a clip palette, the
            // one the differenced file carries.
            const test::GifInfo info = test::DecodeGif(diffed);
            ASSERT_EQ(info.global.size(), 256u);
            bool plainQuality = false;
            const std::string a = Save(in, plain, [&](CDocumentBase& doc, CHeadlessWindow& wnd) {
                Quality(c, false)(doc, wnd);
                plainQuality = doc.QualityMode();
                if (!c.clip) return;
                doc.m_bClipPalette = 0;
                doc.SetPaletteKind(kPaletteOptimal);
                std::copy(info.global.begin(), info.global.end(), doc.m_aPalette.begin());
                if (c.invert) for (RGBQUAD& q : doc.m_aPalette) q = RGBQUAD{uint8_t(255 - q.rgbBlue), uint8_t(255 - q.rgbGreen), uint8_t(255 - q.rgbRed), 0};
            }, 0);
            ASSERT_FALSE(a.empty());
            ASSERT_FALSE(b.empty());
            // Frames that show nothing new are merged into the one before: the
            // same pictures for the same times.
            const test::ComposedGif pa = Timeline(ComposeGif(plain)), pb = Timeline(ComposeGif(diffed));
            ASSERT_TRUE(pa.ok && pb.ok);
            ASSERT_EQ(pa.screens.size(), pb.screens.size());
            // A movie's delays follow its real times in the quality mode only.
            if (plainQuality) {
                EXPECT_EQ(pa.delays, pb.delays);
            }
            for (size_t i = 0; i < pa.screens.size(); ++i) ASSERT_EQ(pa.screens[i], pb.screens[i]) << "frame " << i;
            if (in == still) {
                EXPECT_LT(b.size() * 2, a.size());
            }
        }
    }
}

TEST(QualitySave, SameBytesWithOneOrEightWorkersOrTicks) {
    const std::string still = MakeAvi("q_still.avi", 12, 64, 40, StillWithMover);
    const QualityCase best{"best", 1, 1, 1, true, true, 50};
    for (const std::string& in : {still, DataPath("mov/cvid.mov"), DataPath("gif/im_anim.gif")}) {
        for (bool optimize : {false, true}) {
            SCOPED_TRACE(in);
            const std::string ticks = Save(in, TempPath("q_t.gif"), Quality(best, optimize), 0);
            ASSERT_FALSE(ticks.empty());
            EXPECT_EQ(Save(in, TempPath("q_1.gif"), Quality(best, optimize), 1), ticks);
            EXPECT_EQ(Save(in, TempPath("q_8.gif"), Quality(best, optimize), 8), ticks);
        }
    }
}

// PSNR of a composed screen against the source frame.
double Psnr(const std::vector<uint32_t>& screen, int w, int h, int frame,
            const std::function<uint32_t(int, int, int)>& f) {
    double sum = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t a = screen[size_t(y) * size_t(w) + size_t(x)], b = f(frame, x, y);
            for (int s = 0; s < 24; s += 8) sum += std::pow(double(int(a >> s & 255) - int(b >> s & 255)), 2);
        }
    const double mse = sum / (double(w) * h * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(QualitySave, ClipPaletteHoldsBothScenesOfACut) {
    const std::string cut = MakeAvi("q_cut.avi", 8, 48, 32, SceneCut);
    const QualityCase clip{"clip", 1, 1, 0, false, false, 100};
    for (bool optimize : {false, true}) {
        const std::string out = TempPath("q_cut.gif");
        SaveSetup s = Quality(clip, optimize);
        ASSERT_FALSE(Save(cut, out, [&](CDocumentBase& d, CHeadlessWindow& w) {
                         s(d, w);
                         d.m_nOffsetR = d.m_nOffsetB = 0;
                     }, 8).empty());
        const test::ComposedGif g = ComposeGif(out);
        ASSERT_EQ(g.screens.size(), 8u);
        double best = 0, worst = 1e9;
        for (int i = 0; i < 8; ++i) {
            const double p = Psnr(g.screens[size_t(i)], 48, 32, i, SceneCut);
            best = std::max(best, p);
            worst = std::min(worst, p);
        }
        EXPECT_GT(worst, 35.0);
        EXPECT_LT(best - worst, 6.0);
    }
}

TEST(QualitySave, AllOffWritesThePlainBytes) {
    // Files written by the save before the quality mode existed: with every
    // quality choice off, the bytes stay exactly these.
    struct Case {
        const char* input;
        const char* golden;
        std::function<void(CDocumentBase&, CHeadlessWindow&)> setup;
    } const cases[] = {
        {"mov/cvid.mov", "golden/cvid_plain.gif", nullptr},
        {"mov/cvid.mov", "golden/cvid_zoom50_effects.gif",
         [](CDocumentBase& d, CHeadlessWindow& w) {
             d.m_dwEffectFlags |= kEffectGlass | kEffectInvert;
             d.m_nOffsetR = 10, d.m_nOffsetG = -20, d.m_nOffsetB = 30;
             w.SetDrawingSize(d.m_hFormat->hdr.biWidth / 2, std::abs(d.m_hFormat->hdr.biHeight) / 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.golden);
        const std::string want = ReadFileBytes(DataPath(c.golden));
        ASSERT_FALSE(want.empty());
        for (int threads : {0, 8}) EXPECT_EQ(Save(DataPath(c.input), TempPath("q_golden.gif"), c.setup, threads), want);
    }
}

}  // namespace
}  // namespace zent
