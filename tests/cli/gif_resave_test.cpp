// Real GIFs of other makers (ffmpeg, gifsicle, ImageMagick, Pillow, the
// optimised kinds above all) and hand-made ones for disposal 2 and 3, local
// tables only and interlacing: the view after a jump and after a zoom, every
// `--frame N` bitmap and every frame of the GIF saved again (the program's
// save and zent-export with 1 and 8 workers) show the frame giflib composes
// from the source, and a save again keeps each frame's delay and the loop
// count. tests/data/gif/make-resave-fixtures.sh made the files.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "docs/doctypes.h"
#include "docs/gifdoc.h"
#include "export/gifcompose.h"
#include "export/savecommand.h"
#include "res/resource.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/testview.h"

namespace zent {
namespace {

using test::ComposedGif;
using test::ComposeGif;

const char* const kFixtures[] = {
    "ff_default.gif",     "ff_transdiff.gif",     "ffmpeg_transdiff.gif", "gs_O1.gif",
    "gs_O3.gif",          "gs_colors64.gif",      "gs_ball_O3_interlaced.gif", "im_optimize.gif",
    "im_opt_transparency.gif", "im_16.gif",       "im_128.gif",           "im_ball_sub.gif",
    "im_small_local.gif", "pil_optimize.gif",     "pil_disposal2.gif",    "pil_durations.gif",
    "pil_loop2.gif",      "hand_disposal.gif",    "hand_local_only.gif",  "hand_interlaced.gif",
};

int Export(const std::string& args, const std::string& env = "", const char* replace = "-f") {
    const std::string cmd =
        env + " " + std::string(ZENT_EXPORT_BIN) + " -q " + replace + " " + args + " >/dev/null 2>&1 </dev/null";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The canvas as 0xRRGGBB, each pixel of the screen taken `scale` times.
std::vector<uint32_t> Surface(const test::TestView& v, int w, int h, int scale) {
    std::vector<uint32_t> px;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px.push_back(v.wnd.Surface().Pixel(x * scale, y * scale) & 0xFFFFFFu);
    return px;
}

// A 24-bit bottom-up BMP's pixels as 0xRRGGBB, top-down; empty for anything else.
std::vector<uint32_t> BmpPixels(const std::string& path, int w, int h) {
    const std::string b = test::ReadFileBytes(path);
    std::vector<uint32_t> px;
    if (b.size() < 54) return px;
    int32_t bw, bh;
    uint16_t bits;
    uint32_t off;
    std::memcpy(&off, b.data() + 10, 4);
    std::memcpy(&bw, b.data() + 18, 4);
    std::memcpy(&bh, b.data() + 22, 4);
    std::memcpy(&bits, b.data() + 28, 2);
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    if (bw != w || bh != h || bits != 24 || b.size() < off + stride * size_t(h)) return px;
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(b.data() + off + stride * size_t(h - 1 - y));
        for (int x = 0; x < w; ++x)
            px.push_back(uint32_t(row[3 * x + 2]) << 16 | uint32_t(row[3 * x + 1]) << 8 | row[3 * x]);
    }
    return px;
}

// The animation of `got` is the one of `want`: its screens, delays and loops.
void ExpectSameAnimation(const ComposedGif& want, const std::string& got, const std::string& how) {
    SCOPED_TRACE(how);
    const ComposedGif g = ComposeGif(got);
    ASSERT_TRUE(g.ok);
    ASSERT_EQ(g.width, want.width);
    ASSERT_EQ(g.height, want.height);
    ASSERT_EQ(g.screens.size(), want.screens.size());
    for (size_t i = 0; i < want.screens.size(); ++i) ASSERT_TRUE(g.screens[i] == want.screens[i]) << "frame " << i;
    EXPECT_EQ(g.delays, want.delays);
    EXPECT_EQ(g.loopCount, want.loopCount);
}

struct ScriptedUi : ISaveUi {
    SavePathAnswer answer;
    SavePathAnswer AskSavePath(const std::string&, const std::string&, const std::string&) override { return answer; }
    std::optional<int> AskOverwrite() override { return 1; }
    void RepaintAll() override {}
    std::unique_ptr<ISaveProgress> CreateProgress() override { return nullptr; }
};

class GifResave : public ::testing::TestWithParam<const char*> {};

TEST_P(GifResave, EveryWayOfShowingOrSavingAFrameGivesTheComposedFrame) {
    const std::string src = test::DataPath(std::string("gif/") + GetParam());
    const ComposedGif want = ComposeGif(src);
    ASSERT_TRUE(want.ok);
    const int n = int(want.screens.size()), w = want.width, h = want.height;
    ASSERT_GT(n, 1);

    // The view: jumps in every direction, then at 200 %.
    CGifDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(src));
    ASSERT_EQ(doc.m_nFrameCount, n);
    {
        test::TestView v(doc);
        for (int i : {n - 1, 0, n / 2, n - 2, 1, n - 1}) {
            ASSERT_TRUE(v.core.ShowFrame(i, SeekMode::KeyForward));
            ASSERT_TRUE(Surface(v, w, h, 1) == want.screens[size_t(i)]) << "jump to " << i;
        }
        // Stepped on from the first frame (each step copies only what changed).
        ASSERT_TRUE(v.core.ShowFrame(0, SeekMode::KeyForward));
        for (int i = 1; i < n; ++i) {
            v.core.OnNextFrame();
            ASSERT_TRUE(Surface(v, w, h, 1) == want.screens[size_t(i)]) << "step to " << i;
        }
        ASSERT_TRUE(v.core.OnCommand(id::ID_ZOOM_200));
        ASSERT_EQ(v.W(), 2 * w);
        ASSERT_TRUE(Surface(v, w, h, 2) == want.screens[size_t(n - 1)]) << "after the zoom";
        for (int i : {n / 2, 0}) {
            ASSERT_TRUE(v.core.ShowFrame(i, SeekMode::KeyForward));
            ASSERT_TRUE(Surface(v, w, h, 2) == want.screens[size_t(i)]) << "zoomed, jump to " << i;
        }
    }

    // `--frame N` to a bitmap.
    for (int i : {0, n / 2, n - 1}) {
        const std::string bmp = test::TempPath("resave.bmp");
        ASSERT_EQ(Export("--frame " + std::to_string(i + 1) + " " + Quote(src) + " " + Quote(bmp)), 0);
        ASSERT_TRUE(BmpPixels(bmp, w, h) == want.screens[size_t(i)]) << "--frame " << i + 1;
    }

    // Saved again by zent-export, with one worker and with eight.
    for (const char* threads : {"1", "8"}) {
        const std::string out = test::TempPath(std::string("resave-") + threads + ".gif");
        ASSERT_EQ(Export(Quote(src) + " " + Quote(out), std::string("ZENT_EXPORT_THREADS=") + threads), 0);
        ExpectSameAnimation(want, out, std::string("zent-export, workers ") + threads);
    }

    // Saved again by the program's save command, the settings dialog never opened.
    CHeadlessWindow wnd;
    CViewCore view(doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    doc.m_nFrameRange = kFrameRangeAll;
    ScriptedUi ui;
    const std::string out = test::TempPath("resave-program.gif");
    ui.answer = {true, out, kSaveFilterGif};
    ASSERT_EQ(OnSaveImage(view, ui), SaveResult::Started);
    for (int k = 0; k < 10000 && SaveLoopRunning(view); ++k) view.OnTimer(id::ID_TIMER_GIFSAVE);
    ASSERT_FALSE(SaveLoopRunning(view));
    view.DestroySaveLoop();
    ExpectSameAnimation(want, out, "the program's save");
}

// No frame cap: a GIF of 2,000 frames that zent-export wrote, exported
// again, keeps its 2,000 frames and their pictures.
TEST(GifResaveCount, TwoThousandFramesGoRoundTrip) {
    test::GifBuilder b = test::GifBuilder::Standard(6, 4, test::ColorfulTable(256, 9));
    b.Netscape();
    for (int i = 0; i < 2000; ++i)
        b.GraphicControl(uint16_t(1 + i % 5)).Image(3, 2, {uint8_t(i), uint8_t(i >> 8), 7, 8, 9, uint8_t(i * 3)},
                                                    {.left = uint16_t(i % 4), .top = uint16_t(i % 3)});
    b.Trailer();
    const std::string src = test::TempPath("two-thousand.gif"), once = test::TempPath("two-thousand-1.gif"),
                      twice = test::TempPath("two-thousand-2.gif");
    ASSERT_TRUE(b.Write(src));
    const ComposedGif want = ComposeGif(src);
    ASSERT_EQ(want.screens.size(), 2000u);
    ASSERT_EQ(Export(Quote(src) + " " + Quote(once)), 0);
    ASSERT_EQ(Export(Quote(once) + " " + Quote(twice)), 0);
    ExpectSameAnimation(want, twice, "exported twice");
}

// Appended to another GIF (a 16-entry global table, so every frame carries
// its own colours), the frames after the old ones are the source's frames.
TEST(GifResaveAppend, AppendedFramesAreTheSourcesFrames) {
    const std::string src = test::DataPath("gif/ff_default.gif");  // its first frame covers the screen
    const ComposedGif want = ComposeGif(src);
    ASSERT_TRUE(want.ok);
    const std::string target = test::TempPath("append-target.gif");
    ASSERT_TRUE(test::WriteFileBytes(target, test::ReadFileBytes(test::DataPath("gif/im_16.gif"))));
    const size_t old = ComposeGif(target).screens.size();
    ASSERT_EQ(Export("--append " + Quote(src) + " " + Quote(target), "", ""), 0);
    const ComposedGif got = ComposeGif(target);
    ASSERT_EQ(got.screens.size(), old + want.screens.size());
    for (size_t i = 0; i < want.screens.size(); ++i) {
        ASSERT_TRUE(got.screens[old + i] == want.screens[i]) << "frame " << i;
        EXPECT_EQ(got.delays[old + i], want.delays[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Makers, GifResave, ::testing::ValuesIn(kFixtures), [](const auto& info) {
    std::string name = info.param;
    name = name.substr(0, name.size() - 4);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
}  // namespace zent
