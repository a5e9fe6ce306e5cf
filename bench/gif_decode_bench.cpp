// Decoding every frame of a 100-frame 640 x 480 animation: the GIF document
// (scan plus one frame load per frame) against giflib's DGifSlurp on the same
// file. The pixels of both are compared once before timing.
#include <benchmark/benchmark.h>

#include <gif_lib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "docs/gifdoc.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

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
    int err = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
    if (!gif || DGifSlurp(gif) != GIF_OK) return false;
    CGifDoc doc;
    bool same = doc.OnOpenDocument(path) && doc.m_nFrameCount == gif->ImageCount;
    for (int i = 0; same && i < gif->ImageCount; ++i) {
        doc.m_nCurFrame = i;
        same = doc.LoadCurrentFrame() &&
               TopDownPixels(doc.m_hFrameBits.data(), kW, kH) ==
                   std::vector<uint8_t>(gif->SavedImages[i].RasterBits, gif->SavedImages[i].RasterBits + kW * kH);
    }
    DGifCloseFile(gif, &err);
    return same;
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
BENCHMARK_MAIN();
