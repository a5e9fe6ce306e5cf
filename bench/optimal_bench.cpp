// The optimal palette on a 1920 x 1080 24-bit frame, starting from the
// standard palette each time, for the parameters 2 and 16: a smooth picture
// with grain (photo-like) and full noise (every pixel its own colour).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "docs/palettes.h"
#include "export/palette.h"

namespace {

// Times palette building on synthetic frames, with the refill of the table inside the measured
// loop. MakeFrame produces a header and its matching pixel bytes, Run picks one of two such frames
// and feeds it to the builder, and the registered wrappers only select the picture.
struct Frame {
    zent::FormatBlock fmt;
    std::vector<uint8_t> bits;
};

Frame MakeFrame(bool noise) {
    Frame f;
    const int w = 1920, h = 1080;
    f.fmt.hdr.biWidth = w;
    f.fmt.hdr.biHeight = h;
    f.fmt.hdr.biBitCount = 24;
    f.fmt.hdr.biSizeImage = uint32_t(zent::DibImageSize(24, w, h));
    f.bits.resize(f.fmt.hdr.biSizeImage);
    // The fixed seed gives the same pixels in every run, so timings stay comparable.
    std::mt19937 rng(42);
    size_t stride = zent::DibStride(24, w);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = f.bits.data() + size_t(y) * stride;
        for (int x = 0; x < w; ++x) {
            uint8_t* px = row + x * 3;
            if (noise) {
                uint32_t v = rng();
                px[0] = uint8_t(v), px[1] = uint8_t(v >> 8), px[2] = uint8_t(v >> 16);
            } else {
                // Grain is -3 to 3 and shared by the three channels. Without the clamp, 255 + 3
                // would wrap to 2 in a byte.
                int grain = int(rng() % 7) - 3;
                double s = std::sin(x * 0.004) * 0.5 + 0.5, c = std::cos(y * 0.006) * 0.5 + 0.5;
                px[0] = uint8_t(std::clamp(int(255 * s * c) + grain, 0, 255));
                px[1] = uint8_t(std::clamp(int(255 * (1 - s) * c) + grain, 0, 255));
                px[2] = uint8_t(std::clamp(int(x * 255 / w) + grain, 0, 255));
            }
        }
    }
    return f;
}

void Run(benchmark::State& state, bool noise) {
    // Both frames are built on the first call, whichever benchmark that is, and before the loop,
    // so their cost is not timed.
    static const Frame photo = MakeFrame(false), random = MakeFrame(true);
    const Frame& f = noise ? random : photo;
    const int p = int(state.range(0));
    for (auto _ : state) {
        zent::RGBQUAD table[256];
        zent::FillStandardPalette(table);
        bool ok = zent::BuildOptimalPalette(f.fmt, f.bits.data(), f.bits.size(), p, table);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(table);
    }
    // Items are pixels, 2,073,600 per iteration, so the reported rate is pixels per second.
    state.SetItemsProcessed(state.iterations() * 1920 * 1080);
}

void BM_OptimalPhoto(benchmark::State& s) { Run(s, false); }
void BM_OptimalNoise(benchmark::State& s) { Run(s, true); }

}  // namespace

BENCHMARK(BM_OptimalPhoto)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OptimalNoise)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
