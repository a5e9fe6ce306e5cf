// zent-export on real AVI files of every fixture codec: `--frame N` writes
// ffmpeg's picture of frame N, and a GIF of all frames or of a range holds the
// same bytes as the GIF of an uncompressed AVI of ffmpeg's pictures.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/file.h"
#include "support/avi_builder.h"
#include "support/codec_fixtures.h"
#include "support/testdata.h"

using namespace zent::test;

namespace {

int Export(const std::string& args, const std::string& env = "") {
    const std::string cmd = env + " " + std::string(ZENT_EXPORT_BIN) + " -q -f " + args + " >/dev/null 2>&1 </dev/null";
    const int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Fixtures under tests/data/avi, or real/ (the files of other makers' kinds).
std::string Avi(const std::string& name) { return DataPath(name.rfind("real/", 0) == 0 ? name : "avi/" + name); }

uint32_t U32(const std::string& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A 24-bit BMP's pixels as top-down bgr24 rows; empty unless it is w x h.
std::string BmpAsBgr24(const std::string& bmp, int w, int h) {
    if (bmp.size() < 54 || bmp.compare(0, 2, "BM") != 0) return {};
    const int32_t bw = int32_t(U32(bmp, 18)), bh = int32_t(U32(bmp, 22));
    if (bw != w || std::abs(bh) != h || (U32(bmp, 28) & 0xFFFF) != 24) return {};
    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3), off = U32(bmp, 10);
    if (bmp.size() < off + stride * h) return {};
    std::string out;
    for (int y = 0; y < h; ++y) {
        const int row = bh > 0 ? h - 1 - y : y;
        out.append(bmp, off + size_t(row) * stride, size_t(w) * 3);
    }
    return out;
}

// An uncompressed 24-bit AVI of the reference pictures at the given rate.
std::string ReferenceAvi(const std::string& ref, int w, int h, uint32_t rate, const std::string& name) {
    const size_t frameBytes = size_t(w) * h * 3, stride = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<std::string> frames;
    for (size_t at = 0; at + frameBytes <= ref.size(); at += frameBytes) {
        std::string f;
        for (int y = h - 1; y >= 0; --y) {  // bottom-up rows
            f.append(ref, at + size_t(y) * w * 3, size_t(w) * 3);
            f.append(stride - size_t(w) * 3, '\0');
        }
        frames.push_back(f);
    }
    const std::string path = TempPath(name + "-ref.avi");
    AviStreamSpec s = VideoStream(BitmapInfo(w, h, 24, "RGB"), frames, {}, "DIB ");
    s.rate = rate;
    EXPECT_TRUE(WriteAviFile(path, {s}));
    return path;
}

struct Fixture {
    const char* name;
    int w, h, frames;
    uint32_t rate = 10;
    const char* ext = ".avi";
    // Frames before this one have no picture (no sample up to them
    // decodes): the reference starts here.
    int firstPicture = 0;
    int track = 1;
    const char* reference = nullptr;  // the reference decode's name, when not the file's
};

// How a case reads in the test list and in a failure.
void PrintTo(const Fixture& f, std::ostream* os) {
    *os << f.name << ", " << f.w << "x" << f.h << ", " << f.frames << " frames at " << f.rate << " fps";
}

class ExportFrames : public ::testing::TestWithParam<Fixture> {};

TEST_P(ExportFrames, FrameNAndGifsAreFfmpegsPictures) {
    const Fixture& c = GetParam();
    const std::string in = Avi(c.name) + c.ext, ref = ReadFileBytes(Avi(c.reference ? c.reference : c.name) + ".bgr24");
    const size_t frameBytes = size_t(c.w) * c.h * 3;
    const int pictures = c.frames - c.firstPicture;
    ASSERT_EQ(ref.size(), frameBytes * pictures);
    std::string tag = c.name;
    tag = tag.substr(tag.rfind('/') + 1);
    const std::string track = " --track " + std::to_string(c.track) + " ";

    // Every frame of the short files; of the long ones the ends and every third.
    for (int n = 1; n <= c.frames; n += c.frames > 20 && n > 2 && n < c.frames - 3 ? 3 : 1) {
        const std::string out = TempPath(tag + "-frame.bmp");
        const int rc = Export("--frame " + std::to_string(n) + track + "'" + in + "' '" + out + "'");
        if (n <= c.firstPicture) {
            EXPECT_EQ(rc, 2) << "--frame " << n << " has no picture";
            continue;
        }
        ASSERT_EQ(rc, 0) << n;
        EXPECT_TRUE(BmpAsBgr24(ReadFileBytes(out), c.w, c.h) ==
                    ref.substr(frameBytes * (n - 1 - c.firstPicture), frameBytes))
            << "--frame " << n;
    }

    const std::string refAvi = ReferenceAvi(ref, c.w, c.h, c.rate, tag);
    const auto frameRange = [&](int from, int to) {  // numbered from 1 in the file and in the reference
        return std::make_pair("--frames " + std::to_string(from + c.firstPicture) + "-" + std::to_string(to + c.firstPicture),
                              "--frames " + std::to_string(from) + "-" + std::to_string(to));
    };
    const auto all = c.firstPicture == 0 ? std::make_pair(std::string("--frames all"), std::string("--frames all"))
                                         : frameRange(1, pictures);
    for (const auto& [frames, refFrames] : {all, frameRange(pictures / 3 + 1, pictures - 1)}) {
        const std::string a = TempPath(tag + "-codec.gif"), b = TempPath(tag + "-ref.gif");
        ASSERT_EQ(Export("--palette standard " + frames + track + "'" + in + "' '" + a + "'"), 0);
        ASSERT_EQ(Export("--palette standard " + refFrames + " '" + refAvi + "' '" + b + "'"), 0);
        const std::string ga = ReadFileBytes(a), gb = ReadFileBytes(b);
        EXPECT_GT(ga.size(), 800u);
        EXPECT_TRUE(ga == gb) << frames;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ExportFrames,
    ::testing::Values(Fixture{"cinepak", 64, 48, 5}, Fixture{"mjpeg", 64, 48, 5}, Fixture{"msvideo1", 64, 48, 5},
                      Fixture{"keyint15", 32, 24, 40, 15}, Fixture{"codecs/mpeg4", 32, 24, 4},
                      Fixture{"codecs/libxvid", 32, 24, 4}, Fixture{"codecs/msmpeg4", 32, 24, 4},
                      Fixture{"codecs/wmv2", 32, 24, 4}, Fixture{"codecs/ffv1", 32, 24, 4},
                      Fixture{"codecs/zmbv", 32, 24, 4}, Fixture{"codecs/libx264", 32, 24, 4},
                      Fixture{"codecs/mpeg2video", 32, 24, 4}, Fixture{"codecs/svq1", 32, 24, 4},
                      Fixture{"codecs/flashsv", 32, 24, 4}, Fixture{"reorder/xvid_bf2", 48, 32, 20},
                      Fixture{"reorder/x264_bf3", 48, 32, 20}, Fixture{"reorder/mpeg2_bf2", 48, 32, 20}, Fixture{"reorder/divx_packed", 48, 32, 16},
                      Fixture{"reorder/xvid_bf2_g4", 64, 40, 12}, Fixture{"reorder/x264_bf3_g5", 36, 20, 12},
                      Fixture{"reorder/x264_bf3_g6", 48, 32, 30}, Fixture{"reorder/x264_opengop", 48, 32, 30},
                      Fixture{"reorder/mpeg2_bf2_g12", 64, 40, 14},
                      Fixture{"raw/pal8", 40, 30, 4}, Fixture{"raw/bgr24", 40, 30, 4},
                      Fixture{"raw/rgb555", 40, 30, 4}, Fixture{"raw/bgra", 40, 30, 4},
                      // Files of other makers' kinds (tests/data/real).
                      Fixture{"real/pal_change", 64, 48, 12}, Fixture{"real/pal_change_raw", 64, 48, 12},
                      Fixture{"real/tscc_nochange", 32, 24, 10}, Fixture{"real/allkey_mpeg4", 32, 24, 30},
                      Fixture{"real/allkey_cinepak", 32, 24, 30},
                      Fixture{"real/h264_smv2", 32, 24, 30, 10, ".avi", 5},
                      Fixture{"real/h264_x264", 32, 24, 30, 10, ".avi", 5},
                      Fixture{"real/h264_avc1", 32, 24, 30, 10, ".avi", 5},
                      Fixture{"real/cvid_pal8_default", 32, 24, 8, 10, ".mov"},
                      Fixture{"real/cvid_pal8_table", 32, 24, 8, 10, ".mov"},
                      Fixture{"real/sound_first", 32, 24, 6, 10, ".mov"},
                      Fixture{"real/sound_between", 32, 24, 6, 10, ".mov", 0, 1, "real/sound_between.1"},
                      Fixture{"real/sound_between", 32, 24, 4, 10, ".mov", 0, 2, "real/sound_between.2"}),
    [](const auto& info) {
        std::string s = info.param.name;
        return s.substr(s.rfind('/') + 1) + (info.param.track > 1 ? "_track" + std::to_string(info.param.track) : "");
    });

// The Cinepak fixture (key frames 0 and 4) with some samples swapped for
// bytes the decoder rejects, written as an AVI file.
std::string DamagedCinepak(const std::string& name, std::vector<size_t> damaged) {
    CodecFixture fx;
    EXPECT_TRUE(LoadCodecFixture("cinepak", fx));
    std::vector<std::string> frames;
    std::vector<bool> keys;
    for (const CodecFrame& f : fx.frames) {
        frames.push_back(f.data);
        keys.push_back(f.key);
    }
    for (size_t i : damaged) frames[i] = std::string(5, '\x01');
    std::string format(reinterpret_cast<const char*>(&fx.format.hdr), 40);
    const std::string path = TempPath(name + ".avi");
    EXPECT_TRUE(WriteAviFile(path, {VideoStream(format, frames, keys)}));
    return path;
}

// Two rejected frames in a row (2 and 3): each shows the last picture that
// decoded (frame 1's, as ffmpeg repeats it), however the frame is reached --
// `--frame N`, a save that starts on the second of them, 1 or 8 workers.
TEST(ExportDamaged, RejectedFramesShowTheLastPictureThatDecoded) {
    const std::string in = DamagedCinepak("damaged23", {2, 3});
    const std::string ref = ReadFileBytes(DataPath("codec/cinepak.bgr"));
    const size_t fb = 64 * 48 * 3;
    ASSERT_GE(ref.size(), fb * 8);
    const size_t shown[] = {0, 1, 1, 1, 4, 5, 6, 7};
    for (int n = 1; n <= 8; ++n) {
        const std::string out = TempPath("damaged-frame.bmp");
        ASSERT_EQ(Export("--frame " + std::to_string(n) + " '" + in + "' '" + out + "'"), 0) << n;
        EXPECT_TRUE(BmpAsBgr24(ReadFileBytes(out), 64, 48) == ref.substr(fb * shown[n - 1], fb)) << "--frame " << n;
    }
    std::string expected;
    for (size_t i = 3; i < 6; ++i) expected += ref.substr(fb * shown[i], fb);
    const std::string refAvi = ReferenceAvi(expected, 64, 48, 10, "damaged23");
    const std::string b = TempPath("damaged-ref.gif");
    ASSERT_EQ(Export("--palette standard '" + refAvi + "' '" + b + "'"), 0);
    for (const char* workers : {"1", "8"}) {
        const std::string a = TempPath(std::string("damaged-") + workers + ".gif");
        ASSERT_EQ(Export("--palette standard --frames 4-6 '" + in + "' '" + a + "'",
                         std::string("ZENT_EXPORT_THREADS=") + workers),
                  0);
        EXPECT_TRUE(ReadFileBytes(a) == ReadFileBytes(b)) << workers << " workers";
    }
}

// A frame none of whose samples decoded has no picture: `--frame N` and a
// save say the input is at fault (status 2) and write nothing.
TEST(ExportDamaged, AFrameWithNoPictureFailsAsAnInputFault) {
    const std::string in = DamagedCinepak("damaged01", {0, 1});
    const std::string bmp = TempPath("nopicture.bmp"), gif = TempPath("nopicture.gif");
    std::remove(bmp.c_str());
    std::remove(gif.c_str());
    EXPECT_EQ(Export("--frame 2 '" + in + "' '" + bmp + "'"), 2);
    EXPECT_FALSE(zent::PathExists(bmp));
    for (const char* workers : {"1", "8"}) {
        EXPECT_EQ(Export("--frames 1-3 '" + in + "' '" + gif + "'", std::string("ZENT_EXPORT_THREADS=") + workers), 2);
        EXPECT_FALSE(zent::PathExists(gif)) << workers;
    }
    // From its key frame on the stream decodes again.
    EXPECT_EQ(Export("--frames 5-8 '" + in + "' '" + gif + "'"), 0);
}

// --info gives a top-down AVI's real height.
TEST(ExportInfo, TopDownAviHasItsRealHeight) {
    const std::string out = TempPath("info.json");
    const std::string cmd = std::string(ZENT_EXPORT_BIN) + " --info '" + Avi("raw/bgr24.avi") + "' >" + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string json = ReadFileBytes(out);
    EXPECT_NE(json.find("\"width\": 40"), std::string::npos) << json;
    EXPECT_NE(json.find("\"height\": 30"), std::string::npos) << json;
}

}  // namespace
