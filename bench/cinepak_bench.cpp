// Cinepak decoding per frame: our own decoder against libavcodec's, each
// decoding a movie's frames in order and converting each picture into the
// bitmap DrawDib hands out (what a document's load and a save's worker do).
// The movie is ZENT_CINEPAK_BENCH_INPUT, or a 320x240 clip of 100 frames
// made once in /tmp with ffmpeg's cinepak encoder (testsrc2, a key frame
// every 25).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "docs/doctypes.h"
#include "docs/document.h"
#include "platform/cinepak.h"
#include "platform/videodecoder.h"

namespace {

using namespace zent;

struct Samples {
    FormatBlock format;
    std::vector<std::string> frames;
    std::string path;
};

const Samples& Movie() {
    static const Samples s = [] {
        Samples out;
        if (const char* env = std::getenv("ZENT_CINEPAK_BENCH_INPUT")) {
            out.path = env;
        } else {
            out.path = "/tmp/zent_cinepak_bench_" + std::to_string(::getpid()) + ".mov";
            const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 100 "
                                    "-c:v cinepak -g 25 '" + out.path + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not make %s\n", out.path.c_str());
        }
        auto doc = CreateDocument(DocTypeForFile(out.path));
        if (!doc || !doc->OnOpenDocument(out.path, CDocumentBase::FirstLoad::Later)) {
            std::fprintf(stderr, "cannot open %s\n", out.path.c_str());
            return out;
        }
        out.format = *doc->m_hFormat;
        for (int n = 0; n < doc->m_nFrameCount; ++n) {
            if (!doc->LoadFrame(n, SeekMode::Exact)) break;
            const FormatBlock f = doc->LoadedSampleFormat();
            out.frames.emplace_back(reinterpret_cast<const char*>(doc->m_hFrameBits.data()), f.hdr.biSizeImage);
        }
        if (!std::getenv("ZENT_CINEPAK_BENCH_INPUT")) std::remove(out.path.c_str());
        return out;
    }();
    return s;
}

// range(0): 1 our decoder, 0 libavcodec's. Time per iteration: all frames.
void BM_DecodeAndConvert(benchmark::State& state) {
    const Samples& m = Movie();
    if (m.frames.empty()) {
        state.SkipWithError("no movie");
        return;
    }
    UseOwnCinepakDecoder(state.range(0) != 0);
    CVideoDecoder dec;
    CPictureConverter converter;
    CVideoPicture picture;
    Dib bitmap;
    if (!dec.Prepare(m.format)) {
        state.SkipWithError("no decoder");
        return;
    }
    for (auto _ : state) {
        for (const std::string& f : m.frames) {
            // The bitmap is made from the picture and the picture let go, as DrawDib does.
            if (dec.Decode(m.format, reinterpret_cast<const uint8_t*>(f.data()), f.size(), true, picture))
                converter.Convert(picture, bitmap);
            picture.Reset();
        }
        benchmark::DoNotOptimize(bitmap.Bits());
    }
    state.counters["frames/s"] = benchmark::Counter(double(m.frames.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(state.range(0) ? "ours" : "libavcodec");
    UseOwnCinepakDecoder(true);
}
BENCHMARK(BM_DecodeAndConvert)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
