// Opening AVI documents: the record after the open, streams, timing and the
// files that must not open (silently).
#include <cstring>

#include "avi_fixture.h"
#include "docs/palettes.h"

namespace zent::test {
namespace {

// One row of expected results. The height keeps the sign of the stream's header, so the -48 of
// raw8.avi is a top-down picture. Tracks count from 0, which makes the expected stream count
// lastTrack + 1.
struct OpenCase {
    const char* file;
    int width, height;
    int frames, interval, lastTrack;
};

TEST_F(AviDocTest, RealFilesOpenOnTheirFirstVideoStream) {
    const OpenCase cases[] = {
        {"cinepak.avi", 64, 48, 5, 100, 0},   {"mjpeg.avi", 64, 48, 5, 100, 0},
        {"msvideo1.avi", 64, 48, 5, 100, 0},  {"raw8.avi", 64, -48, 5, 100, 0},
        {"keyint15.avi", 32, 24, 40, 66, 0},  {"audio_first.avi", 64, 48, 5, 100, 0},
        {"three_streams.avi", 64, 48, 4, 100, 2},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.file);
        CAviDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Real(c.file)));
        EXPECT_EQ(doc.m_nFrameCount, c.frames);
        EXPECT_EQ(doc.m_nPlayInterval, c.interval);
        EXPECT_EQ(doc.m_nDelay, c.interval);
        EXPECT_EQ(doc.m_nFirstTrack, 0);
        EXPECT_EQ(doc.m_nCurTrack, 0);
        EXPECT_EQ(doc.m_nLastTrack, c.lastTrack);
        EXPECT_EQ(doc.m_nStreamCount, c.lastTrack + 1);
        ASSERT_TRUE(doc.m_hFormat);
        EXPECT_EQ(doc.m_hFormat->hdr.biWidth, c.width);
        EXPECT_EQ(doc.m_hFormat->hdr.biHeight, c.height);
        EXPECT_EQ(doc.m_nCurFrame, 0);
        EXPECT_EQ(doc.m_dwDrawFlags, 0u);
        // Frame 0 is in the buffer and its size in the header.
        EXPECT_GT(doc.m_hFormat->hdr.biSizeImage, 0u);
        // The frame size in the header is what a reader of the buffer goes by, so it may never
        // exceed the bytes held. The buffer itself is sized by the largest sample, not by frame 0.
        EXPECT_LE(doc.m_hFormat->hdr.biSizeImage, doc.m_hFrameBits.size());
        EXPECT_EQ(doc.m_hFrameBits.size(), doc.m_nMaxSampleSize);
        ASSERT_TRUE(doc.m_hViewFormat && doc.m_hExportFormat);
        Palette standard;
        FillStandardPalette(standard.data());
        EXPECT_EQ(doc.m_aPalette, standard);
        EXPECT_NE(doc.m_hDrawDib, nullptr);
        // The count is one above the start on every pass only if the document of the pass before
        // gave up its own AVIFileInit when it went out of scope.
        EXPECT_EQ(AVIFileInitCount(), m_initBefore + 1);
    }
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(AviDocTest, PalettedStreamKeepsItsColourTableInTheFormatBlock) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("raw8.avi")));
    std::string file = ReadFileBytes(Real("raw8.avi"));
    size_t strf = file.find("strf");
    ASSERT_NE(strf, std::string::npos);
    // Behind "strf" come 4 bytes of chunk length and the 40-byte bitmap header, so the colour
    // table starts at strf + 8 + 40. It is 256 entries of 4 bytes, 1024 in all.
    EXPECT_EQ(std::memcmp(doc.m_hFormat->colors, file.data() + strf + 8 + 40, 1024), 0);
    EXPECT_EQ(doc.m_hFormat->hdr.biBitCount, 8);
}

// Each case breaks one thing in a file that would otherwise open. The format limit of 1064 bytes
// is a 40-byte header plus 256 colours of 4 bytes; 257 colours give 40 + 1028 = 1068, one entry
// too many.
TEST_F(AviDocTest, FilesWithoutAShowableVideoStreamDoNotOpenAndSayNothing) {
    AviStreamSpec audio = FakeStream(8, 8, 3);
    audio.type = "auds";
    audio.chunkType = "wb";
    AviStreamSpec huge = FakeStream(8, 8, 3);
    huge.format = BitmapInfo(8, 8, 8, "", std::vector<uint32_t>(257, 0x00FF00));  // 1068 bytes
    AviStreamSpec tiny = FakeStream(8, 8, 3);
    tiny.format = "abc";
    AviStreamSpec empty = FakeStream(8, 8, 0);
    AviStreamSpec wide = FakeStream(40000, 8, 2), flat = FakeStream(8, 0, 2), tall = FakeStream(8, -16777240, 2);
    std::string good = BuildAvi({FakeStream(8, 8, 3)});
    std::string wave = good;
    // Bytes 8 to 11 of a RIFF file hold the form type, after "RIFF" and the length. Only these
    // change, so the file is refused for its type while its chunks stay intact.
    std::memcpy(&wave[8], "WAVE", 4);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "this is not an AVI file at all"},
        {"wave", wave},
        {"header only", good.substr(0, 12)},
        {"audio only", BuildAvi({audio})},
        {"format over 1064 bytes", BuildAvi({huge})},
        {"format under a header", BuildAvi({tiny})},
        {"no frames", BuildAvi({empty})},
        {"width beyond the limit", BuildAvi({wide})},
        {"height 0", BuildAvi({flat})},
        {"top-down height beyond the limit", BuildAvi({tall})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAviDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(Write("bad.avi", c.bytes)));
        // The state is checked after an explicit close, so a close that follows a failed open must
        // work too, and must not take back an AVIFileInit a second time.
        doc.OnCloseDocument();
        EXPECT_EQ(doc.m_pAviFile, nullptr);
        EXPECT_EQ(doc.m_nStreamCount, 0);
        EXPECT_FALSE(doc.m_hFormat);
        EXPECT_TRUE(doc.m_hFrameBits.empty());
        EXPECT_EQ(AVIOpenHandleCount(), 0);
        EXPECT_EQ(AVIFileInitCount(), m_initBefore);
    }
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(AviDocTest, MissingFileGetsOnlyTheBaseOpenMessageAndNoServiceCall) {
    CAviDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument(TempPath("missing.avi")));
    // One message is expected here, unlike the damaged files above, which exist and fail without a
    // word.
    EXPECT_EQ(m_shown.size(), 1u);
    doc.OnCloseDocument();
    EXPECT_EQ(AVIFileInitCount(), m_initBefore);
}

// The interval is 1000 * scale / rate in whole milliseconds, rounded down: 1/15 gives 66.6, so 66.
// A rate of 0 gives 100 whatever the scale. 5000000 * 1000 needs more than 32 bits before the
// division by 25000000 yields 200, and 1/2000 would round to 0 but is raised to 1.
TEST_F(AviDocTest, IntervalFromScaleAndRate) {
    const struct {
        uint32_t scale, rate;
        int want;
    } cases[] = {{1, 10, 100}, {1, 15, 66}, {1, 30, 33}, {1001, 30000, 33}, {1, 0, 100}, {5, 0, 100},
                 // Products beyond 32 bits, and rates too fast for a timer (1 ms at least).
                 {5000000, 25000000, 200}, {4000000000u, 1000000000u, 4000}, {1, 2000, 1}, {1, 4000000000u, 1}};
    for (const auto& c : cases) {
        AviStreamSpec s = FakeStream(8, 8, 2);
        s.scale = c.scale;
        s.rate = c.rate;
        CAviDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Write("rate.avi", BuildAvi({s}))));
        EXPECT_EQ(doc.m_nPlayInterval, c.want) << c.scale << "/" << c.rate;
        EXPECT_EQ(doc.m_nDelay, c.want);
    }
}

TEST_F(AviDocTest, SuggestedBufferSizeTooSmallIsCorrectedFromTheIndex) {
    AviStreamSpec s = FakeStream(8, 8, 6);
    s.suggestedBufferSize = 4;  // frames are 8..13 bytes
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Write("small.avi", BuildAvi({s}))));
    // Frame i has 8 + i bytes, so the last of the six has 13. With a buffer of the suggested 4
    // bytes no frame would fit.
    EXPECT_EQ(doc.m_nMaxSampleSize, 13u);
    doc.m_nCurFrame = 5;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 13u);
    EXPECT_EQ(doc.m_hFrameBits[0], 5);
}

TEST_F(AviDocTest, CloseIsSafeTwiceAndAfterAFailedOpen) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("mjpeg.avi")));
    EXPECT_EQ(AVIOpenHandleCount(), 2);  // the file and its one video stream
    doc.OnCloseDocument();
    // The second close finds nothing left to release. If it released again, the init count below
    // would fall under its starting value.
    doc.OnCloseDocument();
    EXPECT_EQ(AVIOpenHandleCount(), 0);
    EXPECT_EQ(AVIFileInitCount(), m_initBefore);
    CAviDoc again;
    // Four bytes are too short even for a RIFF header. This document is never closed by hand; the
    // fixture's TearDown checks that its destructor leaves no handle and no open count.
    EXPECT_FALSE(again.OnOpenDocument(Write("x.avi", "RIFF")));
}

}  // namespace
}  // namespace zent::test

namespace zent::test {
namespace {

// The document on a file with only an OpenDML index (over "AVIX" forms) and
// on one without any index.
TEST_F(AviDocTest, OpenDmlOnlyAndUnindexedFiles) {
    std::vector<bool> keys(30);
    // Key frames are 0, 10 and 20. A forward key search from 3 therefore lands on 10 when the
    // index carries the flags, and stays on 3 when every frame counts as a key.
    for (size_t i = 0; i < keys.size(); i += 10) keys[i] = true;
    const struct {
        const char* name;
        AviBuildOptions opt;
        int landsFrom3;
    } cases[] = {
        {"OpenDML only", {AviIndex::OpenDml, false, 12}, 10},
        {"no index", {AviIndex::None, true, 0}, 3},  // every frame a key frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CAviDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Write("i.avi", BuildAvi({FakeStream(8, 8, 30, 10, keys)}, c.opt))));
        EXPECT_EQ(doc.m_nFrameCount, 30);
        doc.m_nCurFrame = 3;
        doc.m_bKeyFrameSeek = 1;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        EXPECT_EQ(doc.m_nCurFrame, c.landsFrom3);
        // The first byte of each frame is its own number, which proves that the data loaded
        // belongs to the frame landed on.
        EXPECT_EQ(doc.m_hFrameBits[0], c.landsFrom3);
        doc.m_nCurFrame = 29;
        // Frame 29 is no key frame and has none after it, so the search must be off or the load
        // would move away from it.
        doc.m_bKeyFrameSeek = 0;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        EXPECT_EQ(doc.m_hFrameBits[0], 29);  // in the last "AVIX" form
        EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 8u + 29);
    }
}

}  // namespace
}  // namespace zent::test
