// zent-export run as a program on real files: exit statuses, messages,
// refusals, --info, and the same bytes as the program's own save.
#include <gtest/gtest.h>
#include <gif_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "docs/doctypes.h"
#include "export/exportsettings.h"
#include "export/palettepagemodel.h"
#include "export/savecommand.h"
#include "res/resource.h"
#include "support/avi_builder.h"
#include "support/bmp_builder.h"
#include "support/codec_fixtures.h"
#include "support/gif_builder.h"
#include "support/testdata.h"
#include "views/headless.h"

using namespace zent;
using namespace zent::test;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

std::string Quote(const std::string& s) { return "'" + s + "'"; }

Result RunCli(const std::string& args, const std::string& exe = ZENT_EXPORT_BIN) {
    std::string out = TempPath("stdout.txt"), err = TempPath("stderr.txt");
    std::string cmd = exe + " " + args + " >" + out + " 2>" + err + " </dev/null";
    int rc = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = ReadFileBytes(out);
    r.err = ReadFileBytes(err);
    return r;
}

// A 4-frame 40 x 30 animation with delays of 50 ms.
std::string MakeGif(const std::string& name, uint16_t w = 40, uint16_t h = 30, int frames = 4) {
    GifBuilder b = GifBuilder::Standard(w, h, ColorfulTable(256, 7));
    for (int f = 0; f < frames; ++f) {
        b.GraphicControl(5);
        b.Image(w, h, PatternPixels(w, h, uint32_t(f + 1)));
    }
    b.Trailer();
    std::string path = TempPath(name);
    EXPECT_TRUE(b.Write(path));
    return path;
}

}  // namespace

TEST(Cli, UsageErrorsNameTheOptionAndWhatItAccepts) {
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"", "missing INPUT"},
        {"--zoom abc in.gif out.gif", "--zoom"},
        {"--type png in.gif out.png", "gif, bmp, bmp256"},
        {"--frames 0-2 in.gif out.gif", "--frames"},
        {"--palette optimal=17 in.gif out.gif", "P 0..16"},
        {"--offset 1,2 in.gif out.gif", "R,G,B"},
        {"--transparent 256 in.gif out.gif", "0..255"},
        {"--size 10x10 --zoom 50 in.gif out.gif", "--size and --zoom"},
        {"--append in.gif out.bmp", "--append"},
        {"--bogus in.gif out.gif", "unknown option --bogus"},
        {"--info a.gif b.gif", "--info"},
        {"--dither in.gif out.bmp", "GIF output only"},
        {"--best -t bmp256 in.gif out.gif", "GIF output only"},
        {"--palette clip --transparent 3 in.gif out.gif", "--transparent cannot be used with --palette clip"},
        {"--optimize --transparent 3 in.gif out.gif", "--transparent cannot be used with --optimize"},
        {"--best --palette bw in.gif out.gif", "--best"},
        {"--palette clip=2 in.gif out.gif", "clip"},
        {"in.gif out.png", "extension .png is neither a GIF (.gif) nor a bitmap (.bmp)"},
        {"in.gif out", "no extension"},
        {"-j many in.gif out.gif", "0..64"},
        {"--threads 65 in.gif out.gif", "--threads"},
    };
    for (const auto& c : cases) {
        Result r = RunCli(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << " -> " << r.err;
        EXPECT_EQ(r.err.rfind("zent-export: ", 0), 0u) << r.err;
    }
    EXPECT_EQ(RunCli("--help").status, 0);
}

// A range whose end is before its start is corrected as the settings
// dialog corrects it (the end raised to the start) and said on stderr, with
// or without -q; the file is the one the corrected range writes.
TEST(Cli, AReversedFrameRangeIsRaisedToItsStartAndSaid) {
    const std::string in = MakeGif("reversed.gif");
    const std::string got = TempPath("reversed_out.gif"), want = TempPath("reversed_want.gif");
    for (const char* quiet : {"", "-q "}) {
        Result r = RunCli(std::string(quiet) + "-f --frames 3-2 " + Quote(in) + " " + Quote(got));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("zent-export: --frames 3-2: the end frame 2 is before the start frame, so it is "
                             "raised to it: frame 3 alone is saved\n"),
                  std::string::npos)
            << quiet << r.err;
    }
    Result r = RunCli("-q -f --frames 3-3 " + Quote(in) + " " + Quote(want));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "a range in order is not remarked on";
    EXPECT_EQ(ReadFileBytes(got), ReadFileBytes(want));
    int frames = 0;
    {
        int error = 0;
        GifFileType* g = DGifOpenFileName(got.c_str(), &error);
        ASSERT_NE(g, nullptr);
        ASSERT_EQ(DGifSlurp(g), GIF_OK);
        frames = g->ImageCount;
        DGifCloseFile(g, &error);
    }
    EXPECT_EQ(frames, 1);
}

// Without -t the extension says the kind (.gif, .bmp, .dib in any case);
// with -t any name is written as the kind it says.
TEST(Cli, TheOutputKindComesFromTypeOrAKnownExtension) {
    const std::string in = MakeGif("kind.gif", 8, 6, 1);
    struct Case {
        const char* args;
        const char* out;
        const char* magic;
    } cases[] = {{"", "k.DIB", "BM"}, {"", "k.Gif", "GIF89a"}, {"-t bmp ", "k.png", "BM"}, {"-t gif ", "k", "GIF89a"}};
    for (const auto& c : cases) {
        const std::string out = TempPath(c.out);
        Result r = RunCli(std::string(c.args) + Quote(in) + " " + Quote(out));
        EXPECT_EQ(r.status, 0) << c.args << c.out << ": " << r.err;
        EXPECT_EQ(ReadFileBytes(out).rfind(c.magic, 0), 0u) << c.out;
    }
}

// The version is written once, in the build; the command and the installed
// manual page both show it.
TEST(Cli, VersionComesFromTheBuild) {
    EXPECT_EQ(RunCli("--version").out, "zent-export " ZENT_VERSION "\n");
    const char* bin = std::getenv("ZENT_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    std::string page = ReadFileBytes(std::string(bin) + "/zent-export.1");
    EXPECT_EQ(page.rfind(".TH ZENT-EXPORT 1 ", 0), 0u) << page.substr(0, 80);
    EXPECT_NE(page.substr(0, page.find('\n')).find("\"Zent " ZENT_VERSION "\""), std::string::npos);
    EXPECT_EQ(page.find('@'), std::string::npos);
}

// The program answers --help, --version and usage errors without its export
// library (nor FFmpeg, which it does not link); for work it loads the library
// from beside itself or from ../lib/<multiarch>/zent, and says so when it is
// not there.
TEST(Cli, TheExportLibraryIsLoadedOnlyForWork) {
    namespace fs = std::filesystem;
    const fs::path built(ZENT_EXPORT_BIN);
    const fs::path root = fs::path(TempPath("installed"));
    fs::remove_all(root);
    fs::create_directories(root / "bin");
    fs::copy_file(built, root / "bin" / "zent-export");
    const std::string alone = (root / "bin" / "zent-export").string();
    EXPECT_EQ(RunCli("--version", alone).out, "zent-export " ZENT_VERSION "\n");
    Result help = RunCli("--help", alone);
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: zent-export"), std::string::npos);
    EXPECT_EQ(RunCli("--zoom abc in.gif out.gif", alone).status, 1);

    const std::string gif = MakeGif("loaded.gif");
    Result missing = RunCli("--info " + Quote(gif), alone);
    EXPECT_EQ(missing.status, 4);
    EXPECT_NE(missing.err.find("zent-export-core.so is missing"), std::string::npos) << missing.err;
    EXPECT_TRUE(missing.out.empty());

    // The install's layout: bin/zent-export and lib/<multiarch>/zent/zent-export-core.so.
    const fs::path libdir = root / ZENT_PRIVATE_LIBDIR;
    fs::create_directories(libdir);
    fs::copy_file(built.parent_path() / "zent-export-core.so", libdir / "zent-export-core.so");
    Result info = RunCli("--info " + Quote(gif), alone);
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("\"frames\": 4"), std::string::npos) << info.out;

    // A library that is not one: named with the loader's reason.
    fs::remove(libdir / "zent-export-core.so");
    WriteFileBytes((libdir / "zent-export-core.so").string(), "not a library");
    Result broken = RunCli("--info " + Quote(gif), alone);
    EXPECT_EQ(broken.status, 4);
    EXPECT_NE(broken.err.find("cannot load the export library"), std::string::npos) << broken.err;

    // Nothing of FFmpeg in what the program itself needs.
    Result needed = RunCli("-d " + Quote(built.string()), "readelf");
    ASSERT_EQ(needed.status, 0) << needed.err;
    EXPECT_NE(needed.out.find("libstdc++"), std::string::npos);
    EXPECT_EQ(needed.out.find("libav"), std::string::npos) << needed.out;
}

// FFmpeg's libraries are loaded by the documents that call them: none for
// a GIF, a bitmap or a Cinepak movie (our own decoder), libavcodec and libswscale (not
// libavformat, with its network and disc libraries) for a movie our own
// readers parse in another common codec, libavformat for the rest.
// ZENT_CINEPAK=libavcodec has Cinepak decoded by libavcodec again.
// The loader's own log (LD_DEBUG=files) names every library it loads.
TEST(Cli, FfmpegIsLoadedOnlyByTheDocumentsThatNeedIt) {
    const std::string gif = MakeGif("lazy.gif");
    struct Case {
        std::string args;
        bool codec, format;
        const char* env;  // before the program
    } cases[] = {
        {Quote(gif) + " " + Quote(TempPath("lazy_out.gif")), false, false, ""},
        {"-t bmp " + Quote(gif) + " " + Quote(TempPath("lazy_out.bmp")), false, false, ""},
        {"--info " + Quote(DataPath("bmp/bits8.bmp")), false, false, ""},
        {"--best " + Quote(DataPath("mov/cvid.mov")) + " " + Quote(TempPath("lazy_cvid.gif")), false, false, ""},
        {Quote(DataPath("avi/keyint15.avi")) + " " + Quote(TempPath("lazy_cvid_avi.gif")), false, false, ""},
        {"--frame 3 " + Quote(DataPath("real/cvid_pal8_table.mov")) + " " + Quote(TempPath("lazy_pal8.bmp")), false,
         false, ""},
        {"--best " + Quote(DataPath("mov/cvid.mov")) + " " + Quote(TempPath("lazy_cvid_av.gif")), true, false,
         "ZENT_CINEPAK=libavcodec "},
        {"--frame 3 " + Quote(DataPath("avi/mjpeg.avi")) + " " + Quote(TempPath("lazy_mjpeg.bmp")), true, false, ""},
        {"--frame 5 " + Quote(DataPath("avi/reorder/x264_bf3.avi")) + " " + Quote(TempPath("lazy_x264.bmp")), true,
         false, ""},
        {"--frames 1-2 " + Quote(DataPath("video/h264_bframes.mp4")) + " " + Quote(TempPath("lazy_h264.gif")), true,
         true, ""},
    };
    for (const Case& c : cases) {
        Result r = RunCli("-f " + c.args, std::string(c.env) + "LD_DEBUG=files " + ZENT_EXPORT_BIN);
        ASSERT_EQ(r.status, 0) << c.args << "\n" << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 2000));
        const auto loaded = [&r](const char* lib) {
            return r.err.find(std::string("file=") + lib) != std::string::npos;
        };
        EXPECT_EQ(loaded("libavutil.so"), c.codec) << c.args;
        EXPECT_EQ(loaded("libavcodec.so"), c.codec) << c.args;
        EXPECT_EQ(loaded("libswscale.so"), c.codec) << c.args;
        EXPECT_EQ(loaded("libavformat.so"), c.format) << c.args;
    }
}

// Our Cinepak decoder gives the exports libavcodec's gives, to the byte: the
// plain save, the quality mode, a bitmap of a frame reached by a jump, and a
// palettised movie's 8-bit bitmap.
TEST(Cli, CinepakExportsAreTheSameWithEitherDecoder) {
    const struct {
        const char* args;
        const char* input;
        const char* out;
    } cases[] = {
        {"", "cinepak/strips3_72x52.mov", "plain.gif"},
        {"--best", "mov/cvid.mov", "best.gif"},
        {"--best -j 3 --size 50x40", "cinepak/strips8_96x64.avi", "best_sized.gif"},
        {"--frame 7", "avi/keyint15.avi", "frame.bmp"},
        {"--frame 5", "real/cvid_pal8_table.mov", "pal8.bmp"},
    };
    for (const auto& c : cases) {
        std::string bytes[2];
        for (int own = 0; own < 2; ++own) {
            const std::string out = TempPath(std::to_string(own) + c.out);
            const std::string env = own ? "" : "ZENT_CINEPAK=libavcodec ";
            Result r = RunCli(std::string("-f ") + c.args + " " + Quote(DataPath(c.input)) + " " + Quote(out),
                              env + ZENT_EXPORT_BIN);
            ASSERT_EQ(r.status, 0) << c.input << ": " << r.err;
            bytes[own] = ReadFileBytes(out);
        }
        EXPECT_GT(bytes[1].size(), 100u) << c.input;
        EXPECT_TRUE(bytes[0] == bytes[1]) << c.args << " " << c.input;
    }
}

TEST(Cli, InputThatCannotBeOpenedGivesStatus2) {
    std::string junk = TempPath("junk.avi");
    WriteFileBytes(junk, "this is not a movie");
    Result r = RunCli(Quote(junk) + " " + Quote(TempPath("o.gif")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("junk.avi"), std::string::npos);
    EXPECT_EQ(RunCli(Quote(TempPath("missing.gif")) + " " + Quote(TempPath("o.gif"))).status, 2);
    // The GIF reader's own message for a 16-colour table.
    GifBuilder small;
    small.Header().Screen(8, 8, 3).GlobalTable(GrayTable(16)).Trailer();
    std::string p = TempPath("small.gif");
    small.Write(p);
    r = RunCli(Quote(p) + " " + Quote(TempPath("o.gif")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("zent-export: "), std::string::npos);
    EXPECT_FALSE(FileExists(TempPath("o.gif")));
}

TEST(Cli, ExistingOutputIsRefusedUnlessForcedAndTheInputNeverOverwritten) {
    std::string in = MakeGif("in.gif");
    std::string out = TempPath("out.gif");
    WriteFileBytes(out, "keep me");
    Result r = RunCli(Quote(in) + " " + Quote(out));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("--force"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(out), "keep me");
    EXPECT_EQ(RunCli("-f " + Quote(in) + " " + Quote(out)).status, 0);
    EXPECT_EQ(ReadFileBytes(out).substr(0, 6), "GIF89a");

    // The input itself, however it is spelled, even with --force.
    std::string before = ReadFileBytes(in);
    std::string link = TempPath("link.gif");
    ASSERT_EQ(::symlink(in.c_str(), link.c_str()), 0);
    for (const std::string& target : {in, link, TempDir() + "/./in.gif"}) {
        r = RunCli("--force " + Quote(in) + " " + Quote(target));
        EXPECT_EQ(r.status, 3) << target;
        EXPECT_NE(r.err.find("読み出しファイル名と書き込みファイル名が同じです。ファイル名を変更してください。"),
                  std::string::npos);
    }
    EXPECT_EQ(ReadFileBytes(in), before);
}

TEST(Cli, AppendOntoASmallerGifIsRefusedAndLeavesItUnchanged) {
    std::string small = MakeGif("small.gif", 20, 15, 1);
    std::string big = MakeGif("big.gif", 40, 30, 2);
    std::string before = ReadFileBytes(small);
    Result r = RunCli("--append " + Quote(big) + " " + Quote(small));
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("zent-export: 画面サイズが大き過ぎます。"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(small), before);

    // Appending the small one to the big one adds its frame.
    r = RunCli("--append --frames all " + Quote(small) + " " + Quote(big));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(ReadFileBytes(big).size(), ReadFileBytes(MakeGif("big2.gif", 40, 30, 2)).size());
}

// An output whose picture would pass the limit is refused, saying its size
// and the limit, before anything is made; every kind of output the same.
TEST(Cli, OutputsPastThePictureLimitAreRefusedWithTheLimit) {
    const std::string in = MakeGif("limit in.gif");
    const std::string target = MakeGif("limit target.gif");
    const std::string before = ReadFileBytes(target);
    struct Case {
        std::string args, says;
    } cases[] = {
        {"--size 20000x20000", "the 8-bit picture of 20000 x 20000 pixels would take 382 MiB"},
        {"--size 32768x8193", "the 8-bit picture of 32768 x 8193 pixels would take 257 MiB"},
        {"--best --size 9500x9500", "the 32-bit picture of 9500 x 9500 pixels would take 345 MiB"},
        {"-t bmp --size 9500x9500", "the 24-bit picture of 9500 x 9500 pixels would take 259 MiB"},
        {"-t bmp --glass --size 9500x9500", "the 24-bit picture of 9500 x 9500 pixels"},
        {"-t bmp256 --size 20000x20000", "the 8-bit picture of 20000 x 20000 pixels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = TempPath(c.args.find("-t bmp") == 0 ? "limit out.bmp" : "limit out.gif");
        std::remove(out.c_str());
        const Result r = RunCli("-q " + c.args + " " + Quote(in) + " " + Quote(out));
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("more than an output picture may have (at most 256 MiB a picture and 32768 pixels a side)"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(::access(out.c_str(), F_OK), 0);  // nothing made
    }
    // An append too: the file stays as it was.
    const Result r = RunCli("-q --append --size 20000x20000 " + Quote(in) + " " + Quote(target));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("20000 x 20000 pixels would take 382 MiB, more than an output picture may have"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadFileBytes(target), before);
}

// The largest frame a movie may have, an 8192 x 8192 Motion JPEG frame,
// exports to each output kind (its memory is measured by bench/hostile).
TEST(Cli, AnEightKSquareMotionJpegFrameExports) {
    const std::string in = TempPath("8192.avi");
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x808080:size=8192x8192 -frames:v 1 "
                             "-c:v mjpeg -q:v 31 " + Quote(in) + " </dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    const std::string bmp = TempPath("8192.bmp"), gif = TempPath("8192.gif");
    Result r = RunCli("-q -t bmp " + Quote(in) + " " + Quote(bmp));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string b = ReadFileBytes(bmp);
    ASSERT_EQ(b.size(), 54u + 8192u * 8192u * 3u);
    for (size_t at : {size_t(54), b.size() / 2, b.size() - 3})  // grey everywhere, within the JPEG's error
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(uint8_t(b[at + size_t(c)]), 128, 3) << at;
    r = RunCli("-q " + Quote(in) + " " + Quote(gif));
    ASSERT_EQ(r.status, 0) << r.err;
    int error = 0;
    GifFileType* g = DGifOpenFileName(gif.c_str(), &error);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(DGifSlurp(g), GIF_OK);
    EXPECT_EQ(g->SWidth, 8192);
    EXPECT_EQ(g->SHeight, 8192);
    EXPECT_EQ(g->ImageCount, 1);
    DGifCloseFile(g, &error);
}

// An AVI whose samples repeat, as capture tools duplicate frames: a repeated
// frame is not decoded or rendered again frame by frame, and the file is the
// one the workers write.
TEST(Cli, RepeatedSamplesSaveAsTheWorkersSaveThem) {
    CodecFixture fx;
    ASSERT_TRUE(LoadCodecFixture("mjpeg", fx));
    const int w = fx.format.hdr.biWidth, h = fx.format.hdr.biHeight;
    const std::vector<int> order = {0, 0, 1, 1, 1, 0};
    std::vector<std::string> frames;
    for (int i : order) frames.push_back(fx.frames[size_t(i)].data);
    const std::string in = TempPath("repeated.avi");
    ASSERT_TRUE(WriteAviFile(in, {VideoStream(BitmapInfo(w, h, 24, "MJPG"), frames, {}, "MJPG")}));
    std::string files[2];
    for (int k = 0; k < 2; ++k) {
        const std::string out = TempPath("repeated.gif");
        Result r = RunCli(std::string(k == 0 ? "-j 0" : "-j 3") + " -q -f " + Quote(in) + " " + Quote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        files[k] = ReadFileBytes(out);
    }
    EXPECT_EQ(files[0], files[1]);
    int error = 0;
    GifFileType* g = DGifOpenFileName(TempPath("repeated.gif").c_str(), &error);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(DGifSlurp(g), GIF_OK);
    ASSERT_EQ(g->ImageCount, int(order.size()));
    auto raster = [&](int i) {
        return std::string(reinterpret_cast<const char*>(g->SavedImages[i].RasterBits), size_t(w) * size_t(h));
    };
    for (size_t i = 1; i < order.size(); ++i)
        EXPECT_EQ(raster(int(i)) == raster(0), order[i] == order[0]) << "frame " << i;
    DGifCloseFile(g, &error);
}

TEST(Cli, DamagedGifIsKeptOnlyWithYes) {
    GifBuilder b = GifBuilder::Standard(16, 16);
    b.GraphicControl(10).Image(16, 16, PatternPixels(16, 16, 1));
    b.GraphicControl(10).Image(16, 16, PatternPixels(16, 16, 2)).Truncate(20);
    std::string in = TempPath("cut.gif");
    b.Write(in);
    Result no = RunCli(Quote(in) + " " + Quote(TempPath("no.gif")));
    EXPECT_EQ(no.status, 2);
    EXPECT_NE(no.err.find("zent-export: "), std::string::npos);
    EXPECT_FALSE(FileExists(TempPath("no.gif")));
    Result yes = RunCli("--yes " + Quote(in) + " " + Quote(TempPath("yes.gif")));
    EXPECT_EQ(yes.status, 0) << yes.err;
    EXPECT_TRUE(FileExists(TempPath("yes.gif")));
}

TEST(Cli, InfoDescribesEachDocumentType) {
    std::string gif = MakeGif("a.gif");
    Result r = RunCli("--info " + Quote(gif));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* field : {"\"type\": \"gif\"", "\"width\": 40", "\"height\": 30", "\"frames\": 4",
                              "\"interval_ms\": 50", "\"delay_ms\": 50", "\"screen_width\": 40",
                              "\"background_index\": 0", "\"gif_flags\": 0"})
        EXPECT_NE(r.out.find(field), std::string::npos) << field << " in " << r.out;

    std::string bmp = TempPath("a.bmp");
    ASSERT_TRUE(BmpBuilder(33, 7, 24).Write(bmp));
    r = RunCli("--info " + Quote(bmp));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* field : {"\"type\": \"bmp\"", "\"width\": 33", "\"height\": 7", "\"frames\": 1",
                              "\"bit_count\": 24", "\"codec\": \"none\""})
        EXPECT_NE(r.out.find(field), std::string::npos) << field << " in " << r.out;
}

// Real movies: frame count and interval as ffprobe reports them for the
// committed fixtures ("ffprobe -count_packets -show_entries
// stream=nb_read_packets,r_frame_rate": 15/1,12; 12/1,8; 10/1,5).
TEST(Cli, InfoOfRealMoviesAgreesWithFfprobe) {
    struct Case {
        const char* file;
        const char* codec;
        int frames, intervalMs;
    } cases[] = {{"mov/cvid.mov", "cvid", 12, 1000 / 15},
                 {"mov/mjpeg_faststart.mov", "MJPG", 8, 1000 / 12},
                 {"avi/cinepak.avi", "cvid", 5, 1000 / 10}};
    for (const auto& c : cases) {
        Result r = RunCli("--info " + Quote(DataPath(c.file)));
        ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
        EXPECT_NE(r.out.find("\"frames\": " + std::to_string(c.frames) + ","), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\"interval_ms\": " + std::to_string(c.intervalMs) + ","), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("\"codec\": \"") + c.codec + "\""), std::string::npos) << r.out;
    }
}

namespace {

// The program's save, driven through its view component: the settings
// dialog answered like the options "--zoom 150 --palette optimal=4 --offset
// 10,0,-20 --transparent 3 --frames 2-3 --delay 120 --no-loop --glass".
class ScriptedSaveUi : public ISaveUi {
public:
    explicit ScriptedSaveUi(std::string path) : m_path(std::move(path)) {}
    SavePathAnswer AskSavePath(const std::string&, const std::string&, const std::string&) override {
        return {true, m_path, 1};
    }
    std::optional<int> AskOverwrite() override { return 0; }
    std::unique_ptr<ISaveProgress> CreateProgress() override { return nullptr; }

private:
    std::string m_path;
};

std::string SaveLikeTheProgram(const std::string& in, const std::string& out) {
    auto doc = CreateDocument(DocTypeForPath(in));
    EXPECT_TRUE(doc->OnOpenDocument(in));
    CHeadlessWindow wnd;
    CViewCore view(*doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    view.ZoomTo(150);
    auto previous = SetSettingsDialogService([](SettingsDialogData& data) {
        CPalettePageModel page;
        page.CopyIn(data);
        page.Start(128, 128);
        page.OnOptimalParam(4);
        page.OnOptimal();
        page.OnOffsetScroll(kChannelRed, id::SB_THUMBTRACK, 10);
        page.OnOffsetScroll(kChannelBlue, id::SB_THUMBTRACK, -20);
        page.OnTransparentChosen(true, 3);
        page.CopyOut(data);
        data.m_nFrameRange = 2;
        data.m_nStartFrame = 1;
        data.m_nEndFrame = 4;
        data.m_nDelay = 120;
        data.m_bNoLoop = 1;
        return true;
    });
    EditExportSettings(*doc, &wnd.GetCanvas(), wnd.GetClientRect());
    SetSettingsDialogService(std::move(previous));
    view.OnGlass();
    ScriptedSaveUi ui(out);
    EXPECT_EQ(OnSaveImage(view, ui), SaveResult::Started);
    while (SaveLoopRunning(view)) view.OnTimer(id::ID_TIMER_GIFSAVE);
    view.DestroySaveLoop();
    return ReadFileBytes(out);
}

}  // namespace

TEST(Cli, WritesTheSameBytesAsTheProgram) {
    for (const std::string& in : {MakeGif("anim.gif"), DataPath("mov/cvid.mov")}) {
        std::string program = SaveLikeTheProgram(in, TempPath("program.gif"));
        ASSERT_FALSE(program.empty());
        // Whatever the thread count: the frame-by-frame loop, one, several, the default.
        for (const char* threads : {"-j 0 ", "-j 1 ", "--threads 3 ", ""}) {
            std::string cli = TempPath("cli.gif");
            Result r = RunCli(std::string(threads) +
                              "-q --zoom 150 --palette optimal=4 --offset 10,0,-20 --transparent 3 --frames 1-4 "
                              "--delay 120 --no-loop --glass " + Quote(in) + " " + Quote(cli));
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadFileBytes(cli), program) << in << " " << threads;
            std::remove(cli.c_str());
        }
    }
}

TEST(Cli, BitmapKindsAndOutputThatCannotBeWritten) {
    std::string in = MakeGif("in.gif");
    Result r = RunCli("--frame 3 " + Quote(in) + " " + Quote(TempPath("f3.bmp")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(TempPath("f3.bmp")).size(), 14u + 40 + 120u * 30);  // 40 px x 3 bytes = 120
    r = RunCli("-t bmp256 " + Quote(in) + " " + Quote(TempPath("p.bmp")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(TempPath("p.bmp")).size(), 14u + 40 + 1024 + 40u * 30);
    r = RunCli("--frame 9 " + Quote(in) + " " + Quote(TempPath("f9.bmp")));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("4 frames"), std::string::npos);
    r = RunCli(Quote(in) + " " + Quote(TempDir() + "/no/such/dir/o.gif"));
    EXPECT_EQ(r.status, 3);
}

// --frame on a Cinepak movie (key frames 0 and 6): frame 10 is decoded from
// key frame 6 on, so the bitmap is exactly ffmpeg's picture of that frame.
TEST(Cli, FrameIsShownTheWayPlaybackShowsIt) {
    const std::string ref = ReadFileBytes(DataPath("mov/cvid.bgr24"));
    ASSERT_EQ(ref.size(), size_t(12) * 64 * 48 * 3);
    for (int frame : {1, 7, 10, 12}) {
        SCOPED_TRACE(frame);
        const std::string out = TempPath("frame.bmp");
        Result r = RunCli("-f --frame " + std::to_string(frame) + " " + Quote(DataPath("mov/cvid.mov")) + " " + Quote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string bmp = ReadFileBytes(out);
        ASSERT_EQ(bmp.size(), 54u + 64 * 48 * 3);
        int worst = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64 * 3; ++x) {
                const uint8_t got = uint8_t(bmp[54 + size_t(47 - y) * 192 + x]);  // bottom-up rows
                const uint8_t want = uint8_t(ref[(size_t(frame - 1) * 48 + y) * 192 + x]);
                worst = std::max(worst, std::abs(int(got) - int(want)));
            }
        EXPECT_EQ(worst, 0);
    }
}

// --track picks the stream before the view is fitted, so the export has that
// stream's own size.
TEST(Cli, TrackPicksTheStreamAndItsSize) {
    const std::string in = DataPath("avi/three_streams.avi");
    Result r = RunCli("--info --track 2 " + Quote(in));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"current_track\": 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"width\": 32"), std::string::npos) << r.out;
    r = RunCli("--track 3 " + Quote(in) + " " + Quote(TempPath("t3.bmp")));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(TempPath("t3.bmp")).size(), 54u + 48 * 3 * 32);
    r = RunCli("--track 4 " + Quote(in) + " " + Quote(TempPath("t4.bmp")));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no video track 4"), std::string::npos);
}

// The quality options on a real movie: --best is the four options at once
// at the default quality,
// combines with effects, zoom and a range, and the file reads back whole.
TEST(Cli, QualityOptionsWriteReadableGifs) {
    const std::string in = DataPath("mov/cvid.mov");
    const std::string best = TempPath("best.gif"), four = TempPath("four.gif");
    Result a = RunCli("-q --best --zoom 50 --glass --frames 2-5 " + Quote(in) + " " + Quote(best));
    ASSERT_EQ(a.status, 0) << a.err;
    Result b = RunCli("-q --palette clip --dither --optimize --smooth --quality 85 --zoom 50 --glass --frames 2-5 " +
                      Quote(in) + " " + Quote(four));
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(ReadFileBytes(best), ReadFileBytes(four));
    // The ordered stage shared with band threads writes the same bytes.
    const std::string alone = TempPath("alone.gif"), banded = TempPath("banded.gif");
    ASSERT_EQ(RunCli("-q --best -j 4 " + Quote(in) + " " + Quote(alone)).status, 0);
    Result c = RunCli("-q --best -j 4 " + Quote(in) + " " + Quote(banded),
                      std::string("ZENT_QUALITY_BAND_THREADS=3 ") + ZENT_EXPORT_BIN);
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(ReadFileBytes(banded), ReadFileBytes(alone));
    int err = 0;
    GifFileType* g = DGifOpenFileName(best.c_str(), &err);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(DGifSlurp(g), GIF_OK);
    EXPECT_EQ(g->ImageCount, 4);
    DGifCloseFile(g, &err);
}

// --info writes valid UTF-8: a name's undecodable bytes become U+FFFD in
// "file", and "file_escaped" gives the exact name with them as \xHH.
TEST(Cli, InfoOfANameThatIsNotUtf8IsValidJson) {
    const std::string path = MakeGif("caf\xe9 \xe6\x97\xa5.gif");
    const Result r = RunCli("--info " + Quote(path));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string dir = path.substr(0, path.find_last_of('/') + 1);
    EXPECT_NE(r.out.find("\"file\": \"" + dir + "caf\xef\xbf\xbd \xe6\x97\xa5.gif\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"file_escaped\": \"" + dir + "caf\\\\xe9 \xe6\x97\xa5.gif\""), std::string::npos) << r.out;
    const Result plain = RunCli("--info " + Quote(MakeGif("plain.gif")));
    EXPECT_EQ(plain.out.find("file_escaped"), std::string::npos) << plain.out;
}
