// Frame loads: the Cinepak key-frame search with the callers' seek flags,
// the draw flags, the frame-size check and track switches.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "movie_fixture.h"
#include "support/testdata.h"

namespace zent::test {
namespace {

// Checks which frame a load ends on, and what it leaves in the format, the frame buffer and the
// draw flags. A load reads m_nCurFrame and the two seek fields, which the caller sets first, and
// may write the frame and the direction back. In the Cinepak movies frame n is normally 40 + n
// bytes long and holds n in byte 4, so size and content both tell which sample was loaded.
// MovieKeyFrames opens one movie for its search tests; the later tests build their own, some with
// damaged samples or tables.
class MovieKeyFrames : public MovieTest {
protected:
    // 15 fake Cinepak frames, key frames at 0 and 10 only.
    void SetUp() override {
        // Installs the prompt responder before the open, so that a message from the open is
        // recorded too.
        MovieTest::SetUp();
        ASSERT_TRUE(m_doc.OnOpenDocument(WriteMov("k.mov", CinepakMovie(15, {0, 10}))));
    }
    // Loads `frame` as a caller sets it up; returns the frame shown.
    int Load(int frame, int keySeek, int backward) {
        m_doc.m_nCurFrame = frame;
        m_doc.m_bKeyFrameSeek = keySeek;
        m_doc.m_bSeekBackward = backward;
        EXPECT_TRUE(m_doc.LoadCurrentFrame());
        // Compared with m_nCurFrame and not with the argument, because a search may have moved the
        // frame.
        EXPECT_EQ(m_doc.m_hFormat->hdr.biSizeImage, 40u + uint32_t(m_doc.m_nCurFrame));
        EXPECT_EQ(m_doc.m_hFrameBits[4], m_doc.m_nCurFrame);
        return m_doc.m_nCurFrame;
    }
    CZentDoc m_doc;
};

TEST_F(MovieKeyFrames, NextFrameSearchesForward) {
    EXPECT_EQ(Load(3, 1, 0), 10);
    EXPECT_EQ(m_doc.m_dwDrawFlags, 0u);
    EXPECT_EQ(m_doc.m_bSeekBackward, 0);
}

TEST_F(MovieKeyFrames, PreviousFrameSearchesBackward) {
    EXPECT_EQ(Load(8, 1, 1), 0);
    EXPECT_EQ(m_doc.m_dwDrawFlags, 0u);
}

TEST_F(MovieKeyFrames, AForwardSearchPastTheLastKeyFrameTurnsBack) {
    // Frames 13 and 14 are delta frames, so the search turns round and goes back past 12 to 10.
    // The direction field keeps the turn.
    EXPECT_EQ(Load(12, 1, 0), 10);
    EXPECT_EQ(m_doc.m_dwDrawFlags, 0u);
    EXPECT_EQ(m_doc.m_bSeekBackward, 1);
}

TEST_F(MovieKeyFrames, PlaybackLoadsDeltaFramesInPlace) {
    EXPECT_EQ(m_doc.m_dwDrawFlags, 0u);  // frame 0 at the open
    for (int f = 4; f <= 12; ++f) {
        EXPECT_EQ(Load(f, 0, 0), f);
        // Frame 10 is the one key frame between 4 and 12.
        EXPECT_EQ(m_doc.m_dwDrawFlags, f == 10 ? 0u : DDF_NOTKEYFRAME) << f;
    }
}

TEST_F(MovieKeyFrames, AKeyFrameNeedsNoSearch) {
    EXPECT_EQ(Load(10, 1, 1), 10);
    EXPECT_EQ(Load(0, 1, 0), 0);
}

TEST_F(MovieTest, ABackwardSearchWithoutKeyFramesEndsAtFrameZero) {
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", CinepakMovie(6, {}))));
    // Without any key frame even frame 0 is a delta frame, and the open accepts it with the flag
    // set.
    EXPECT_EQ(doc.m_dwDrawFlags, DDF_NOTKEYFRAME);  // frame 0 opened as it is
    // Both directions end alike: the forward search from 4 finds nothing in frame 5, turns back
    // and stops at 0.
    for (int backward : {1, 0}) {
        doc.m_nCurFrame = 4;
        doc.m_bKeyFrameSeek = 1;
        doc.m_bSeekBackward = backward;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        EXPECT_EQ(doc.m_nCurFrame, 0);
        EXPECT_EQ(doc.m_bSeekBackward, 1);
        EXPECT_EQ(doc.m_dwDrawFlags, DDF_NOTKEYFRAME);
        EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 40u);
    }
}

TEST_F(MovieTest, ACinepakLengthUnlikeItsSampleSizeIsReported) {
    MovSpec spec = CinepakMovie(4, {0, 2});
    // The sample keeps its 42 bytes but states a length of 41.
    spec.tracks[0].samples[2] = CinepakFrame(true, 42, 2, 41);
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    // Puts a good delta frame in place first; the refused load of frame 2 must leave its size,
    // bytes and draw flag as they are.
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    ASSERT_EQ(doc.m_dwDrawFlags, DDF_NOTKEYFRAME);
    doc.m_nCurFrame = 2;
    EXPECT_FALSE(doc.LoadCurrentFrame());
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, "フレームのサイズが異なります");
    EXPECT_EQ(m_shown[0].icon, PromptIcon::None);
    EXPECT_EQ(m_shown[0].buttons, PromptButtons::Ok);
    // Frame 1 is still there to draw again.
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 41u);
    EXPECT_EQ(doc.m_hFrameBits[4], 1);
    EXPECT_EQ(doc.m_dwDrawFlags, DDF_NOTKEYFRAME);
}

TEST_F(MovieTest, ABadFrameZeroFailsTheOpenAfterItsMessage) {
    MovSpec spec = CinepakMovie(3, {0});
    spec.tracks[0].samples[0] = CinepakFrame(true, 40, 0, 400);
    CZentDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, "フレームのサイズが異なります");
}

TEST_F(MovieTest, OtherCodecsNeverMoveTheFrameAndAreAlwaysKeyFrames) {
    MovSpec spec;
    spec.tracks = {CodedTrack("jpeg", 6)};
    // Sample bytes that would look like Cinepak delta frames.
    for (auto& s : spec.tracks[0].samples) s[0] = 1;
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    for (int backward : {0, 1})
        for (int f = 0; f < 6; ++f) {
            doc.m_nCurFrame = f;
            doc.m_bKeyFrameSeek = 1;
            // The direction must come back unchanged, whereas a Cinepak search can turn it.
            doc.m_bSeekBackward = backward;
            ASSERT_TRUE(doc.LoadCurrentFrame());
            EXPECT_EQ(doc.m_nCurFrame, f);
            EXPECT_EQ(doc.m_bSeekBackward, backward);
            EXPECT_EQ(doc.m_dwDrawFlags, 0u);
            EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 30u + uint32_t(f));
        }
}

TEST_F(MovieTest, LoadsOutsideTheFramesAreRefused) {
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", CinepakMovie(4))));
    // The frame before the first, the one just past the last, and a huge index: 1 << 30 times four
    // is 2^32, which wraps to 0 in 32-bit arithmetic.
    for (int f : {-1, 4, 1 << 30}) {
        doc.m_nCurFrame = f;
        EXPECT_FALSE(doc.LoadCurrentFrame());
    }
    CZentDoc never_opened;
    EXPECT_FALSE(never_opened.LoadCurrentFrame());
}

TEST_F(MovieTest, ALargerSampleOnAnotherTrackGrowsTheFrameBuffer) {
    MovSpec spec;
    spec.tracks = {CinepakTrack(3, {0}), CinepakTrack(2, {0})};
    spec.tracks[1].samples[0] = CinepakFrame(true, 5000, 0x66);
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    // The largest sample of the first track is frame 2, with 40 + 2 bytes.
    EXPECT_EQ(doc.m_hFrameBits.size(), 42u);
    doc.NextTrack();
    ASSERT_EQ(doc.m_nCurTrack, 1);
    EXPECT_EQ(doc.m_nMaxSampleSize, 5000u);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 5000u);
    EXPECT_GE(doc.m_hFrameBits.size(), 5000u);
    // The last byte of the sample shows that it was loaded to its end.
    EXPECT_EQ(doc.m_hFrameBits[4999], 0x66);
    doc.PrevTrack();
    EXPECT_EQ(doc.m_nMaxSampleSize, 5000u);  // it only grows
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 40u);
}

TEST_F(MovieTest, ATrackWhoseTablesFailIsRefusedAndTheDocumentStays) {
    const std::vector<std::function<void(MovTrack&)>> damage = {
        [](MovTrack& t) { t.noStsz = true; },
        [](MovTrack& t) { t.samples.clear(); },
        [](MovTrack& t) { t.stcoCount = 1000; },
    };
    for (const auto& d : damage) {
        MovSpec spec;
        // The frame counts 3, 5 and 2 differ, so m_nFrameCount tells which track is in use.
        spec.tracks = {CinepakTrack(3, {0}), CinepakTrack(5, {0}), CinepakTrack(2, {0})};
        d(spec.tracks[1]);
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
        ASSERT_EQ(doc.m_nLastTrack, 2);
        // A frame other than 0, so that a refused switch that reset the position would be noticed.
        doc.m_nCurFrame = 2;
        ASSERT_TRUE(doc.LoadCurrentFrame());
        doc.NextTrack();
        // The switch stays on track 0 and does not skip ahead to the good track 2.
        EXPECT_EQ(doc.m_nCurTrack, 0);
        EXPECT_EQ(doc.m_nFrameCount, 3);
        EXPECT_EQ(doc.m_nCurFrame, 2);
        // Loading another frame shows that the sample tables of track 0 still work, not just the
        // picture already in the buffer.
        doc.m_nCurFrame = 1;
        EXPECT_TRUE(doc.LoadCurrentFrame());
        EXPECT_EQ(doc.m_hFrameBits[4], 1);
    }
}

}  // namespace
}  // namespace zent::test
