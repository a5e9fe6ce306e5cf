// Movies read through libavformat (tests/data/video, made with ffmpeg by
// make_fixtures.sh): every frame, in playback order and by jumps, is the
// picture ffmpeg decodes as frame N, the frame count is ffprobe's, and the
// frames on the way to a jump are decoded without being converted.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "docs/doctypes.h"
#include "docs/videodoc.h"
#include "platform/prompt.h"
#include "support/ffmpeg_reference.h"
#include "support/testdata.h"

namespace zent {
namespace {

using test::DataPath;

struct Movie {
    const char* file;
    int track = 0;  // 0-based video stream
};

// How a case reads in the test list and in a failure.
void PrintTo(const Movie& m, std::ostream* os) { *os << m.file << ", video stream " << m.track; }

// The document's picture of frame n, as DrawDib hands it to every view and export.
std::string PictureOf(CDocumentBase& doc, int n) {
    if (!doc.LoadFrame(n, SeekMode::Exact)) return {};
    doc.DecodeFrame();
    FormatBlock fmt;
    const uint8_t* bits = doc.GetSourceFrame(fmt);
    return test::PictureAsBgr24(fmt, bits);
}

std::unique_ptr<CDocumentBase> OpenVideo(const std::string& path, int track) {
    auto doc = CreateDocument(DocTypeForFile(path));
    if (doc->Type() != DocType::Video || !doc->OnOpenDocument(path)) return nullptr;
    for (int i = 0; i < track; ++i) doc->NextTrack();
    return doc->m_nCurTrack == track ? std::move(doc) : nullptr;
}

class VideoFrames : public ::testing::TestWithParam<Movie> {};

TEST_P(VideoFrames, EveryFrameIsFfmpegsFrameN) {
    const Movie& m = GetParam();
    const std::string path = DataPath(std::string("video/") + m.file);
    test::FfmpegFrames ref;
    ASSERT_TRUE(test::DecodeWithFfmpeg(path, m.track, ref));
    const int count = test::FfprobeFrameCount(path, m.track);
    ASSERT_GT(count, 1);

    auto doc = OpenVideo(path, m.track);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_nFrameCount, count);
    ASSERT_EQ(size_t(doc->m_nFrameCount), ref.frames.size());
    EXPECT_EQ(doc->m_hFormat->hdr.biWidth, ref.width);
    EXPECT_EQ(doc->FrameHeight(), ref.height);

    // In playback order, then backwards (each one a seek), then by jumps.
    for (int n = 0; n < count; ++n) EXPECT_TRUE(PictureOf(*doc, n) == ref.frames[size_t(n)]) << "frame " << n;
    for (int n = count - 1; n >= 0; --n)
        EXPECT_TRUE(PictureOf(*doc, n) == ref.frames[size_t(n)]) << "back to frame " << n;
    for (int n : {count - 1, 1, count / 2, 0, count - 2})
        EXPECT_TRUE(PictureOf(*doc, n) == ref.frames[size_t(n)]) << "jump to frame " << n;
}

INSTANTIATE_TEST_SUITE_P(
    Movies, VideoFrames,
    ::testing::Values(Movie{"h264_bframes.mp4"}, Movie{"h264_fragmented.mp4"}, Movie{"h264_editlist.mp4"},
                      Movie{"h264_rotated90.mp4"}, Movie{"hevc_10bit.mkv"}, Movie{"vp9.webm"}, Movie{"av1.mkv"},
                      Movie{"vfr.mkv"}, Movie{"mpegts.ts"}, Movie{"prores.mov"}, Movie{"h264.mov"},
                      Movie{"two_streams.mkv", 0}, Movie{"two_streams.mkv", 1}, Movie{"h264_cutoff.mp4"}),
    [](const auto& info) {
        std::string s = info.param.file;
        for (char& c : s)
            if (c == '.') c = '_';
        return s + "_track" + std::to_string(info.param.track);
    });

TEST(VideoDoc, AJumpDecodesTheFramesOnTheWayWithoutConvertingThem) {
    auto doc = OpenVideo(DataPath("video/h264_bframes.mp4"), 0);
    ASSERT_TRUE(doc);
    const auto& source = static_cast<CVideoDoc&>(*doc).Source();
    const uint64_t converted = source.PicturesConverted(), sent = source.PacketsDecoded();
    // Frame 15 lies two frames after the key frame at 8 (key frames every 8).
    ASSERT_TRUE(doc->LoadFrame(15, SeekMode::Exact));
    EXPECT_EQ(source.PicturesConverted(), converted + 1);
    EXPECT_GE(source.PacketsDecoded() - sent, 8u);
    // The seek starts at the key frame, not at the start of the stream.
    ASSERT_TRUE(doc->LoadFrame(0, SeekMode::Exact));
    const uint64_t fromStart = source.PacketsDecoded();
    ASSERT_TRUE(doc->LoadFrame(17, SeekMode::Exact));
    EXPECT_LT(source.PacketsDecoded() - fromStart, 17u);
}

TEST(VideoDoc, TracksAreTheVideoStreamsAndTheIntervalTheAverageFrameDuration) {
    auto doc = OpenVideo(DataPath("video/two_streams.mkv"), 0);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_nFirstTrack, 0);
    EXPECT_EQ(doc->m_nLastTrack, 1);
    EXPECT_EQ(doc->m_nPlayInterval, 40);  // 25 frames a second
    EXPECT_EQ(doc->m_hFormat->hdr.biWidth, 64);
    doc->NextTrack();
    EXPECT_EQ(doc->m_nCurTrack, 1);
    EXPECT_EQ(doc->m_nPlayInterval, 100);  // 10 frames a second
    EXPECT_EQ(doc->m_hFormat->hdr.biWidth, 32);
    EXPECT_EQ(doc->m_nFrameCount, 12);
    doc->NextTrack();  // no third track
    EXPECT_EQ(doc->m_nCurTrack, 1);
    doc->PrevTrack();
    EXPECT_EQ(doc->m_nCurTrack, 0);
    EXPECT_EQ(doc->m_nFrameCount, 20);
}

TEST(VideoDoc, RotationTurnsThePictureUpright) {
    auto doc = OpenVideo(DataPath("video/h264_rotated90.mp4"), 0);
    ASSERT_TRUE(doc);
    EXPECT_EQ(static_cast<CVideoDoc&>(*doc).Source().Rotation(), 270);  // the display matrix turns it back
    EXPECT_EQ(doc->m_hFormat->hdr.biWidth, 48);
    EXPECT_EQ(doc->FrameHeight(), 64);
}

// The four readers keep what they open; a file they would refuse for its
// container or codec is a libavformat movie; what nobody reads keeps its
// reader (and that reader's message).
TEST(VideoDoc, TheFourReadersHaveTheirTurnFirst) {
    const std::string mp4 = DataPath("video/h264_bframes.mp4");
    const std::string namedAvi = test::TempPath("really-an-mp4.avi");
    ASSERT_TRUE(test::WriteFileBytes(namedAvi, test::ReadFileBytes(mp4)));
    const std::string junk = test::TempPath("junk.mp4");
    ASSERT_TRUE(test::WriteFileBytes(junk, std::string(4096, 'x')));
    const struct {
        std::string path;
        DocType type;
    } cases[] = {
        {DataPath("mov/cvid.mov"), DocType::Movie},
        {DataPath("video/h264.mov"), DocType::Video},
        {DataPath("video/prores.mov"), DocType::Video},
        {mp4, DocType::Video},
        {DataPath("video/mpegts.ts"), DocType::Video},
        {namedAvi, DocType::Video},
        {DataPath("avi/cinepak.avi"), DocType::Avi},
        {DataPath("gif/im_anim.gif"), DocType::Gif},
        {junk, DocType::Movie},
        {test::TempPath("missing.webm"), DocType::Movie},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DocTypeForFile(c.path), c.type);
    }
}

TEST(VideoDoc, DamagedPacketsShowTheLastGoodPicture) {
    // The middle of an MPEG-TS recording overwritten: its first frames are
    // whole, the rest decode as far as they can.
    std::string bytes = test::ReadFileBytes(DataPath("video/mpegts.ts"));
    ASSERT_GT(bytes.size(), 4000u);
    std::fill(bytes.begin() + long(bytes.size() * 2 / 5), bytes.begin() + long(bytes.size() * 3 / 5), '\x5a');
    const std::string path = test::TempPath("damaged.ts");
    ASSERT_TRUE(test::WriteFileBytes(path, bytes));
    test::FfmpegFrames whole;
    ASSERT_TRUE(test::DecodeWithFfmpeg(DataPath("video/mpegts.ts"), 0, whole));
    CVideoDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    ASSERT_GT(doc.m_nFrameCount, 2);
    EXPECT_TRUE(PictureOf(doc, 0) == whole.frames[0]);
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < doc.m_nFrameCount; ++i) {
            const int n = pass == 0 ? i : doc.m_nFrameCount - 1 - i;
            EXPECT_EQ(PictureOf(doc, n).size(), size_t(64 * 48 * 3)) << n;
        }
    }
}

}  // namespace
}  // namespace zent
