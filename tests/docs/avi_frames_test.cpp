// Frame loads of AVI documents: the key-frame search with the callers' seek
// flags, stream switches, dropped and unreadable frames.
#include <unistd.h>

#include <cstring>

#include "avi_fixture.h"
#include "docs/palettes.h"

namespace zent::test {
namespace {

void Load(CAviDoc& doc, int frame, int keySeek, int backward) {
    doc.m_nCurFrame = frame;
    doc.m_bKeyFrameSeek = keySeek;
    doc.m_bSeekBackward = backward;
    ASSERT_TRUE(doc.LoadCurrentFrame());
}

TEST_F(AviDocTest, KeyFrameSearchOfTheNavigationCommands) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("keyint15.avi")));  // key frames 0, 15, 30 of 40
    const struct {
        const char* what;
        int from, keySeek, backward, lands;
    } cases[] = {
        {"next frame from 3", 3, 1, 0, 15},
        {"previous frame from 20", 20, 1, 1, 15},
        {"next frame from 31: no later key frame", 31, 1, 0, 30},
        {"previous frame from 14", 14, 1, 1, 0},
        {"backward from a key frame stays", 15, 1, 1, 15},
        {"last frame", 39, 1, 0, 30},
        {"first frame", 0, 1, 0, 0},
        {"scroll line right takes the delta frame", 7, 0, 0, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Load(doc, c.from, c.keySeek, c.backward);
        EXPECT_EQ(doc.m_nCurFrame, c.lands);
        EXPECT_EQ(doc.m_dwDrawFlags, c.lands % 15 == 0 ? 0u : DDF_NOTKEYFRAME);
        EXPECT_EQ(doc.m_bSeekBackward, c.backward);  // never changed by the load
        // The frame in the buffer is the one landed on: Cinepak's flag byte
        // and its own length.
        ASSERT_GE(doc.m_hFormat->hdr.biSizeImage, 4u);
        EXPECT_EQ(doc.m_hFrameBits[0] == 0, c.lands % 15 == 0);
        uint32_t len = uint32_t(doc.m_hFrameBits[1]) << 16 | uint32_t(doc.m_hFrameBits[2]) << 8 | doc.m_hFrameBits[3];
        EXPECT_EQ(len, doc.m_hFormat->hdr.biSizeImage);
    }
}

TEST_F(AviDocTest, PlaybackFromFrame3LoadsDeltaFramesUpToTheNextKeyFrame) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("keyint15.avi")));
    Load(doc, 3, 0, 0);
    for (int f = 4; f <= 15; ++f) {
        Load(doc, f, 0, 0);
        EXPECT_EQ(doc.m_nCurFrame, f);
        EXPECT_EQ(doc.m_dwDrawFlags, f == 15 ? 0u : DDF_NOTKEYFRAME) << f;
    }
}

TEST_F(AviDocTest, KeyFramesOfAStreamWithoutAnyLaterOrEarlierKey) {
    // Key frames only at 2: a forward search from 3 finds none and goes back;
    // a backward search from 1 finds none behind and goes forward.
    CAviDoc doc;
    std::vector<bool> keys = {false, false, true, false, false};
    ASSERT_TRUE(doc.OnOpenDocument(Write("k.avi", BuildAvi({FakeStream(8, 8, 5, 10, keys)}))));
    Load(doc, 3, 1, 0);
    EXPECT_EQ(doc.m_nCurFrame, 2);
    Load(doc, 1, 1, 1);
    EXPECT_EQ(doc.m_nCurFrame, 2);
    EXPECT_EQ(doc.m_hFrameBits[0], 2);
    EXPECT_EQ(doc.m_dwDrawFlags, 0u);
}

TEST_F(AviDocTest, NextAndPreviousTrackRebuildTheStream) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("three_streams.avi")));
    const struct {
        bool next;
        int track, width, frames, interval;
    } steps[] = {
        {true, 1, 32, 6, 66}, {true, 2, 48, 6, 33}, {true, 2, 48, 6, 33},  // at the end: stream read again
        {false, 1, 32, 6, 66}, {false, 0, 64, 4, 100}, {false, 0, 64, 4, 100},
    };
    uint32_t largest = doc.m_nMaxSampleSize;
    for (const auto& s : steps) {
        doc.m_nCurFrame = 3;
        if (s.next) doc.NextTrack();
        else doc.PrevTrack();
        SCOPED_TRACE(s.track);
        EXPECT_EQ(doc.m_nCurTrack, s.track);
        EXPECT_EQ(doc.m_hFormat->hdr.biWidth, s.width);
        EXPECT_EQ(doc.m_nFrameCount, s.frames);
        EXPECT_EQ(doc.m_nPlayInterval, s.interval);
        EXPECT_EQ(doc.m_nDelay, s.interval);
        EXPECT_EQ(doc.m_nCurFrame, 0);
        EXPECT_GT(doc.m_hFormat->hdr.biSizeImage, 0u);
        // The buffer only grows.
        EXPECT_GE(doc.m_nMaxSampleSize, largest);
        largest = doc.m_nMaxSampleSize;
        EXPECT_EQ(doc.m_hFrameBits.size(), largest);
    }
}

// The frame buffer is the largest sample the index lists, whatever the
// headers suggest; a stream switch reuses it, and a smaller stream keeps it.
TEST_F(AviDocTest, SmallerStreamKeepsTheLargerBufferOfTheLargestSample) {
    AviStreamSpec big = FakeStream(8, 8, 3), small = FakeStream(4, 4, 3);
    big.suggestedBufferSize = 0x0FFFFFFF;
    small.suggestedBufferSize = 100;
    CAviDoc doc;
    const std::string path = Write("two.avi", BuildAvi({big, small}));
    ASSERT_TRUE(doc.OnOpenDocument(path));
    uint32_t largest = 0;
    for (int k = 0; k < 3; ++k) {
        doc.m_nCurFrame = k;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        largest = std::max(largest, doc.m_hFormat->hdr.biSizeImage);
    }
    EXPECT_EQ(doc.m_nMaxSampleSize, largest);
    EXPECT_EQ(doc.m_hFrameBits.size(), largest);
    const uint8_t* buffer = doc.m_hFrameBits.data();
    doc.NextTrack();
    EXPECT_EQ(doc.m_nCurTrack, 1);
    EXPECT_EQ(doc.m_nMaxSampleSize, largest);
    EXPECT_EQ(doc.m_hFrameBits.size(), largest);
    EXPECT_EQ(doc.m_hFrameBits.data(), buffer);
    EXPECT_EQ(doc.m_hFormat->hdr.biWidth, 4);
    doc.PrevTrack();
    EXPECT_EQ(doc.m_hFrameBits.data(), buffer);
}

TEST_F(AviDocTest, SwitchToAStreamThatCannotBeShownReturnsToThePreviousOne) {
    AviStreamSpec bad = FakeStream(4, 4, 3);
    bad.format = BitmapInfo(4, 4, 8, "", std::vector<uint32_t>(300, 0));
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Write("bad2.avi", BuildAvi({FakeStream(8, 8, 5), bad}))));
    EXPECT_EQ(doc.m_nLastTrack, 1);
    Load(doc, 3, 1, 0);
    doc.NextTrack();
    EXPECT_EQ(doc.m_nCurTrack, 0);
    EXPECT_EQ(doc.m_nCurFrame, 3);
    EXPECT_EQ(doc.m_hFormat->hdr.biWidth, 8);
    EXPECT_EQ(doc.m_hFrameBits[0], 3);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 11u);
    EXPECT_EQ(doc.m_nFrameCount, 5);
    EXPECT_EQ(doc.m_bKeyFrameSeek, 1);  // the caller's flags are kept
    EXPECT_TRUE(doc.LoadCurrentFrame());
}

TEST_F(AviDocTest, PaletteAfterASwitchFollowsThePaletteKind) {
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Real("three_streams.avi")));
    Palette custom;
    for (int i = 0; i < 256; ++i) custom[size_t(i)] = RGBQUAD{uint8_t(i), uint8_t(255 - i), 7, 0};
    // An optimal palette has no fixed colours: the one in force stays.
    doc.SetPaletteKind(kPaletteOptimal);
    doc.m_aPalette = custom;
    doc.NextTrack();
    EXPECT_EQ(doc.m_aPalette, custom);
    EXPECT_EQ(std::memcmp(doc.m_hExportFormat->colors, custom.data(), 1024), 0);
    doc.SetPaletteKind(kPaletteBlackWhite);
    doc.NextTrack();
    EXPECT_EQ(doc.m_aPalette[200], (RGBQUAD{200, 200, 200, 0}));
}

TEST_F(AviDocTest, DroppedFramesRepeatThePreviousPicture) {
    // Compressed: the empty frame is handed on with size 0 (DrawDib keeps
    // its picture); uncompressed: the previous bytes stay.
    std::vector<std::string> frames = {"key0xxxx", "", "two_xxxx"};
    AviStreamSpec mjpg = VideoStream(BitmapInfo(2, 1, 24, "MJPG"), frames, {}, "MJPG");
    std::vector<std::string> raw = {std::string("\1\2\3\4\5\6\0\0", 8), "", std::string("\7\7\7\7\7\7\0\0", 8)};
    AviStreamSpec rgb = VideoStream(BitmapInfo(2, 1, 24, ""), raw, {}, "DIB ");
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Write("drop.avi", BuildAvi({mjpg, rgb}))));
    Load(doc, 1, 0, 0);
    EXPECT_EQ(doc.m_nCurFrame, 1);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 0u);
    EXPECT_EQ(doc.m_dwDrawFlags, DDF_NOTKEYFRAME);
    Load(doc, 2, 0, 0);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 8u);
    EXPECT_EQ(doc.m_hFrameBits[0], 't');

    doc.NextTrack();
    ASSERT_EQ(doc.m_hFormat->hdr.biCompression, BI_RGB);
    Load(doc, 1, 0, 0);
    EXPECT_EQ(doc.m_nCurFrame, 1);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 8u);
    EXPECT_EQ(doc.m_hFrameBits[0], 1);
    EXPECT_EQ(doc.m_dwDrawFlags, 0u);
}

TEST_F(AviDocTest, FileCutShortWhileOpenNeverLeavesASizeBeyondTheBuffer) {
    std::string path = Write("cut.avi", BuildAvi({FakeStream(8, 8, 20)}));
    CAviDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    ASSERT_EQ(::truncate(path.c_str(), 400), 0);
    auto load = [&](int f) {
        doc.m_nCurFrame = f;
        doc.m_bKeyFrameSeek = doc.m_bSeekBackward = 0;
        return doc.LoadCurrentFrame();
    };
    for (int f = 19; f >= 0; --f) {
        load(f);
        EXPECT_LE(doc.m_hFormat->hdr.biSizeImage, doc.m_hFrameBits.size()) << f;
    }
    // A frame that is no longer in the file fails to load, and leaves no size.
    EXPECT_FALSE(load(19));
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 0u);
}

}  // namespace
}  // namespace zent::test
