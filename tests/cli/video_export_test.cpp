// zent-export on movies read through libavformat: `--frame N` writes
// ffmpeg's frame N, a GIF of every frame holds the bytes of the GIF of an
// uncompressed AVI of ffmpeg's pictures, and --info names the container,
// codec, tracks and rotation.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/ffmpeg_reference.h"
#include "support/testdata.h"

using namespace zent::test;

namespace {

// Runs the exporter through the shell and reduces its wait status to the exit code, or -1 when the
// shell did not exit normally, so callers need only compare with 0. Pictures and GIFs are then
// judged from the files it wrote, since both output streams are discarded and stdin is empty. The
// --info test builds its own command because it needs stdout.
int Export(const std::string& args) {
    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " -q -f " + args + " >/dev/null 2>&1 </dev/null";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Single quotes keep spaces and shell characters in a path literal; a path holding a single quote
// itself would end the quoting early.
std::string Q(const std::string& s) { return "'" + s + "'"; }

class VideoExport : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoExport, FrameNAndTheGifAreFfmpegsPictures) {
    const std::string in = DataPath(std::string("video/") + GetParam());
    FfmpegFrames ref;
    ASSERT_TRUE(DecodeWithFfmpeg(in, 0, ref));
    const int count = int(ref.frames.size());
    // Frame numbers on the command line count from 1, hence n - 1 into the reference. With 20
    // frames this takes the first, 11 and 20.
    for (int n : {1, count / 2 + 1, count}) {
        const std::string out = TempPath("frame.bmp");
        ASSERT_EQ(Export("--frame " + std::to_string(n) + " " + Q(in) + " " + Q(out)), 0) << n;
        int w = 0, h = 0;
        EXPECT_TRUE(BmpFileAsBgr24(ReadFileBytes(out), w, h) == ref.frames[size_t(n - 1)]) << "--frame " << n;
    }
    const std::string refAvi = TempPath("reference.avi");
    ASSERT_TRUE(WriteUncompressedAvi(ref, 25, refAvi));
    for (const std::string palette : {"--palette optimal", "--palette standard"}) {
        const std::string a = TempPath("movie.gif"), b = TempPath("reference.gif");
        // Both exports get the same explicit delay, so the two GIFs can differ only through the
        // pictures, not through the timing of their sources.
        ASSERT_EQ(Export(palette + " --frames all --delay 40 " + Q(in) + " " + Q(a)), 0);
        ASSERT_EQ(Export(palette + " --frames all --delay 40 " + Q(refAvi) + " " + Q(b)), 0);
        const std::string ga = ReadFileBytes(a), gb = ReadFileBytes(b);
        // Without a minimum size, two unreadable or empty outputs would compare equal and pass.
        EXPECT_GT(ga.size(), 1000u);
        EXPECT_TRUE(ga == gb) << palette;
    }
}

INSTANTIATE_TEST_SUITE_P(Movies, VideoExport,
                         ::testing::Values("h264_bframes.mp4", "h264_rotated90.mp4", "hevc_10bit.mkv", "vp9.webm",
                                           "mpegts.ts", "prores.mov"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in
                             // parameter names, so "vp9.webm" is listed as "vp9_webm".
                             std::string s = info.param;
                             for (char& c : s)
                                 if (c == '.') c = '_';
                             return s;
                         });

// Registered as plain "VideoExport", apart from the parameterized "Movies/VideoExport", so it runs
// once and without the fixture.
TEST(VideoExport, InfoNamesContainerCodecTracksAndRotation) {
    const std::string out = TempPath("info.json");
    // `extra` is joined directly to the quoted path, so it must end with a space. Each call
    // overwrites the same output file, and the text is returned before the next one.
    const auto info = [&](const std::string& file, const std::string& extra = "") {
        const std::string cmd =
            std::string(ZENT_EXPORT_BIN) + " --info " + extra + Q(DataPath("video/" + file)) + " >" + Q(out);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << file;
        return ReadFileBytes(out);
    };
    std::string json = info("h264_rotated90.mp4");
    for (const char* field : {"\"type\": \"video\"", "\"codec\": \"h264\"", "\"container\": \"mov,mp4,m4a,3gp,3g2,mj2\"",
                              "\"frames\": 20", "\"width\": 48", "\"height\": 64", "\"interval_ms\": 40",
                              "\"tracks\": 1", "\"rotation\": 270"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
    // The option counts tracks from 1 and the JSON from 0: --track 2 is reported as current_track
    // 1.
    json = info("two_streams.mkv", "--track 2 ");
    for (const char* field : {"\"codec\": \"h264\"", "\"container\": \"matroska,webm\"", "\"tracks\": 2",
                              "\"current_track\": 1", "\"frames\": 12", "\"width\": 32", "\"interval_ms\": 100"})
        EXPECT_NE(json.find(field), std::string::npos) << field << " in " << json;
    json = info("hevc_10bit.mkv");
    EXPECT_NE(json.find("\"codec\": \"hevc\""), std::string::npos) << json;
}

}  // namespace
