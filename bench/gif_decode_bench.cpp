// Decoding every frame of a 100-frame 640 x 480 animation: the GIF document
// (scan plus one composed frame per frame) against giflib's DGifSlurp on the
// same file; the screens of both are compared once before timing. And jumps
// in a 1000-frame 640 x 480 optimised animation (a ball moving over a still
// picture: after the first frame, each frame is the rectangle that changed,
// its unchanged pixels transparent), as the view's jumps make them.
#include <benchmark/benchmark.h>

#include <gif_lib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "docs/gifdoc.h"
#include "export/gifcompose.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;
using zent::test::ComposedGif;

namespace {

constexpr int kW = 640, kH = 480, kFrames = 100;

// A moving diagonal gradient with a ball crossing it and a little noise.
std::vector<uint8_t> Scene(int t) {
    std::vector<uint8_t> px(size_t(kW) * kH);
    const int cx = 60 + t * 5, cy = 240 + (t % 20 - 10) * 8, r = 70;
    uint32_t s = uint32_t(t) * 2654435761u + 1;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            int dx = x - cx, dy = y - cy;
            int v = dx * dx + dy * dy < r * r ? 192 + (dx + dy + 2 * r) / 8 % 64 : (x + y + 4 * t) / 6 % 192;
            s = s * 1664525u + 1013904223u;
            if ((s >> 27) == 0) v = int(s >> 8) & 0xFF;
            px[size_t(y) * kW + x] = uint8_t(v);
        }
    return px;
}

const std::string& AnimationPath() {
    static const std::string path = [] {
        GifBuilder b = GifBuilder::Standard(kW, kH, ColorfulTable(256, 3));
        b.Netscape();
        for (int t = 0; t < kFrames; ++t) b.GraphicControl(4).Image(kW, kH, Scene(t));
        b.Trailer();
        std::string p = TempPath("anim640.gif");
        b.Write(p);
        std::fprintf(stderr, "animation: %zu bytes, %d frames of %dx%d\n", b.Size(), kFrames, kW, kH);
        return p;
    }();
    return path;
}

bool SamePixelsAsGiflib(const std::string& path) {
    const ComposedGif want = ComposeGif(path);
    CGifDoc doc;
    bool same = want.ok && doc.OnOpenDocument(path) && doc.m_nFrameCount == int(want.screens.size());
    for (int i = 0; same && i < doc.m_nFrameCount; ++i) {
        doc.m_nCurFrame = i;
        same = doc.LoadCurrentFrame() && DocScreen(doc) == want.screens[size_t(i)];
    }
    return same;
}

constexpr int kJumpFrames = 1000, kBall = 40;
constexpr uint8_t kClear = 255;  // the transparent index: the scene never uses it

// Frame t of the optimised animation: the still picture with the ball at its place.
std::vector<uint8_t> BallScene(int t, int& bx, int& by) {
    bx = 20 + (t * 7) % (kW - kBall - 40);
    by = 20 + (t * 3) % (kH - kBall - 40);
    std::vector<uint8_t> px(size_t(kW) * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int dx = x - bx - kBall / 2, dy = y - by - kBall / 2;
            px[size_t(y) * kW + x] =
                uint8_t(dx * dx + dy * dy < kBall * kBall / 4 ? 200 + t % 50 : (x / 4 + y / 3) % 190);
        }
    return px;
}

const std::string& OptimisedPath() {
    static const std::string path = [] {
        GifBuilder b = GifBuilder::Standard(kW, kH, ColorfulTable(256, 5));
        b.Netscape();
        int px0, py0;
        std::vector<uint8_t> prev = BallScene(0, px0, py0);
        b.GraphicControl(4, 0x04).Image(kW, kH, prev);
        for (int t = 1; t < kJumpFrames; ++t) {
            int bx, by;
            std::vector<uint8_t> cur = BallScene(t, bx, by);
            const int l = std::min(bx, px0), r = std::max(bx, px0) + kBall;
            const int top = std::min(by, py0), bottom = std::max(by, py0) + kBall;
            std::vector<uint8_t> patch;
            for (int y = top; y < bottom; ++y)
                for (int x = l; x < r; ++x) {
                    const size_t at = size_t(y) * kW + size_t(x);
                    patch.push_back(cur[at] == prev[at] ? kClear : cur[at]);
                }
            b.GraphicControl(4, 0x05, kClear)
                .Image(uint16_t(r - l), uint16_t(bottom - top), patch, {.left = uint16_t(l), .top = uint16_t(top)});
            prev = std::move(cur);
            px0 = bx;
            py0 = by;
        }
        b.Trailer();
        std::string p = TempPath("optimised1000.gif");
        b.Write(p);
        std::fprintf(stderr, "optimised animation: %zu bytes, %d frames of %dx%d\n", b.Size(), kJumpFrames, kW, kH);
        return p;
    }();
    return path;
}

// Open, then the jump to the last frame: every frame composed once.
void BM_JumpToLastFrameAfterOpen(benchmark::State& state) {
    const std::string& path = OptimisedPath();
    for (auto _ : state) {
        state.PauseTiming();
        CGifDoc doc;
        if (!doc.OnOpenDocument(path)) {
            state.SkipWithError("open failed");
            return;
        }
        state.ResumeTiming();
        if (!doc.LoadFrame(kJumpFrames - 1, SeekMode::KeyForward)) state.SkipWithError("jump failed");
        benchmark::DoNotOptimize(doc.m_hFrameBits.data());
    }
}

// Jumps between the first and the last frame and to the middle, the
// document having been through its frames once (its saved screens made).
void BM_JumpsAfterAPlay(benchmark::State& state) {
    CGifDoc doc;
    if (!doc.OnOpenDocument(OptimisedPath()) || !doc.LoadFrame(kJumpFrames - 1, SeekMode::KeyForward)) {
        state.SkipWithError("open failed");
        return;
    }
    const int target = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!doc.LoadFrame(target == 0 ? kJumpFrames - 1 : 0, SeekMode::KeyForward)) state.SkipWithError("jump failed");
        state.ResumeTiming();
        if (!doc.LoadFrame(target, SeekMode::KeyForward)) state.SkipWithError("jump failed");
        benchmark::DoNotOptimize(doc.m_hFrameBits.data());
    }
}

void BM_ZentGifDocument(benchmark::State& state) {
    const std::string& path = AnimationPath();
    if (!SamePixelsAsGiflib(path)) {
        state.SkipWithError("pixels differ from giflib");
        return;
    }
    for (auto _ : state) {
        CGifDoc doc;
        if (!doc.OnOpenDocument(path)) {
            state.SkipWithError("open failed");
            return;
        }
        for (int i = 1; i < doc.m_nFrameCount; ++i) {
            doc.m_nCurFrame = i;
            doc.LoadCurrentFrame();
        }
        benchmark::DoNotOptimize(doc.m_hFrameBits.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kW * kH);
}

// Frame loads only, the document already open (what playback pays per frame).
void BM_ZentGifFrameLoads(benchmark::State& state) {
    CGifDoc doc;
    if (!doc.OnOpenDocument(AnimationPath())) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < doc.m_nFrameCount; ++i) {
            doc.m_nCurFrame = i;
            doc.LoadCurrentFrame();
        }
        benchmark::DoNotOptimize(doc.m_hFrameBits.data());
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kW * kH);
}

void BM_GiflibSlurp(benchmark::State& state) {
    const std::string& path = AnimationPath();
    for (auto _ : state) {
        int err = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib failed");
            return;
        }
        benchmark::DoNotOptimize(gif->SavedImages[kFrames - 1].RasterBits);
        DGifCloseFile(gif, &err);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
    state.SetBytesProcessed(state.iterations() * int64_t(kFrames) * kW * kH);
}

}  // namespace

BENCHMARK(BM_ZentGifDocument)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZentGifFrameLoads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GiflibSlurp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JumpToLastFrameAfterOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JumpsAfterAPlay)->Arg(kJumpFrames - 1)->Arg(kJumpFrames / 2)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
