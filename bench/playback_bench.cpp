// Playback through the view behaviour, headless: each iteration is one
// playback tick (load the next frame, decode it, draw it onto the view's
// surface), at 100 % without effects and at 200 % with glass and invert.
//
// Inputs, 640 x 480: a Cinepak and a Motion JPEG QuickTime movie made once
// with Debian's ffmpeg into $TMPDIR/zent-bench (25 frames/s, 50 frames), and a
// GIF animation built with the test GIF builder (10 frames/s, 20 frames).
// The counter "x_rate" is frames per second divided by the file's own rate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "docs/gifdoc.h"
#include "docs/zentdoc.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "res/resource.h"
#include "export/render.h"
#include "views/headless.h"
#include "views/memdoc.h"

using namespace zent;

namespace {

constexpr int kW = 640, kH = 480;

// The inputs are kept between runs: encoding them takes longer than the runs.
std::string CachePath(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / "zent-bench";
    std::filesystem::create_directories(dir);
    return (dir / name).string();
}

std::string MakeMovie(const char* codec) {
    const std::string path = CachePath(std::string("playback_") + codec + ".mov");
    if (!std::filesystem::exists(path)) {
        const std::string cmd = std::string("ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x480:rate=25 ") +
                                "-frames:v 50 -c:v " + codec + " -g 25 " + (std::string(codec) == "mjpeg" ? "-q:v 4 " : "") +
                                path;
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return path;
}

std::string MakeGif() {
    const std::string path = CachePath("playback_anim.gif");
    if (std::filesystem::exists(path)) return path;
    auto gif = test::GifBuilder::Standard(kW, kH, test::ColorfulTable(256, 7));
    gif.Netscape();
    for (int f = 0; f < 20; ++f) {
        gif.GraphicControl(10);  // 100 ms
        gif.Image(kW, kH, test::PatternPixels(kW, kH, uint32_t(f + 1)));
    }
    gif.Trailer();
    return gif.Write(path) ? path : std::string();
}

void Play(benchmark::State& state, CDocumentBase& doc, const std::string& path, double fileRate) {
    if (path.empty() || !doc.OnOpenDocument(path)) {
        state.SkipWithError("input could not be made or opened");
        return;
    }
    const int percent = int(state.range(0));
    const bool effects = state.range(1) != 0;
    CHeadlessWindow wnd;
    CViewCore view(doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    view.ZoomTo(percent);
    if (effects) doc.m_dwEffectFlags |= kEffectGlass | kEffectInvert;
    view.DrawFrame();
    view.m_bRepeat = 1;
    view.OnPlay();
    for (auto _ : state) {
        view.OnTimer(id::ID_TIMER_PLAY);
        benchmark::DoNotOptimize(wnd.Surface().Pixels());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["x_rate"] =
        benchmark::Counter(double(state.iterations()) / fileRate, benchmark::Counter::kIsRate);
    doc.OnCloseDocument();
}

void BM_PlayCinepak(benchmark::State& state) {
    CZentDoc doc;
    Play(state, doc, MakeMovie("cinepak"), 25);
}
void BM_PlayMjpeg(benchmark::State& state) {
    CZentDoc doc;
    Play(state, doc, MakeMovie("mjpeg"), 25);
}
void BM_PlayGif(benchmark::State& state) {
    CGifDoc doc;
    Play(state, doc, MakeGif(), 10);
}

// The drawing alone, without a decoder: a 640 x 480 24-bit bitmap document
// drawn again and again (render + copy onto the surface with effects on).
void BM_DrawBitmap24(benchmark::State& state) {
    test::MemBmpDoc doc;
    test::AddFrames(doc, 1, kW, kH, 24, [](int, int x, int y) { return uint32_t(x * 0x10101 + y * 0x203); });
    if (!doc.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    CHeadlessWindow wnd;
    CViewCore view(doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    view.ZoomTo(int(state.range(0)));
    if (state.range(1)) doc.m_dwEffectFlags |= kEffectGlass | kEffectInvert;
    for (auto _ : state) view.DrawFrame();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// RenderView alone (stretch, glass, invert) at 200 %.
void BM_RenderView24(benchmark::State& state) {
    test::MemBmpDoc doc;
    test::AddFrames(doc, 1, kW, kH, 24, [](int, int x, int y) { return uint32_t(x * 0x10101 + y * 0x203); });
    if (!doc.Open()) {
        state.SkipWithError("open failed");
        return;
    }
    doc.m_dwEffectFlags |= kEffectGlass | kEffectInvert;
    const RECT rc{0, 0, 2 * kW - 1, 2 * kH - 1};
    for (auto _ : state) benchmark::DoNotOptimize(RenderView(doc, nullptr, rc));
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderView24)->Unit(benchmark::kMillisecond);

#define CASES ->ArgNames({"zoom", "effects"})->Args({100, 0})->Args({200, 1})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_PlayCinepak) CASES;
BENCHMARK(BM_PlayMjpeg) CASES;
BENCHMARK(BM_PlayGif) CASES;
BENCHMARK(BM_DrawBitmap24) CASES;

}  // namespace

BENCHMARK_MAIN();
