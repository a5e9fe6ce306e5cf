// Playback, navigation, tracks, effect toggles and the command-update rules.
#include <gtest/gtest.h>

#include "res/resource.h"
#include "views/headless.h"
#include "testview.h"
#include "views/memdoc.h"

namespace zent {
namespace {

using namespace id;
using test::AddFrames;
using test::MemBmpDoc;
using test::MemGifDoc;
using test::MemMovieDoc;

using View = test::TestView;

// Frame i is filled with palette index i. The frames must be added before Open, because
// ReadDocument takes the format and the frame count from tracks[0] and fails when it is empty. An
// interval of 0 is not written to the document, which then keeps its own play interval.
void OpenGif(MemGifDoc& doc, int frames, int interval = 0) {
    doc.screenWidth = doc.screenHeight = 4;
    doc.interval = interval;
    AddFrames(doc, frames, 4, 4, 8, [](int i, int, int) { return uint32_t(i); });
    ASSERT_TRUE(doc.Open());
}

TEST(Playback, TenFramesWithRepeatOffStopOnTheLast) {
    MemGifDoc doc;
    OpenGif(doc, 10, 70);
    View v(doc);
    EXPECT_EQ(v.core.FramePaneText(), "ﾌﾚｰﾑ 1");
    ASSERT_TRUE(v.core.OnCommand(ID_PLAY));
    EXPECT_EQ(v.core.m_bPlaying, 1);
    EXPECT_EQ(v.wnd.TimerInterval(ID_TIMER_PLAY), 70);
    EXPECT_EQ(doc.m_nCurFrame, 0);  // play itself shows nothing new
    // The test calls OnTimer itself, so each call is one tick and no real time passes. Ticks 1 to
    // 9 show frames 1 to 9, and the scroll position must follow each of them.
    for (int n = 1; n <= 9; ++n) {
        v.core.OnTimer(ID_TIMER_PLAY);
        EXPECT_EQ(doc.m_nCurFrame, n);
        EXPECT_EQ(v.wnd.GetScrollPos(), n);
    }
    EXPECT_EQ(v.core.FramePaneText(), "ﾌﾚｰﾑ 10");
    // The count is taken after the ninth tick, so the comparison below covers the tenth alone:
    // with no next frame and repeat off it ends playback and removes the timer without a load.
    const int loads = doc.loads;
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(v.core.m_bPlaying, 0);
    EXPECT_FALSE(v.wnd.HasTimer(ID_TIMER_PLAY));
    EXPECT_EQ(doc.m_nCurFrame, 9);
    EXPECT_EQ(doc.loads, loads);  // the last frame stays as it is
    EXPECT_TRUE(v.Ui(ID_PLAY).enabled);
    EXPECT_FALSE(v.Ui(ID_STOP).enabled);
}

TEST(Playback, RepeatStartsAgainAtTheFirstFrame) {
    MemGifDoc doc;
    // No interval is given here, so the 100 expected below is the document's own default and not a
    // value from the "file".
    OpenGif(doc, 10);
    View v(doc);
    EXPECT_FALSE(v.Ui(ID_REPEAT).checked);
    ASSERT_TRUE(v.core.OnCommand(ID_REPEAT));
    EXPECT_TRUE(v.Ui(ID_REPEAT).checked);
    EXPECT_TRUE(v.Ui(ID_REPEAT).enabled);
    v.core.OnPlay();
    EXPECT_EQ(v.wnd.TimerInterval(ID_TIMER_PLAY), 100);  // the default interval
    // Nine ticks go from frame 0 to frame 9. The tenth would stop playback with repeat off, but
    // here it wraps to 0 and leaves the timer mode on.
    for (int i = 0; i < 9; ++i) v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(doc.m_nCurFrame, 9);
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(doc.m_nCurFrame, 0);
    EXPECT_EQ(v.core.m_bPlaying, 1);
    EXPECT_EQ(v.core.FramePaneText(), "ﾌﾚｰﾑ 1");
    // The command is a toggle: the first call set m_bRepeat, this second one clears it.
    v.core.OnRepeat();
    EXPECT_EQ(v.core.m_bRepeat, 0);
}

TEST(Playback, PlayOnTheLastFrameStopsAtTheFirstTick) {
    MemGifDoc doc;
    OpenGif(doc, 10);
    View v(doc);
    // Play does not rewind. Started on frame 9 of 0 to 9, it has no next frame, so the very first
    // tick ends it without loading anything.
    v.core.OnLastFrame();
    v.core.OnPlay();
    const int loads = doc.loads;
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(v.core.m_bPlaying, 0);
    EXPECT_EQ(doc.m_nCurFrame, 9);
    EXPECT_EQ(doc.loads, loads);
}

TEST(Playback, CommandsWhilePlayingAndFirstOrLastStop) {
    MemGifDoc doc;
    OpenGif(doc, 10);
    View v(doc);
    // These four are enabled only while the view stands still. The same list is checked again
    // after OnPlay and must then be grey, and Stop goes the other way.
    for (int cmd : {ID_PLAY, ID_NEXT_FRAME, ID_PREV_FRAME, ID_SAVE_IMAGE}) EXPECT_TRUE(v.Ui(cmd).enabled) << cmd;
    EXPECT_FALSE(v.Ui(ID_STOP).enabled);
    v.core.OnPlay();
    for (int cmd : {ID_PLAY, ID_NEXT_FRAME, ID_PREV_FRAME, ID_SAVE_IMAGE}) EXPECT_FALSE(v.Ui(cmd).enabled) << cmd;
    // First and last frame stay enabled during playback because they end it themselves, as the
    // steps below show. The effects and the settings command do not depend on playback at all.
    for (int cmd : {ID_STOP, ID_FIRST_FRAME, ID_LAST_FRAME, ID_GLASS, ID_INVERT, ID_SAVE_SETTINGS})
        EXPECT_TRUE(v.Ui(cmd).enabled) << cmd;

    // Two ticks bring the view to frame 2, so that the last-frame command is a real jump, from 2
    // to 9, made in the middle of playback.
    v.core.OnTimer(ID_TIMER_PLAY);
    v.core.OnTimer(ID_TIMER_PLAY);
    ASSERT_TRUE(v.core.OnCommand(ID_LAST_FRAME));
    EXPECT_EQ(doc.m_nCurFrame, 9);
    EXPECT_EQ(v.core.m_bPlaying, 0);
    EXPECT_FALSE(v.wnd.HasTimer(ID_TIMER_PLAY));

    // Playback is started on frame 9 and no tick follows, so it is the first-frame command that
    // clears m_bPlaying and not the end of the document.
    v.core.OnPlay();
    ASSERT_TRUE(v.core.OnCommand(ID_FIRST_FRAME));
    EXPECT_EQ(doc.m_nCurFrame, 0);
    EXPECT_EQ(v.core.m_bPlaying, 0);

    v.core.OnPlay();
    ASSERT_TRUE(v.core.OnCommand(ID_STOP));
    EXPECT_EQ(v.core.m_bPlaying, 0);
    EXPECT_FALSE(v.wnd.HasTimer(ID_TIMER_PLAY));
}

TEST(Playback, ScrollAndEffectsKeepPlayingFromTheNewFrame) {
    MemGifDoc doc;
    OpenGif(doc, 10);
    View v(doc);
    v.core.OnPlay();
    // Dragging to 6 moves the current frame while the timer runs, and glass only changes the
    // drawing. The next tick counts from the dragged position, 6 + 1 = 7, not from the frame where
    // play began.
    v.core.OnHScroll(SB_THUMBTRACK, 6);
    v.core.OnGlass();
    EXPECT_EQ(v.core.m_bPlaying, 1);
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(doc.m_nCurFrame, 7);
}

TEST(Navigation, EndsReloadAndRedrawTheSameFrame) {
    MemGifDoc doc;
    OpenGif(doc, 3);
    View v(doc);
    // Both counters are read after the view is set up, so the differences below come from the one
    // OnPrevFrame call. At frame 0 it has nowhere to go, yet it still loads and redraws once.
    int loads = doc.loads, updates = v.wnd.Updates();
    v.core.OnPrevFrame();
    EXPECT_EQ(doc.m_nCurFrame, 0);
    EXPECT_EQ(doc.loads, loads + 1);
    EXPECT_EQ(v.wnd.Updates(), updates + 1);
    // Two steps reach frame 2, the last of three. The third step is held at 2 and must again cost
    // exactly one load.
    v.core.OnNextFrame();
    v.core.OnNextFrame();
    loads = doc.loads;
    ASSERT_TRUE(v.core.OnCommand(ID_NEXT_FRAME));
    EXPECT_EQ(doc.m_nCurFrame, 2);
    EXPECT_EQ(doc.loads, loads + 1);
}

TEST(Navigation, OneFrameDocumentStaysOnItsFrame) {
    MemGifDoc doc;
    OpenGif(doc, 1);
    View v(doc);
    EXPECT_FALSE(v.wnd.ScrollBarVisible());
    for (int cmd : {ID_NEXT_FRAME, ID_PREV_FRAME, ID_FIRST_FRAME, ID_LAST_FRAME}) {
        ASSERT_TRUE(v.core.OnCommand(cmd));
        EXPECT_EQ(doc.m_nCurFrame, 0) << cmd;
    }
    // The loop relies on the scroll codes being consecutive from SB_LINELEFT to SB_RIGHT. Position
    // 5 lies past the only frame, so the thumb codes also test that it is brought back to 0.
    for (int code = SB_LINELEFT; code <= SB_RIGHT; ++code) {
        v.core.OnHScroll(code, 5);
        EXPECT_EQ(doc.m_nCurFrame, 0) << code;
    }
    // Frame 0 is also the last frame, so with repeat off the first tick stops playback.
    v.core.OnPlay();
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_EQ(v.core.m_bPlaying, 0);

    // With repeat on, the wrap goes from frame 0 to frame 0. It counts as showing a frame, hence
    // one load per tick, and playback goes on.
    v.core.OnRepeat();
    v.core.OnPlay();
    for (int i = 0; i < 3; ++i) {
        const int loads = doc.loads;
        v.core.OnTimer(ID_TIMER_PLAY);
        EXPECT_EQ(doc.m_nCurFrame, 0);
        EXPECT_EQ(doc.loads, loads + 1);  // shown again on every tick
    }
    EXPECT_EQ(v.core.m_bPlaying, 1);
}

// Scroll codes of a movie view from position 15 of 30 key frames: the frame
// reached and the seek flags the document was given.
TEST(Navigation, ScrollCodesMapToFramesAndSeekFlags) {
    // The document treats every frame as a key frame, so a key-frame seek never moves the target.
    // LoadCurrentFrame records the flags it finds, which lets the cases check frame and flags
    // separately.
    MemMovieDoc doc;
    AddFrames(doc, 30, 4, 4, 24, [](int i, int, int) { return uint32_t(i); });
    ASSERT_TRUE(doc.Open());
    View v(doc);
    EXPECT_EQ(v.wnd.ScrollMax(), 29);
    // The columns are start, code, thumb position, then the expected frame, key seek and backward
    // flag. A page is ten frames here: 15 gives 5 or 25, while 5 - 10 is held at 0 and 25 + 10 at
    // 29. A thumb position of 400 is also held at 29. Only SB_LINERIGHT asks for no key frame,
    // since it goes on to the frame that follows.
    struct Case { int start, code, thumb, frame, key, back; } cases[] = {
        {15, SB_LINELEFT, 0, 14, 1, 1},   {15, SB_LINERIGHT, 0, 16, 0, 0},
        {15, SB_PAGELEFT, 0, 5, 1, 1},    {15, SB_PAGERIGHT, 0, 25, 1, 0},
        {15, SB_THUMBPOSITION, 3, 3, 1, 0}, {15, SB_THUMBTRACK, 21, 21, 1, 0},
        {15, SB_LEFT, 0, 0, 1, 0},        {15, SB_RIGHT, 0, 29, 1, 0},
        {5, SB_PAGELEFT, 0, 0, 1, 1},     {25, SB_PAGERIGHT, 0, 29, 1, 0},
        {0, SB_LINELEFT, 0, 0, 1, 1},     {29, SB_LINERIGHT, 0, 29, 0, 0},
        {15, SB_THUMBTRACK, 400, 29, 1, 0}};
    for (const Case& c : cases) {
        // Each case is first put on its own start frame, so none depends on where the one before
        // it ended.
        EXPECT_TRUE(v.core.ShowFrame(c.start, SeekMode::KeyForward));
        v.core.OnHScroll(c.code, c.thumb);
        EXPECT_EQ(doc.m_nCurFrame, c.frame) << "code " << c.code << " from " << c.start;
        EXPECT_EQ(v.wnd.GetScrollPos(), c.frame);
        EXPECT_EQ(doc.seenKeySeek, c.key) << "code " << c.code;
        EXPECT_EQ(doc.seenBackward, c.back) << "code " << c.code;
    }
    const int loads = doc.loads;
    // This code only reports that scrolling has ended. The frame was already shown by the earlier
    // codes, so it must not load again.
    v.core.OnHScroll(SB_ENDSCROLL, 0);
    EXPECT_EQ(doc.loads, loads);
}

// Key-frame seeks and track switches on real files: movie_view_test.cpp.

TEST(Tracks, GifAndBitmapViewsHaveNoTrackCommands) {
    MemGifDoc gif;
    OpenGif(gif, 2);
    View g(gif);
    MemBmpDoc bmp;
    AddFrames(bmp, 1, 4, 4, 8, [](int, int, int) { return 0u; });
    ASSERT_TRUE(bmp.Open());
    View b(bmp);
    for (View* v : {&g, &b})
        for (int cmd : {ID_NEXT_TRACK, ID_PREV_TRACK}) {
            // Ui() cannot be used here, since it expects the command to be handled. These views do
            // not answer the track commands at all, whereas a movie view answers them and greys
            // them at the end tracks.
            CmdUI ui;
            EXPECT_FALSE(v->core.OnUpdateCommand(cmd, ui));
            EXPECT_FALSE(v->core.OnCommand(cmd));
        }
}

TEST(BitmapView, PlaybackIsGreyedAndEffectsWork) {
    MemBmpDoc doc;
    AddFrames(doc, 1, 4, 4, 8, [](int, int, int) { return 0u; });
    ASSERT_TRUE(doc.Open());
    View v(doc);
    for (int cmd : {ID_PLAY, ID_STOP, ID_REPEAT, ID_NEXT_FRAME, ID_PREV_FRAME, ID_FIRST_FRAME, ID_LAST_FRAME}) {
        CmdUI ui;
        EXPECT_FALSE(v.core.OnUpdateCommand(cmd, ui)) << cmd;
        EXPECT_FALSE(v.core.OnCommand(cmd)) << cmd;
    }
    // A tick that arrives in a view without playback must not start a timer.
    v.core.OnTimer(ID_TIMER_PLAY);
    EXPECT_FALSE(v.wnd.HasTimer(ID_TIMER_PLAY));
    EXPECT_TRUE(v.Ui(ID_SAVE_IMAGE).enabled);
    EXPECT_TRUE(v.Ui(ID_SAVE_SETTINGS).enabled);
    EXPECT_FALSE(v.core.OnCommand(ID_SAVE_IMAGE));  // carried out by the save command

    ASSERT_TRUE(v.core.OnCommand(ID_GLASS));
    // The standard palette bit shares this word with the effect bits, and switching an effect must
    // leave it set.
    EXPECT_EQ(doc.m_dwEffectFlags, kPaletteStandard | kEffectGlass);
    EXPECT_TRUE(v.Ui(ID_GLASS).checked);
    // Invert is switched on before glass is switched off, to show that a toggle changes its own
    // bit and keeps the other.
    ASSERT_TRUE(v.core.OnCommand(ID_INVERT));
    ASSERT_TRUE(v.core.OnCommand(ID_GLASS));
    EXPECT_EQ(doc.m_dwEffectFlags, kPaletteStandard | kEffectInvert);
    EXPECT_FALSE(v.Ui(ID_GLASS).checked);
    EXPECT_TRUE(v.Ui(ID_INVERT).checked);
}

// The effect flags are kept in the document. With both views alive at once, an effect set through
// one must not appear in the other's check marks.
TEST(Effects, CheckMarksFollowEachViewsOwnDocument) {
    MemGifDoc a, b;
    OpenGif(a, 2);
    OpenGif(b, 2);
    View va(a), vb(b);
    va.core.OnGlass();
    vb.core.OnInvert();
    EXPECT_TRUE(va.Ui(ID_GLASS).checked);
    EXPECT_FALSE(va.Ui(ID_INVERT).checked);
    EXPECT_FALSE(vb.Ui(ID_GLASS).checked);
    EXPECT_TRUE(vb.Ui(ID_INVERT).checked);
}

TEST(Commands, UnknownIdsAreNotHandled) {
    MemGifDoc doc;
    OpenGif(doc, 2);
    View v(doc);
    CmdUI ui;
    for (int cmd : {0, ID_FILE_OPEN, ID_APP_EXIT, 12345}) {
        EXPECT_FALSE(v.core.OnUpdateCommand(cmd, ui));
        EXPECT_FALSE(v.core.OnCommand(cmd));
    }
    // The frame pane of the status bar is updated through the same call as the commands, so its id
    // counts as handled.
    EXPECT_TRUE(v.core.OnUpdateCommand(ID_INDICATOR_FRAME, ui));
    EXPECT_TRUE(ui.enabled);
}

}  // namespace
}  // namespace zent
