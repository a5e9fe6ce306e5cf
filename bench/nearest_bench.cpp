// Nearest-colour reduction and stretching copies.
//
// A 1920 x 1080 24-bit photo-like picture (smooth gradients, shapes and grain,
// so that most pixels differ from their neighbours) is reduced to an arbitrary
// 256-colour table, once with the plain 256-entry search per pixel and once
// through StretchToDib (which uses CNearestColor).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "platform/stretch.h"

using namespace zent;

namespace {

Dib PhotoLike(int w, int h, int bits) {
    FormatBlock f;
    f.hdr.biWidth = w;
    f.hdr.biHeight = h;
    f.hdr.biBitCount = uint16_t(bits);
    std::mt19937 rng(2024);
    for (auto& c : f.colors) {
        c.rgbRed = uint8_t(rng());
        c.rgbGreen = uint8_t(rng());
        c.rgbBlue = uint8_t(rng());
    }
    Dib d;
    d.Create(f);
    const int bpp = bits / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = d.Row(y);
        for (int x = 0; x < w; ++x) {
            double fx = double(x) / w, fy = double(y) / h;
            int grain = int(rng() % 17) - 8;
            double disc = std::hypot(fx - 0.6, fy - 0.4) < 0.25 ? 60 : 0;
            int r = int(255 * fx * (1 - fy) + disc) + grain;
            int g = int(128 + 120 * std::sin(6 * fx + 3 * fy)) + grain;
            int b = int(255 * fy + 40 * std::cos(9 * fx)) - grain;
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            if (bits == 8) {
                row[x] = uint8_t(rng());
            } else {
                row[x * bpp] = clamp(b);
                row[x * bpp + 1] = clamp(g);
                row[x * bpp + 2] = clamp(r);
            }
        }
    }
    return d;
}

FormatBlock RandomTable(int w, int h) {
    FormatBlock f;
    f.hdr.biWidth = w;
    f.hdr.biHeight = h;
    f.hdr.biBitCount = 8;
    std::mt19937 rng(77);
    for (auto& c : f.colors) {
        c.rgbRed = uint8_t(rng());
        c.rgbGreen = uint8_t(rng());
        c.rgbBlue = uint8_t(rng());
    }
    return f;
}

void BM_Reduce1080pPlainSearch(benchmark::State& state) {
    Dib src = PhotoLike(1920, 1080, 24);
    FormatBlock table = RandomTable(1920, 1080);
    Dib dst;
    dst.Create(table);
    for (auto _ : state) {
        for (int y = 0; y < 1080; ++y) {
            const uint8_t* in = src.Row(y);
            uint8_t* out = dst.Row(y);
            for (int x = 0; x < 1920; ++x)
                out[x] = CNearestColor::Search(table.colors, 256, in[3 * x + 2], in[3 * x + 1], in[3 * x]);
        }
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Reduce1080pPlainSearch)->Unit(benchmark::kMillisecond);

// A fresh CNearestColor per frame: the first frame reduced to a new table.
void BM_Reduce1080pFreshTable(benchmark::State& state) {
    Dib src = PhotoLike(1920, 1080, 24);
    FormatBlock table = RandomTable(1920, 1080);
    Dib dst;
    dst.Create(table);
    for (auto _ : state) {
        CNearestColor nearest(table.colors, 256);
        for (int y = 0; y < 1080; ++y) {
            const uint8_t* in = src.Row(y);
            uint8_t* out = dst.Row(y);
            for (int x = 0; x < 1920; ++x) out[x] = nearest.Map(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
        }
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Reduce1080pFreshTable)->Unit(benchmark::kMillisecond);

// Through StretchToDib, which keeps the last table's cells: the frames after
// the first of a save.
void BM_Reduce1080pStretchToDib(benchmark::State& state) {
    Dib src = PhotoLike(1920, 1080, 24);
    Dib dst;
    dst.Create(RandomTable(1920, 1080));
    for (auto _ : state) {
        StretchToDib(src.Format(), src.Bits(), src.SizeBytes(), dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}
BENCHMARK(BM_Reduce1080pStretchToDib)->Unit(benchmark::kMillisecond);

// Stretching a 640 x 480 frame onto a canvas at 100 % and 200 %.
void BM_StretchToCanvas(benchmark::State& state) {
    const int bits = int(state.range(0)), zoom = int(state.range(1));
    Dib src = PhotoLike(640, 480, bits);
    Canvas c(640 * zoom / 100, 480 * zoom / 100);
    for (auto _ : state) {
        StretchToCanvas(src.Format(), src.Bits(), src.SizeBytes(), c, 0, 0, c.Width(), c.Height());
        benchmark::DoNotOptimize(c.Pixels());
    }
    state.SetItemsProcessed(state.iterations() * c.Width() * c.Height());
}
BENCHMARK(BM_StretchToCanvas)->ArgsProduct({{8, 24}, {100, 200}})->ArgNames({"bits", "zoom"});

// 640 x 480 8-bit to an 8-bit bitmap with the same table (index copy) and 24-bit to 8-bit.
void BM_StretchToDib8(benchmark::State& state) {
    const int bits = int(state.range(0));
    Dib src = PhotoLike(640, 480, bits);
    FormatBlock f = bits == 8 ? src.Format() : RandomTable(640, 480);
    Dib dst;
    dst.Create(f);
    for (auto _ : state) {
        StretchToDib(src.Format(), src.Bits(), src.SizeBytes(), dst);
        benchmark::DoNotOptimize(dst.Bits());
    }
    state.SetItemsProcessed(state.iterations() * 640 * 480);
}
BENCHMARK(BM_StretchToDib8)->Arg(8)->Arg(24)->ArgName("bits");

}  // namespace

BENCHMARK_MAIN();
