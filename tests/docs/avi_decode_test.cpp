// Real AVI files played through DrawDib the way the views do (every frame in
// order with the document's draw flags), compared with the pictures ffmpeg
// decoded from the same files (tests/data/avi/*.bgr24).
#include <algorithm>
#include <cstdlib>

#include "avi_fixture.h"
#include "support/codec_fixtures.h"
#include "support/reference.h"
#include "platform/drawdib.h"
#include "platform/stretch.h"

namespace zent::test {
namespace {

struct DecodeCase {
    const char* file;
    int maxDiff;      // largest difference of one colour component
    double meanDiff;  // mean difference over all components
};
// Named by its file in test listings (ctest -R finds it by that name).
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.file; }

// Decompresses the loaded frame as a view does and compares it with frame
// `f` of the reference decode.
void ExpectDecodesTo(CAviDoc& doc, const std::string& ref, int f, int maxDiff, double meanDiff) {
    const int w = doc.m_hFormat->hdr.biWidth, h = std::abs(doc.m_hFormat->hdr.biHeight);
    ASSERT_TRUE(DrawDibDraw(doc.m_hDrawDib, nullptr, 0, 0, w, h, doc.m_hFormat.get(), doc.m_hFrameBits.data(), 0, 0,
                            -1, -1, doc.m_dwDrawFlags | DDF_DONTDRAW, doc.m_nLoadSerial))
        << f;
    FormatBlock out;
    const uint8_t* bits = DrawDibGetBuffer(doc.m_hDrawDib, &out);
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(out.hdr.biWidth, w);
    ASSERT_EQ(std::abs(out.hdr.biHeight), h);
    const PictureDifference d = CompareWithBgr24(out, bits, ref, w, h, size_t(f));
    ASSERT_TRUE(d.sizeMatches) << "frame " << f;
    EXPECT_LE(d.max, maxDiff) << "frame " << f;
    EXPECT_LE(d.mean, meanDiff) << "frame " << f;
}

class AviDecode : public AviDocTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(AviDecode, PlaybackMatchesFfmpegsDecoding) {
    const DecodeCase& c = GetParam();
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real(std::string(c.file) + ".avi")));
    const int w = doc.m_hFormat->hdr.biWidth, h = std::abs(doc.m_hFormat->hdr.biHeight);
    const std::string ref = ReadFileBytes(Real(std::string(c.file) + ".bgr24"));
    ASSERT_EQ(ref.size(), size_t(doc.m_nFrameCount) * size_t(w) * size_t(h) * 3);
    EXPECT_EQ(doc.FrameHeight(), h);
    for (int f = 0; f < doc.m_nFrameCount; ++f) {
        doc.m_nCurFrame = f;
        doc.m_bKeyFrameSeek = doc.m_bSeekBackward = 0;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        ASSERT_EQ(doc.m_nCurFrame, f);
        ExpectDecodesTo(doc, ref, f, c.maxDiff, c.meanDiff);
    }
}

INSTANTIATE_TEST_SUITE_P(RealFiles, AviDecode,
                         ::testing::Values(DecodeCase{"cinepak", 0, 0}, DecodeCase{"msvideo1", 0, 0},
                                           DecodeCase{"raw8", 0, 0}, DecodeCase{"keyint15", 0, 0},
                                           DecodeCase{"mjpeg", 0, 0}),
                         [](const auto& info) { return std::string(info.param.file); });

// Further codecs libavcodec offers for AVI FourCCs (32 x 24, 4 frames, made
// by ffmpeg's encoders): FMP4, XVID, MP43, WMV2, HFYU, FFV1, ZMBV, MPNG, I420,
// ULY0, H264, mpg2, FSV1, SVQ1, CLJR, and ProRes's QuickTime code apch.
INSTANTIATE_TEST_SUITE_P(
    Codecs, AviDecode,
    ::testing::Values(DecodeCase{"codecs/mpeg4", 0, 0}, DecodeCase{"codecs/libxvid", 0, 0},
                      DecodeCase{"codecs/msmpeg4", 0, 0}, DecodeCase{"codecs/wmv2", 0, 0},
                      DecodeCase{"codecs/huffyuv", 0, 0}, DecodeCase{"codecs/ffv1", 0, 0},
                      DecodeCase{"codecs/zmbv", 0, 0}, DecodeCase{"codecs/png", 0, 0},
                      DecodeCase{"codecs/rawvideo", 0, 0}, DecodeCase{"codecs/utvideo", 0, 0},
                      DecodeCase{"codecs/libx264", 0, 0}, DecodeCase{"codecs/mpeg2video", 0, 0},
                      DecodeCase{"codecs/flashsv", 0, 0}, DecodeCase{"codecs/svq1", 0, 0},
                      DecodeCase{"codecs/cljr", 0, 0}, DecodeCase{"codecs/prores", 0, 0}),
    [](const auto& info) { return std::string(info.param.file).substr(7); });

// Uncompressed frames as ffmpeg writes them: top-down (negative height) at
// every depth. The document reports the real height; the picture is upright.
INSTANTIATE_TEST_SUITE_P(TopDown, AviDecode,
                         ::testing::Values(DecodeCase{"raw/pal8", 0, 0}, DecodeCase{"raw/bgr24", 0, 0},
                                           DecodeCase{"raw/rgb555", 0, 0}, DecodeCase{"raw/bgra", 0, 0}),
                         [](const auto& info) { return std::string(info.param.file).substr(4); });

// Decoders with a reordering delay (B-frames): frame N is ffmpeg's N-th
// picture whatever was shown before it.
INSTANTIATE_TEST_SUITE_P(Reordering, AviDecode,
                         ::testing::Values(DecodeCase{"reorder/xvid_bf2", 0, 0}, DecodeCase{"reorder/x264_bf3", 0, 0},
                                           DecodeCase{"reorder/mpeg2_bf2", 0, 0},
                                           DecodeCase{"reorder/divx_packed", 0, 0},
                                           DecodeCase{"reorder/xvid_bf2_g4", 0, 0},
                                           DecodeCase{"reorder/x264_bf3_g5", 0, 0},
                                           DecodeCase{"reorder/mpeg2_bf2_g12", 0, 0},
                                           DecodeCase{"reorder/mpeg4_g4", 0, 0}),
                         [](const auto& info) { return std::string(info.param.file).substr(8); });

class AviReorderOrder : public AviDocTest, public ::testing::WithParamInterface<const char*> {};

// Every order a user reaches frames in: a jump to the last frame, stepping
// back through the whole file, and jumps in both directions across key frames.
TEST_P(AviReorderOrder, EveryFrameInAnyOrderIsFfmpegsPicture) {
    CAviDoc doc;
    const std::string name = std::string("reorder/") + GetParam();
    ASSERT_TRUE(doc.OnOpenDocument(Real(name + ".avi")));
    const std::string ref = ReadFileBytes(Real(name + ".bgr24"));
    const int n = doc.m_nFrameCount;
    std::vector<int> order;
    for (int f = n - 1; f >= 0; --f) order.push_back(f);
    for (int f : {3, 17, 5, 0, 19, 8, 9, 1, 12, 11, 13, 2}) order.push_back(f % n);
    for (int f : order) {
        doc.m_nCurFrame = f;
        doc.m_bKeyFrameSeek = doc.m_bSeekBackward = 0;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        ExpectDecodesTo(doc, ref, f, 0, 0);
    }
}

// Dropped frames (samples of no bytes) in a reordering stream keep their
// frame numbers: each shows the picture before it, and the frames after them
// are ffmpeg's pictures of the stream without them, in any order reached.
TEST_P(AviReorderOrder, EmptySamplesKeepTheirFrameNumbers) {
    const std::string name = std::string("reorder/") + GetParam();
    CodecFixture fx;
    ASSERT_TRUE(LoadAviFixture("avi/" + name + ".avi", "avi/" + name + ".bgr24", fx));
    std::vector<std::string> frames;
    std::vector<bool> keys;
    for (const CodecFrame& f : fx.frames) {
        frames.push_back(f.data);
        keys.push_back(f.key);
    }
    // Sample k of the new file is sample source[k] of the old one (-1: empty).
    std::vector<int> source;
    for (int i = 0; i < int(frames.size()); ++i) source.push_back(i);
    for (int at : {9, 5, 5}) source.insert(source.begin() + at, -1);
    std::vector<std::string> built;
    std::vector<bool> builtKeys;
    for (int k : source) {
        built.push_back(k < 0 ? std::string() : frames[size_t(k)]);
        builtKeys.push_back(k >= 0 && keys[size_t(k)]);
    }
    const std::string format(reinterpret_cast<const char*>(&fx.format.hdr), fx.format.hdr.biSize);
    const std::string path = TempPath(std::string(GetParam()) + "_empty.avi");
    ASSERT_TRUE(WriteAviFile(path, {VideoStream(format, built, builtKeys, "XVID")}));
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    const int n = doc.m_nFrameCount;
    ASSERT_EQ(n, int(source.size()));
    std::vector<int> order;
    for (int f = 0; f < n; ++f) order.push_back(f);
    for (int f : {n - 1, 6, 5, 11, 10, 0, 9, 3, 14, 13}) order.push_back(f % n);
    for (int f : order) {
        doc.m_nCurFrame = f;
        doc.m_bKeyFrameSeek = doc.m_bSeekBackward = 0;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        int shown = f;
        while (source[size_t(shown)] < 0) --shown;
        ExpectDecodesTo(doc, fx.reference, source[size_t(shown)], 0, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Reordering, AviReorderOrder, ::testing::Values("xvid_bf2", "x264_bf3", "mpeg2_bf2", "divx_packed", "xvid_bf2_g4",
                                                            "x264_bf3_g5", "mpeg2_bf2_g12", "mpeg4_g4"));

// Two B-frame streams of the same codec and size: switching tracks starts the
// decoding afresh on the other stream's samples, both ways.
TEST_F(AviDocTest, TrackSwitchBetweenReorderingStreamsShowsEachStreamsFrames) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("reorder/two_streams.avi")));
    ASSERT_EQ(doc.m_nLastTrack, 1);
    const std::string ref[2] = {ReadFileBytes(Real("reorder/two_streams.1.bgr24")),
                                ReadFileBytes(Real("reorder/two_streams.2.bgr24"))};
    for (int track : {0, 1, 0, 1}) {
        if (track > doc.m_nCurTrack) doc.NextTrack();
        if (track < doc.m_nCurTrack) doc.PrevTrack();
        ASSERT_EQ(doc.m_nCurTrack, track);
        for (int f : {3, 7, 2, 1, 0}) {  // ends on frame 0, the frame a switch shows
            doc.m_nCurFrame = f;
            doc.m_bKeyFrameSeek = doc.m_bSeekBackward = 0;
            ASSERT_TRUE(doc.LoadCurrentFrame());
            ExpectDecodesTo(doc, ref[track], f, 0, 0);
        }
    }
}

// The navigation commands land on key frames, which decode whole whatever
// was decoded before them.
TEST_F(AviDocTest, KeyFrameSeeksShowThePictureOfTheFrameLandedOn) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("keyint15.avi")));
    const std::string ref = ReadFileBytes(Real("keyint15.bgr24"));
    const struct {
        int from, backward, lands;
    } seeks[] = {{3, 0, 15}, {31, 0, 30}, {20, 1, 15}, {14, 1, 0}};
    for (const auto& s : seeks) {
        doc.m_nCurFrame = s.from;
        doc.m_bKeyFrameSeek = 1;
        doc.m_bSeekBackward = s.backward;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        ASSERT_EQ(doc.m_nCurFrame, s.lands);
        ExpectDecodesTo(doc, ref, s.lands, 0, 0);
    }
}

}  // namespace
}  // namespace zent::test

namespace zent::test {
namespace {

// An 8-bit RLE stream (BI_RLE8; its frames must not be as long as an
// uncompressed frame, which the decoder would take as one) keeps the colour table of its "strf" and
// decodes to those colours.
TEST_F(AviDocTest, Rle8StreamDrawsWithItsOwnColourTable) {
    std::vector<uint32_t> colors(256, 0x000000);
    colors[5] = 0xFF0000;  // red
    colors[7] = 0x0000FF;  // blue
    const std::string rle8(std::string("\x08\x05\x00\x00\x08\x07\x00\x01", 8));  // bottom row red, top row blue
    const std::string format = BitmapInfo(8, 2, 8, std::string("\1\0\0\0", 4), colors);
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Write("rle8.avi", BuildAvi({VideoStream(format, {rle8, rle8}, {}, "mrle")}))));
    EXPECT_EQ(doc.m_hFormat->hdr.biCompression, 1u);
    EXPECT_EQ(doc.m_hFormat->colors[5], (RGBQUAD{0, 0, 255, 0}));
    EXPECT_EQ(doc.m_hFormat->colors[7], (RGBQUAD{255, 0, 0, 0}));
    ASSERT_TRUE(DrawDibDraw(doc.m_hDrawDib, nullptr, 0, 0, 8, 2, doc.m_hFormat.get(), doc.m_hFrameBits.data(), 0, 0,
                            -1, -1, doc.m_dwDrawFlags | DDF_DONTDRAW, doc.m_nLoadSerial));
    FormatBlock out;
    const uint8_t* bits = DrawDibGetBuffer(doc.m_hDrawDib, &out);
    ASSERT_NE(bits, nullptr);
    const RGBQUAD top = SourcePixel(out, bits, 0, 0), bottom = SourcePixel(out, bits, 7, 1);
    EXPECT_EQ(top.rgbBlue, 255);
    EXPECT_EQ(top.rgbRed, 0);
    EXPECT_EQ(bottom.rgbRed, 255);
    EXPECT_EQ(bottom.rgbBlue, 0);
}

}  // namespace
}  // namespace zent::test
