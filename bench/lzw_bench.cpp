// GIF LZW encoding of 8-bit frames: this program's encoder, giflib's
// EGifPutLine (into memory) and FFmpeg's GIF encoder (PAL8 frames, every frame
// encoded whole) on the same pixels. Pictures: a photo-like picture reduced to
// the standard 256-colour palette, a flat cartoon-like one, and noise; at
// 640 x 480 and 1920 x 1080. Throughput is in pixels (bytes) per second.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <algorithm>
#include <map>
#include <tuple>
#include <random>
#include <vector>

#include "docs/lzw_encoder.h"
#include "docs/palettes.h"
#include "platform/stretch.h"

namespace {

using zent::RGBQUAD;

// Each benchmark fetches its picture before the timed loop, encodes the same pixels on every pass
// and then reports throughput and the size of one result through SetCounters. Pictures and the
// colour table are static data built on first use and shared, so the three encoders get identical
// input. Their setup differs: BM_Zent and BM_FFmpeg prepare the encoder once outside the loop,
// while BM_Giflib opens and closes a whole GIF on each pass, so its times and sizes include the
// header and colour table.
enum Kind { kPhoto, kCartoon, kNoise };

const zent::Palette& StandardPalette() {
    static const zent::Palette pal = [] {
        zent::Palette p;
        zent::FillStandardPalette(p.data());
        return p;
    }();
    return pal;
}

// Top-down 8-bit pixels, made once per kind and size.
const std::vector<uint8_t>& Picture(Kind kind, int w, int h) {
    static std::map<std::tuple<int, int, int>, std::vector<uint8_t>> cache;
    // An empty vector marks a picture not made yet. std::map does not move its values when others
    // are added, so references returned earlier stay valid.
    auto& px = cache[{kind, w, h}];
    if (!px.empty()) return px;
    px.resize(size_t(w) * h);
    // The seed is fixed, so repeated runs encode the same pixels and their output sizes can be
    // compared.
    std::mt19937 rng(42);
    if (kind == kNoise) {
        for (auto& p : px) p = uint8_t(rng());
        return px;
    }
    if (kind == kCartoon) {
        // Flat regions with hard edges: a few shapes over a plain sky.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double u = double(x) / w, v = double(y) / h;
                // Later tests paint over earlier ones, so the order of these lines decides what is
                // in front: the door must follow the house.
                uint8_t c = v < 0.6 ? 40 : 120;                                   // sky / ground
                if ((u - 0.3) * (u - 0.3) + (v - 0.3) * (v - 0.3) < 0.02) c = 200;  // sun
                if (u > 0.55 && u < 0.8 && v > 0.35 && v < 0.75) c = 15;           // house
                if (u > 0.62 && u < 0.7 && v > 0.55 && v < 0.75) c = 90;           // door
                // At 640 x 480, x = 128 and y = 300 give 2 + 6 = 8, whose low three bits are 0, so
                // that 64 x 48 cell is a tile.
                if (((x / 64 + y / 48) & 7) == 0 && v > 0.6) c = 130;              // tiles
                px[size_t(y) * w + x] = c;
            }
        return px;
    }
    // Photo-like: smooth light and colour variation with fine texture,
    // reduced to the standard palette by nearest colour.
    zent::CNearestColor nearest(StandardPalette().data(), 256);
    std::normal_distribution<double> grain(0.0, 6.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            auto ch = [&](double a, double b, double c) {
                // The waves alone stay within 128 ± 110, that is 18 to 238. Strong grain can still
                // leave 0..255, and converting such a double to uint8_t would be undefined, hence
                // the clamp.
                double val = 128 + 70 * std::sin(a * u * 6.3 + b) * std::cos(c * v * 5.1 + a) +
                             40 * std::sin((u + v) * 13.0 * b) + grain(rng);
                return uint8_t(std::clamp(val, 0.0, 255.0));
            };
            px[size_t(y) * w + x] = nearest.Map(ch(1.0, 0.3, 1.7), ch(1.4, 1.1, 0.9), ch(0.7, 2.0, 1.3));
        }
    return px;
}

void SetCounters(benchmark::State& state, int w, int h, size_t outBytes) {
    // One pixel is one byte. The product needs 64 bits: at 1920 x 1080 it passes the 32-bit signed
    // limit after 1,036 iterations.
    state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
    state.counters["out_bytes"] = double(outBytes);
}

void BM_Zent(benchmark::State& state, Kind kind) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& px = Picture(kind, w, h);
    zent::CLzwEncoder enc;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later passes can reuse the memory, and the size
        // read after the loop is that of one picture.
        out.clear();
        enc.Encode(px.data(), w, h, w, out);
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, w, h, out.size());
}

// UserData is the vector pointer handed to EGifOpen. The full count must be returned, since giflib
// takes a shorter one as a failed write.
int GifWrite(GifFileType* g, const GifByteType* data, int n) {
    auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
    v->insert(v->end(), data, data + n);
    return n;
}

void BM_Giflib(benchmark::State& state, Kind kind) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& px = Picture(kind, w, h);
    std::vector<GifColorType> colors(256);
    for (int i = 0; i < 256; ++i)
        colors[size_t(i)] = {StandardPalette()[size_t(i)].rgbRed, StandardPalette()[size_t(i)].rgbGreen,
                             StandardPalette()[size_t(i)].rgbBlue};
    std::vector<uint8_t> out;
    std::vector<GifPixelType> row(static_cast<size_t>(w));
    for (auto _ : state) {
        out.clear();
        int err = 0;
        GifFileType* g = EGifOpen(&out, GifWrite, &err);
        ColorMapObject* cmap = GifMakeMapObject(256, colors.data());
        EGifPutScreenDesc(g, w, h, 8, 0, cmap);
        EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
        for (int y = 0; y < h; ++y) {
            // EGifPutLine takes a writable row and may mask its pixels in place, so it gets a copy
            // and the shared picture stays unchanged.
            std::memcpy(row.data(), px.data() + size_t(y) * w, size_t(w));
            if (EGifPutLine(g, row.data(), w) != GIF_OK) state.SkipWithError("EGifPutLine failed");
        }
        // Closing writes the end of the file and frees g, so the output is complete only after
        // this. The colour map is still ours to free.
        EGifCloseFile(g, &err);
        GifFreeMapObject(cmap);
        benchmark::DoNotOptimize(out.data());
    }
    SetCounters(state, w, h, out.size());
}

void BM_FFmpeg(benchmark::State& state, Kind kind) {
    const int w = int(state.range(0)), h = int(state.range(1));
    const auto& px = Picture(kind, w, h);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (!codec) {
        state.SkipWithError("no GIF encoder in libavcodec");
        return;
    }
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->width = w;
    ctx->height = h;
    ctx->pix_fmt = AV_PIX_FMT_PAL8;
    ctx->time_base = AVRational{1, 10};
    // Every frame whole: no cropping to the changed rectangle.
    av_opt_set(ctx->priv_data, "gifflags", "0", 0);
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        state.SkipWithError("cannot open the GIF encoder");
        avcodec_free_context(&ctx);
        return;
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_PAL8;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 32);
    // Copied row by row because linesize may be larger than the width through alignment.
    for (int y = 0; y < h; ++y) std::memcpy(frame->data[0] + size_t(y) * frame->linesize[0], px.data() + size_t(y) * w, size_t(w));
    auto* pal = reinterpret_cast<uint32_t*>(frame->data[1]);
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = StandardPalette()[size_t(i)];
        // PAL8 keeps its table in data[1] as 32-bit ARGB values. Red 255, green 128, blue 0
        // becomes 0xFFFF8000, with alpha 255 for opaque.
        pal[i] = 0xFF000000u | uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
    }
    AVPacket* pkt = av_packet_alloc();
    int64_t pts = 0;
    size_t outBytes = 0;
    for (auto _ : state) {
        // Timestamps must rise from frame to frame, though the pixels never change.
        frame->pts = pts++;
        if (avcodec_send_frame(ctx, frame) < 0) {
            state.SkipWithError("send_frame failed");
            break;
        }
        // Drains the encoder until it asks for more input. The size is overwritten, not summed, so
        // the counter shows the last packet.
        while (avcodec_receive_packet(ctx, pkt) == 0) {
            outBytes = size_t(pkt->size);
            av_packet_unref(pkt);
        }
    }
    SetCounters(state, w, h, outBytes);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}

// Args become range(0) and range(1), width and height. Each use registers six runs, three pictures
// at two sizes; the last line has no semicolon because the caller supplies it.
#define ZENT_LZW_BENCH(fn)                                                                  \
    BENCHMARK_CAPTURE(fn, photo, kPhoto)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, cartoon, kCartoon)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(fn, noise, kNoise)->Args({640, 480})->Args({1920, 1080})->Unit(benchmark::kMillisecond)

ZENT_LZW_BENCH(BM_Zent);
ZENT_LZW_BENCH(BM_Giflib);
ZENT_LZW_BENCH(BM_FFmpeg);

}  // namespace

BENCHMARK_MAIN();
