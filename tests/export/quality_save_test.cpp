// GIF saves in the quality mode through the save loop and the parallel
// export, on real files: the differencing is lossless under giflib, the
// bytes do not depend on the number of workers, the clip palette holds both
// sides of a scene cut, and the frames follow the source.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>

#include "docs/doctypes.h"
#include "docs/zentdoc.h"
#include "export/gifcompose.h"
#include "export/parallelexport.h"
#include "export/quality/clippalette.h"
#include "export/quality/qualitystage.h"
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
            // A clip palette gives the scene after the cut a palette of its
            // own, which no one table given to the plain save reproduces
            // (QualitySave.SceneCut tests it).
            if (in == cut && c.clip) continue;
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

// An unwatched save (zent-export's) keeps the pass's source pictures of a
// movie for its frames' stage, as many from the first as the budget holds;
// the file is the watched save's, whether all, some or none are kept, on
// either driver. A frame the pass cannot load is loaded again, and the save
// fails there as before with the frames before it written.
TEST(QualitySave, FramesKeptByThePassGiveTheWatchedSavesBytes) {
    const QualityCase best{"best", 1, 1, 1, false, false, 100};
    struct Run {
        bool ok = false, failed = false;
        int kept = -1, written = 0, failedFrame = -1;
        std::string bytes;
    };
    const auto unwatched = [&](const std::string& in, const std::string& out, uint64_t budget, int threads,
                               const std::function<void(CDocumentBase&)>& damage) {
        Run r;
        auto doc = CreateDocument(DocTypeForPath(in));
        if (!doc->OnOpenDocument(in)) return r;
        CHeadlessWindow wnd;
        CViewCore view(*doc, wnd);
        wnd.Attach(&view);
        view.OnInitialUpdate();
        doc->m_nFrameRange = 0;
        Quality(best, true)(*doc, wnd);
        if (damage) damage(*doc);
        CSaveLoop& loop = view.ResetSaveLoop();
        loop.SetKeptFramesBudget(budget);
        if (!loop.StartGifSave(out, false, nullptr)) return r;
        RunSaveLoop(view, threads);
        r.ok = !loop.IsRunning();
        r.failed = loop.Failed();
        r.kept = loop.FramesKept();
        r.written = loop.FramesWritten();
        r.failedFrame = loop.FailedFrame();
        r.bytes = ReadFileBytes(out);
        return r;
    };
    const std::string avi = MakeAvi("q_kept.avi", 12, 64, 40, StillWithMover);
    for (const std::string& in : {DataPath("mov/cvid.mov"), avi, DataPath("mov/mjpeg.mov")}) {
        SCOPED_TRACE(in);
        const std::string watched = Save(in, TempPath("q_watched.gif"), Quality(best, true), 0);
        ASSERT_FALSE(watched.empty());
        auto doc = CreateDocument(DocTypeForPath(in));
        ASSERT_TRUE(doc->OnOpenDocument(in));
        ASSERT_TRUE(doc->LoadCurrentFrame());
        doc->DecodeFrame();
        FormatBlock fmt;
        ASSERT_TRUE(doc->GetSourceFrame(fmt));
        const uint64_t frame = uint64_t(DibImageSize(fmt.hdr.biBitCount, fmt.hdr.biWidth, fmt.hdr.biHeight));
        const int frames = doc->m_nFrameCount;
        ASSERT_GT(frames, 4);
        const struct {
            uint64_t budget;
            int kept;
        } budgets[] = {{kKeptPassFramesBudget, frames}, {3 * frame + frame / 2, 3}, {0, 0}};
        for (const auto& b : budgets)
            for (int threads : {0, 3}) {
                SCOPED_TRACE(testing::Message() << "budget " << b.budget << ", threads " << threads);
                const Run r = unwatched(in, TempPath("q_kept.gif"), b.budget, threads, nullptr);
                ASSERT_TRUE(r.ok);
                EXPECT_FALSE(r.failed);
                EXPECT_EQ(r.kept, b.kept);
                EXPECT_TRUE(r.bytes == watched);
            }
    }
    // Cut short in frame 7's sample: the pass keeps frames 0..6 and the
    // frames' stage fails at 7.
    const std::string cut = TempPath("q_kept_cut.mov");
    const auto truncate7 = [&](CDocumentBase& d) {
        auto& movie = static_cast<CZentDoc&>(d);
        ASSERT_EQ(truncate(cut.c_str(), off_t(movie.m_hSampleOffsets[7] + movie.m_hSampleSizes[7] / 2)), 0);
    };
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(test::WriteFileBytes(cut, ReadFileBytes(DataPath("mov/cvid.mov"))));
        const Run r = unwatched(cut, TempPath("q_kept_cut.gif"), kKeptPassFramesBudget, threads, truncate7);
        ASSERT_TRUE(r.ok);
        EXPECT_TRUE(r.failed);
        EXPECT_EQ(r.kept, 7);
        EXPECT_EQ(r.failedFrame, 7);
        EXPECT_EQ(r.written, 7);
        const test::GifInfo gif = test::DecodeGif(TempPath("q_kept_cut.gif"));
        ASSERT_TRUE(gif.ok);
        EXPECT_EQ(gif.frames.size(), size_t(7));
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

namespace zent {
namespace {

// The knob's save: the four choices at quality q.
SaveSetup AtQuality(int q) {
    return [q](CDocumentBase& doc, CHeadlessWindow&) {
        doc.m_bClipPalette = doc.m_bDither = doc.m_bOptimize = doc.m_bSmooth = 1;
        doc.m_nQuality = q;
    };
}

// A clip of few colours (here 150, a few of them one level apart) comes out
// exactly at the default quality and above, on either driver.
TEST(QualityKnob, AClipOfFewColoursIsWrittenExactly) {
    auto few = [](int i, int x, int y) {
        const uint32_t k = uint32_t((x / 3 + y / 2 + i) % 150);
        return k < 4 ? 0x808080u + k : (k * 0x9E3779B1u) & 0xFFFFFF;
    };
    const std::string in = MakeAvi("q_few.avi", 10, 60, 40, few);
    for (int q : {kDefaultQuality, 100}) {
        for (int threads : {0, 4}) {
            SCOPED_TRACE(std::to_string(q) + " " + std::to_string(threads));
            const std::string out = TempPath("q_few.gif");
            ASSERT_FALSE(Save(in, out, AtQuality(q), threads).empty());
            const test::ComposedGif g = Timeline(ComposeGif(out));
            ASSERT_EQ(g.screens.size(), 10u);
            for (int i = 0; i < 10; ++i) EXPECT_EQ(Psnr(g.screens[size_t(i)], 60, 40, i, few), 99.0) << i;
        }
    }
}

// Natural frames get tables of their own: giflib reads them back, the
// composed frames follow the source, still areas get better over time and
// the bytes do not depend on the driver.
TEST(QualityKnob, FramesGetTablesOfTheirOwnThatImproveStillAreas) {
    // A smooth, many-coloured still picture with a small square moving over it.
    auto photo = [](int i, int x, int y) {
        if (x >= 2 * i && x < 2 * i + 6 && y >= 20 && y < 26) return 0xF0F0F0u;
        const double r = 128 + 100 * std::sin(x * 0.11 + y * 0.05), g = 128 + 90 * std::sin(y * 0.13 - x * 0.03),
                     b = 128 + 110 * std::cos((x + y) * 0.07);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    };
    const int n = 12, w = 80, h = 48;
    const std::string in = MakeAvi("q_photo.avi", n, w, h, photo);
    const std::string out = TempPath("q_photo.gif");
    const std::string bytes = Save(in, out, AtQuality(95), 0);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Save(in, TempPath("q_photo8.gif"), AtQuality(95), 8), bytes);
    const test::GifInfo info = test::DecodeGif(out);
    ASSERT_TRUE(info.ok);
    int local = 0;
    for (const test::GifFrameInfo& f : info.frames) local += f.local;
    EXPECT_GE(local, n / 2);
    const test::ComposedGif g = Timeline(ComposeGif(out));
    ASSERT_EQ(g.screens.size(), size_t(n));
    const double first = Psnr(g.screens.front(), w, h, 0, photo), last = Psnr(g.screens.back(), w, h, n - 1, photo);
    EXPECT_GT(first, 30.0);
    EXPECT_GT(last, first + 0.5);
    // Without any table of a frame's own (below 50) there is no such improvement.
    ASSERT_FALSE(Save(in, out, AtQuality(40), 0).empty());
    const test::ComposedGif low = Timeline(ComposeGif(out));
    ASSERT_EQ(low.screens.size(), size_t(n));
    for (const test::GifFrameInfo& f : test::DecodeGif(out).frames) EXPECT_FALSE(f.local);
    EXPECT_LT(Psnr(low.screens.back(), w, h, n - 1, photo), last);
}

// Higher quality, more bytes; frames that change nothing are merged, their
// delays added.
TEST(QualityKnob, SizeGrowsWithQualityAndEqualFramesMerge) {
    const std::string still = MakeAvi("q_still_k.avi", 12, 64, 40, StillWithMover);
    size_t before = 0;
    for (int q : {10, 30, 50, 60, 70, 80, 85, 90, 95, 100}) {
        const size_t size = Save(still, TempPath("q_k.gif"), AtQuality(q), 0).size();
        EXPECT_GE(size, before) << q;
        before = size;
    }
    // Three equal frames in a row: one image of three frames' time.
    const std::string held = MakeAvi("q_held.avi", 6, 32, 24, [](int i, int x, int y) {
        const int k = i >= 2 && i <= 4 ? 2 : i;
        return uint32_t(x * 7 + k * 30) << 16 | uint32_t(y * 9) << 8 | 40u;
    });
    const std::string out = TempPath("q_held.gif");
    const std::string ticked = Save(held, out, AtQuality(85), 0);
    ASSERT_FALSE(ticked.empty());
    const test::ComposedGif g = ComposeGif(out);
    ASSERT_EQ(g.screens.size(), 4u);
    EXPECT_EQ(g.delays[2], 3 * g.delays[0]);
    // With workers the frames are LZW-coded behind the ordered stage: the
    // held frames' time goes to a frame still being coded, and the bytes
    // are the same.
    for (int threads : {1, 4}) EXPECT_EQ(Save(held, TempPath("q_held_w.gif"), AtQuality(85), threads), ticked);
}

}  // namespace
}  // namespace zent

namespace zent {
namespace {

// A raw 24-bit AVI of 64 x 48 at 10 fps made by ffmpeg from a filter graph,
// and its frames as ffmpeg decodes them (RGB, top-down).
constexpr int kCutW = 64, kCutH = 48;

struct FfmpegClip {
    std::string path;
    std::vector<std::vector<uint8_t>> frames;
};

FfmpegClip MakeFfmpegClip(const std::string& name, const std::string& graph) {
    FfmpegClip c;
    c.path = TempPath(name + ".avi");
    const std::string raw = TempPath(name + ".rgb");
    const std::string make = "ffmpeg -nostdin -v error -y " + graph + " -pix_fmt bgr24 -c:v rawvideo " + c.path +
                             " && ffmpeg -nostdin -v error -y -i " + c.path + " -f rawvideo -pix_fmt rgb24 " + raw;
    EXPECT_EQ(std::system((make + " </dev/null").c_str()), 0) << make;
    const std::string b = ReadFileBytes(raw);
    const size_t size = size_t(kCutW) * kCutH * 3;
    for (size_t at = 0; at + size <= b.size(); at += size) c.frames.emplace_back(b.begin() + long(at), b.begin() + long(at + size));
    return c;
}

double PsnrRgb(const std::vector<uint32_t>& screen, const std::vector<uint8_t>& rgb) {
    double sum = 0;
    for (size_t i = 0; i < screen.size() && 3 * i + 2 < rgb.size(); ++i)
        for (int c = 0; c < 3; ++c) sum += std::pow(double(int(screen[i] >> (16 - 8 * c) & 255) - rgb[3 * i + size_t(c)]), 2);
    const double mse = sum / (double(screen.size()) * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Which frames of a saved GIF carry a colour table of their own.
std::vector<int> FramesWithTables(const std::string& gif) {
    std::vector<int> out;
    const test::GifInfo info = test::DecodeGif(gif);
    EXPECT_TRUE(info.ok);
    for (size_t i = 0; i < info.frames.size(); ++i)
        if (info.frames[i].local) out.push_back(int(i));
    return out;
}

SaveSetup ClipDither() {
    return [](CDocumentBase& doc, CHeadlessWindow&) {
        doc.m_bClipPalette = doc.m_bDither = 1;
        doc.m_nQuality = kDefaultQuality;
    };
}

// A cut between two sources gets a palette for each side: the frames of
// the shorter scene, from the cut on, carry theirs; a pan and a fade are no
// cut. After the cut, the picture is clearly nearer the source than with one
// palette for the whole clip.
// The first scene's gradient, its colours and line given: left to chance,
// ffmpeg picks other ones at every run, whatever the seed.
const std::string kCutGradient = "c0=0x2050a0:c1=0xf0c060:c2=0x40a050:nb_colors=3:x0=0:y0=0:x1=63:y1=47";

TEST(QualitySave, SceneCutStartsANewPalette) {
    const std::string size = "size=" + std::to_string(kCutW) + "x" + std::to_string(kCutH) + ":rate=10";
    const FfmpegClip cut = MakeFfmpegClip(
        "cut", "-f lavfi -i gradients=" + size + ":duration=1.2:speed=0.02:" + kCutGradient + " -f lavfi -i mandelbrot=" + size +
                   " -filter_complex '[1]trim=end_frame=8[b];[0][b]concat=n=2:v=1'");
    ASSERT_EQ(cut.frames.size(), 20u);
    const std::string out = TempPath("cut.gif");
    ASSERT_FALSE(Save(cut.path, out, ClipDither(), 0).empty());
    std::vector<int> after;
    for (int i = 12; i < 20; ++i) after.push_back(i);
    EXPECT_EQ(FramesWithTables(out), after);
    // The same with the frames differenced, on the workers: the same bytes
    // on the ticks and the pool.
    const std::string diffed = TempPath("cut_o.gif");
    const SaveSetup best = AtQuality(kDefaultQuality);
    const std::string bytes = Save(cut.path, diffed, best, 0);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Save(cut.path, TempPath("cut_o8.gif"), best, 8), bytes);

    // One palette for the whole clip, made from the same frames.
    CClipPalette one(256);
    for (const std::vector<uint8_t>& f : cut.frames) {
        std::vector<uint8_t> rgba;
        for (size_t i = 0; i < f.size(); i += 3) rgba.insert(rgba.end(), {f[i], f[i + 1], f[i + 2], 255});
        one.AddFrame(rgba.data(), kCutW, kCutH);
    }
    Palette table;
    int count = 0;
    ASSERT_TRUE(one.Build(table, count));
    const std::string single = TempPath("cut_one.gif");
    ASSERT_FALSE(Save(cut.path, single, [&](CDocumentBase& doc, CHeadlessWindow&) {
                     doc.m_bDither = 1;
                     doc.m_nQuality = kDefaultQuality;
                     doc.SetPaletteKind(kPaletteOptimal);
                     doc.m_aPalette = table;
                 }, 0).empty());
    // Frames merged into the one before count for their time (10 cs a frame).
    auto byTime = [](test::ComposedGif g) {
        test::ComposedGif t = g;
        t.screens.clear();
        for (size_t i = 0; i < g.screens.size(); ++i)
            for (int k = 0; k < std::max(g.delays[i] / 10, 1); ++k) t.screens.push_back(g.screens[i]);
        return t;
    };
    const test::ComposedGif scenes = ComposeGif(out), whole = ComposeGif(single),
                            differenced = byTime(ComposeGif(diffed));
    ASSERT_EQ(scenes.screens.size(), 20u);
    ASSERT_EQ(whole.screens.size(), 20u);
    ASSERT_EQ(differenced.screens.size(), 20u);
    // Mean PSNR of frames [from, to) of a saved clip.
    auto psnr = [&cut](const test::ComposedGif& g, size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += PsnrRgb(g.screens[i], cut.frames[i]);
        return sum / double(to - from);
    };
    EXPECT_GT(psnr(scenes, 12, 20), psnr(whole, 12, 20) + 1.0);
    EXPECT_GT(psnr(scenes, 0, 12), psnr(whole, 0, 12) + 0.5);
    EXPECT_GT(psnr(differenced, 12, 20), psnr(whole, 12, 20) + 1.0);

    // No cut in a pan across a picture, nor in a fade to black and back.
    const FfmpegClip pan = MakeFfmpegClip(
        "pan", "-f lavfi -i testsrc2=size=256x48:rate=10:duration=2 -vf crop=64:48:'n*8':0");
    const FfmpegClip fade = MakeFfmpegClip(
        "fade", "-f lavfi -i testsrc2=" + size + ":duration=2 -vf fade=t=out:st=0.3:d=0.5,fade=t=in:st=1.1:d=0.5");
    for (const FfmpegClip* c : {&pan, &fade}) {
        SCOPED_TRACE(c->path);
        ASSERT_EQ(c->frames.size(), 20u);
        const std::string g = TempPath("nocut.gif");
        ASSERT_FALSE(Save(c->path, g, ClipDither(), 0).empty());
        EXPECT_TRUE(FramesWithTables(g).empty());
    }
}

}  // namespace
}  // namespace zent

namespace zent {
namespace {

// The program's distance between colours for "unchanged": 2 dR^2 + 3 dG^2 + dB^2.
int Weighted(uint32_t a, uint32_t b) {
    const int r = int(a >> 16 & 255) - int(b >> 16 & 255), g = int(a >> 8 & 255) - int(b >> 8 & 255),
              bl = int(a & 255) - int(b & 255);
    return 2 * r * r + 3 * g * g + bl * bl;
}

// Still pixels written with a poor colour get better ones later, and only
// ever nearer ones: on a still picture with a small square crossing it,
// every pixel the square never covers changes only towards its colour, a
// few times at most, and the still area ends clearly better than it began.
TEST(QualityKnob, StillPixelsOnlyImprove) {
    const int n = 24, w = 96, h = 64;
    auto mover = [](int i, int x, int y) { return x >= 3 * i && x < 3 * i + 8 && y >= 28 && y < 36; };
    auto photo = [&mover](int i, int x, int y) {
        if (mover(i, x, y)) return 0xF0F0F0u;
        const double r = 128 + 100 * std::sin(x * 0.11 + y * 0.05), g = 128 + 90 * std::sin(y * 0.13 - x * 0.03),
                     b = 128 + 110 * std::cos((x + y) * 0.07) * std::sin(x * 0.02);
        return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
    };
    const std::string in = MakeAvi("q_still_improve.avi", n, w, h, photo);
    for (int q : {60, 70, kDefaultQuality}) {
        SCOPED_TRACE(q);
        const std::string out = TempPath("q_still_improve.gif");
        ASSERT_FALSE(Save(in, out, AtQuality(q), 0).empty());
        const test::ComposedGif g = ComposeGif(out);
        ASSERT_EQ(g.screens.size(), size_t(n));
        double first = 0, last = 0;
        size_t still = 0, changes = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool covered = false;
                for (int i = 0; i < n; ++i) covered = covered || mover(i, x, y);
                if (covered) continue;
                const size_t p = size_t(y) * size_t(w) + size_t(x);
                const uint32_t want = photo(0, x, y);
                for (int i = 1; i < n; ++i) {
                    const uint32_t before = g.screens[size_t(i - 1)][p], now = g.screens[size_t(i)][p];
                    if (now == before) continue;
                    ++changes;
                    ASSERT_LT(Weighted(now, want), Weighted(before, want)) << x << "," << y << " frame " << i;
                }
                first += Weighted(g.screens.front()[p], want);
                last += Weighted(g.screens.back()[p], want);
                ++still;
            }
        ASSERT_GT(still, size_t(w * h / 2));
        // Below 70 only the pixels far from their colour are written again.
        EXPECT_LT(last, first * (q >= 70 ? 0.7 : 0.9));
        EXPECT_LT(double(changes) / double(still), 3.0);
    }
}

// A cut keeps nothing of the scene before it: where the new scene's colour
// lies within the threshold of the old one, it is written again, so the
// frame at the cut shows only colours of its own table.
TEST(QualityKnob, NothingOfTheSceneBeforeACutStays) {
    const int n = 10, w = 64, h = 32, cutAt = 6;
    auto clip = [](int i, int x, int y) {
        if (x < 32) {  // a gradient that brightens by a level a frame across the cut
            const int v = 60 + x * 3 + y + i;
            return uint32_t(v) << 16 | uint32_t(v / 2 + 40) << 8 | uint32_t(200 - v / 2);
        }
        if (i < 6) return uint32_t(200 + (x + y + i) % 50) << 16 | uint32_t((x * 5 + i) % 120) << 8 | 20u;
        // the new scene: its blue moves past the threshold at every frame
        return uint32_t(10 + (y * 3 + i) % 40) << 16 | uint32_t(150 + (x * 3) % 100) << 8 | uint32_t(60 + x + 9 * i);
    };
    const std::string in = MakeAvi("q_near_cut.avi", n, w, h, clip);
    const std::string out = TempPath("q_near_cut.gif");
    ASSERT_FALSE(Save(in, out, AtQuality(kDefaultQuality), 0).empty());
    const test::GifInfo info = test::DecodeGif(out);
    const test::ComposedGif g = ComposeGif(out);
    ASSERT_EQ(info.frames.size(), size_t(n));
    ASSERT_EQ(g.screens.size(), size_t(n));
    std::set<uint32_t> table;
    for (const RGBQUAD& c : info.frames[cutAt].colors)
        table.insert(uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 32; ++x)
            ASSERT_TRUE(table.count(g.screens[cutAt][size_t(y) * size_t(w) + size_t(x)])) << x << "," << y;
}

}  // namespace
}  // namespace zent
