// zent-export's frames chosen by time and its sizes against ffmpeg on the
// same file: --fps picks the frames ffmpeg's fps filter shows, with delays
// for as long as it shows them; --from/--to take the frames ffmpeg's trim
// filter keeps; --width/--height give ffmpeg's scale with -1 for the other side.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "export/gifcompose.h"
#include "support/avi_builder.h"
#include "support/testdata.h"

using namespace zent::test;

namespace {

constexpr int kW = 64, kH = 48, kFrames = 30, kRate = 15;

int Shell(const std::string& cmd) {
    const int rc = std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// An uncompressed AVI at 15 fps whose frame i is the grey 8 i all over.
const std::string& NumberedAvi() {
    static const std::string path = [] {
        std::vector<std::string> frames;
        const size_t stride = (size_t(kW) * 3 + 3) & ~size_t(3);
        for (int i = 0; i < kFrames; ++i) frames.push_back(std::string(stride * kH, char(i * 8)));
        AviStreamSpec s = VideoStream(BitmapInfo(kW, kH, 24, "RGB"), frames, {}, "DIB ");
        s.rate = kRate;
        const std::string p = TempPath("numbered15.avi");
        EXPECT_TRUE(WriteAviFile(p, {s}));
        return p;
    }();
    return path;
}

// The frame numbers ffmpeg's filter graph gives, one per output frame.
std::vector<int> FfmpegFrames(const std::string& filters) {
    const std::string raw = TempPath("ff.gray");
    const std::string cmd = "ffmpeg -nostdin -v error -y -i " + NumberedAvi() + " -vf " + filters +
                            " -f rawvideo -pix_fmt gray " + raw;
    EXPECT_EQ(Shell(cmd), 0) << cmd;
    const std::string b = ReadFileBytes(raw);
    std::vector<int> out;
    for (size_t at = 0; at + kW * kH <= b.size(); at += kW * kH) out.push_back(uint8_t(b[at]) / 8);
    return out;
}

struct Shown {
    std::vector<int> frames, delays;
};

// The frames of a GIF by their grey level, and their delays.
Shown GifFrames(const std::string& gif) {
    Shown s;
    const ComposedGif g = ComposeGif(gif);
    EXPECT_TRUE(g.ok);
    for (size_t i = 0; i < g.screens.size(); ++i) {
        s.frames.push_back(int((g.screens[i][0] & 0xFF) / 8));
        s.delays.push_back(g.delays[i]);
    }
    return s;
}

// ffmpeg's frames at rate r as a GIF shows them: each run of one frame as
// that frame, shown from its first slot to the next run's, in 10 ms units
// rounded from the start.
Shown AsRuns(const std::vector<int>& slots, int r) {
    Shown s;
    auto cs = [r](size_t k) { return int((k * 200 + size_t(r)) / size_t(2 * r)); };
    for (size_t k = 0; k < slots.size();) {
        size_t e = k;
        while (e < slots.size() && slots[e] == slots[k]) ++e;
        s.frames.push_back(slots[k]);
        s.delays.push_back(cs(e) - cs(k));
        k = e;
    }
    return s;
}

std::string Export(const std::string& args, const std::string& out) {
    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " -q -f --quality 100 " + args + " " + NumberedAvi() + " " + out;
    EXPECT_EQ(Shell(cmd), 0) << cmd;
    return out;
}

TEST(ExportTiming, FpsPicksTheFramesOfFfmpegsFpsFilter) {
    for (int r : {6, 10, 4, 30}) {
        SCOPED_TRACE(r);
        const Shown want = AsRuns(FfmpegFrames("fps=" + std::to_string(r)), r);
        ASSERT_GE(want.frames.size(), size_t(r < kRate ? kFrames * r / kRate - 1 : kFrames));
        if (r == 6) {
            EXPECT_EQ(std::vector<int>(want.frames.begin(), want.frames.begin() + 4), (std::vector<int>{1, 3, 6, 8}));
        }
        const Shown got = GifFrames(Export("--fps " + std::to_string(r), TempPath("fps.gif")));
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_EQ(got.delays, want.delays);
    }
    // The plain save picks the same frames with the same delays.
    const std::string plain = TempPath("fps-plain.gif");
    ASSERT_EQ(Shell(std::string(ZENT_EXPORT_BIN) + " -q -f --fps 6 " + NumberedAvi() + " " + plain), 0);
    const ComposedGif g = ComposeGif(plain);
    EXPECT_EQ(g.delays, AsRuns(FfmpegFrames("fps=6"), 6).delays);
}

TEST(ExportTiming, FromAndToTakeTheFramesOfFfmpegsTrim) {
    const std::vector<int> trimmed = FfmpegFrames("trim=start=0.5:end=1.5");
    ASSERT_FALSE(trimmed.empty());
    for (const char* range : {"--from 0.5 --to 1.5", "--from 00:00.500 --duration 1", "--from 0:0:0.5 --to 0:01.5"}) {
        SCOPED_TRACE(range);
        const Shown got = GifFrames(Export(range, TempPath("trim.gif")));
        EXPECT_EQ(got.frames, trimmed);
        int total = 0;
        for (int d : got.delays) total += d;
        EXPECT_EQ(total, 97);  // from the first frame's start (0.533 s) to 1.5 s
    }
    // With a rate: the frames of trim, then fps.
    const Shown want = AsRuns(FfmpegFrames("trim=start=0.5:end=1.5,setpts=PTS-STARTPTS,fps=6"), 6);
    const Shown got = GifFrames(Export("--from 0.5 --to 1.5 --fps 6", TempPath("trimfps.gif")));
    EXPECT_EQ(got.frames, want.frames);
    ASSERT_EQ(got.delays.size(), want.delays.size());
    // No frame starts within a range past the end: an error, the file untouched.
    const std::string none = TempPath("none.gif");
    std::remove(none.c_str());
    EXPECT_NE(Shell(std::string(ZENT_EXPORT_BIN) + " -q --from 5 " + NumberedAvi() + " " + none), 0);
    EXPECT_TRUE(ReadFileBytes(none).empty());
}

TEST(ExportTiming, WidthOrHeightKeepsTheAspectAsFfmpegsScaleDoes) {
    // PNG's header holds the width and height at bytes 16 and 20.
    auto ffmpegSize = [](const std::string& scale) {
        const std::string png = TempPath("scaled.png");
        EXPECT_EQ(Shell("ffmpeg -nostdin -v error -y -i " + NumberedAvi() + " -vf scale=" + scale + " -frames:v 1 " + png), 0);
        const std::string b = ReadFileBytes(png);
        auto be = [&](size_t at) { return b.size() < at + 4 ? 0 : int(uint8_t(b[at])) << 24 | int(uint8_t(b[at + 1])) << 16 | int(uint8_t(b[at + 2])) << 8 | int(uint8_t(b[at + 3])); };
        return std::pair<int, int>(be(16), be(20));
    };
    const struct {
        const char* option;
        const char* scale;
    } cases[] = {{"--width 50", "50:-1"}, {"--height 30", "-1:30"}, {"--width 100", "100:-1"}, {"--width 80 --height 20", "80:20"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        const std::string gif = TempPath("sized.gif");
        ASSERT_EQ(Shell(std::string(ZENT_EXPORT_BIN) + " -q -f --frames 1-2 " + c.option + " " + NumberedAvi() + " " + gif), 0);
        const ComposedGif g = ComposeGif(gif);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(std::make_pair(g.width, g.height), ffmpegSize(c.scale));
    }
}

TEST(ExportTiming, BadTimesAreUsageErrors) {
    for (const char* bad : {"--fps 0", "--fps x", "--from 1:60", "--from -1", "--to 0", "--from 2 --to 1",
                            "--to 1 --duration 1", "--width 10 --size 20x20", "--fps 5 -t bmp"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Shell(std::string(ZENT_EXPORT_BIN) + " -q -f " + bad + " " + NumberedAvi() + " " + TempPath("bad.gif")), 1);
    }
}

}  // namespace
