// Opening a large OpenDML AVI file and reading random frames from it.
// The file (about 2 GB, sparse: only headers, indexes and the first bytes of
// each frame are written) is generated once in /tmp by the test builder with
// real "indx"/"ix##" indexes over RIFF "AVI " + "AVIX" forms.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "docs/avidoc.h"
#include "platform/avifile.h"
#include "support/avi_builder.h"

namespace {

using namespace zent;

constexpr uint32_t kFrames = 32768;
constexpr uint32_t kFrameBytes = 65536 - 8;  // 64 KiB chunks: 2 GiB of frames
constexpr uint32_t kFramesPerRiff = 12000;   // each RIFF form under 1 GiB

// The generated file, removed when the program ends.
struct LargeAvi {
    std::string path;
    ~LargeAvi() { std::remove(path.c_str()); }
};

const std::string& LargeFile() {
    static const LargeAvi file{[] {
        std::string p = "/tmp/zent_avi_bench_" + std::to_string(::getpid()) + ".avi";
        test::AviStreamSpec s;
        s.handler = "MJPG";
        s.format = test::BitmapInfo(640, 480, 24, "MJPG");
        s.frameCount = kFrames;
        s.rate = 30;
        s.frame = [](uint32_t i) {
            test::AviFrame f;
            f.head = "frame" + std::to_string(i);
            f.size = kFrameBytes;
            f.key = i % 15 == 0;
            return f;
        };
        test::AviBuildOptions o;
        o.index = test::AviIndex::OpenDml;
        o.framesPerRiff = kFramesPerRiff;
        if (!test::WriteAviFile(p, {s}, o)) std::fprintf(stderr, "could not write %s\n", p.c_str());
        return p;
    }()};
    return file.path;
}

// Resident memory now (VmRSS) or at its peak (VmHWM), from /proc/self/status.
long StatusKiB(const std::string& field) {
    std::ifstream st("/proc/self/status");
    std::string key;
    long v = 0;
    while (st >> key) {
        if (key == field + ":" && st >> v) return v;
        st.ignore(4096, '\n');
    }
    return -1;
}

// Bytes this process has read through read/pread so far.
long long BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long v = 0;
    while (io >> key >> v)
        if (key == "rchar:") return v;
    return -1;
}

void BM_OpenLargeOpenDml(benchmark::State& state) {
    const std::string& path = LargeFile();
    AVIFileInit();
    long long readBefore = BytesRead();
    int64_t opens = 0;
    uint32_t frames = 0;
    for (auto _ : state) {
        PAVIFILE f = nullptr;
        PAVISTREAM s = nullptr;
        AVIFileOpenA(&f, path.c_str(), 0, nullptr);
        AVIFileGetStream(f, &s, streamtypeVIDEO, 0);
        AVISTREAMINFOA si;
        AVIStreamInfoA(s, &si, sizeof si);
        frames = si.dwLength;
        AVIStreamRelease(s);
        AVIFileRelease(f);
        ++opens;
    }
    state.counters["frames"] = frames;
    state.counters["file_MiB"] = double(uint64_t(kFrames) * (kFrameBytes + 8)) / (1 << 20);
    state.counters["read_KiB_per_open"] = double(BytesRead() - readBefore) / 1024.0 / double(opens);
    AVIFileExit();
}
BENCHMARK(BM_OpenLargeOpenDml)->Unit(benchmark::kMillisecond);

// The document as the views use it: 1,000 random frames with the key-frame
// search of "next frame" (key frames every 15).
void BM_Doc1000RandomFrames(benchmark::State& state) {
    const std::string& path = LargeFile();
    (void)LargeFile();
    long rssBefore = StatusKiB("VmRSS");
    CAviDoc doc;
    if (!doc.OnOpenDocument(path)) {
        state.SkipWithError("open failed");
        return;
    }
    std::mt19937 rng(7);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            doc.m_nCurFrame = int32_t(rng() % uint32_t(doc.m_nFrameCount));
            doc.m_bKeyFrameSeek = 1;
            doc.m_bSeekBackward = int32_t(rng() & 1);
            doc.LoadCurrentFrame();
            benchmark::DoNotOptimize(doc.m_hFrameBits.data());
        }
    }
    state.counters["per_frame_us"] =
        benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["index_KiB"] = double(doc.m_nFrameCount) * 16 / 1024.0;
    state.counters["frame_buffer_KiB"] = double(doc.m_hFrameBits.size()) / 1024.0;
    state.counters["rss_growth_KiB"] = double(StatusKiB("VmRSS") - rssBefore);
    state.counters["peak_rss_KiB"] = double(StatusKiB("VmHWM"));
}
BENCHMARK(BM_Doc1000RandomFrames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
