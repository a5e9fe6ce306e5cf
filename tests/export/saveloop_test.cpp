// The save loop: which frames a range writes, the counter texts, the timer,
// abort, a window resized mid-save, a view going away mid-save, one loop per
// view, a failing disk, and a movie save that starts on a delta frame.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "docs/doctypes.h"
#include "docs/palettes.h"
#include "export/saverig.h"
#include "platform/file.h"
#include "support/savefiles.h"
#include "support/testdata.h"
#include "views/memdoc.h"

namespace zent {
namespace {

using test::AddFrames;
using test::DecodeGif;
using test::TempPath;

using MovieRig = test::SaveRig<test::MemMovieDoc>;

// Frame i is flat in colour 25 * i + 3 (mod 256) of the standard palette, so
// the export render tells up to 256 frames apart (25 is prime to 256).
uint32_t Level(int i) {
    static const Palette pal = [] {
        Palette p;
        FillStandardPalette(p.data());
        return p;
    }();
    const RGBQUAD& c = pal[size_t(25 * i + 3) % 256];
    return uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue;
}

// The document frame each GIF frame came from.
std::vector<int> FramesInFile(MovieRig& rig, const std::string& path) {
    test::GifInfo gif = DecodeGif(path);
    std::vector<int> out;
    if (!gif.ok) return {-100};
    for (const auto& f : gif.frames) {
        int which = -1;
        for (int i = 0; i < rig.doc.m_nFrameCount; ++i) {
            EXPECT_TRUE(rig.view->ShowFrame(i, SeekMode::Exact));
            if (rig.ExportIndices(rig.wnd.GetClientRect()) == f.px) which = i;
        }
        out.push_back(which);
    }
    return out;
}

TEST(SaveLoop, RangesCountersAndTimer) {
    struct Case {
        const char* name;
        int range, start, end, current;
        std::vector<int> frames;
        std::string firstText, lastText;
    } cases[] = {
        {"current frame", 1, 1, 1, 4, {4}, "(ﾌﾚｰﾑ 5 / 5)", "(ﾌﾚｰﾑ 5 / 5)"},
        {"all frames", 0, 1, 1, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, "(ﾌﾚｰﾑ 1 / 10)", "(ﾌﾚｰﾑ 10 / 10)"},
        {"start 0", 2, 0, 3, 5, {0, 1, 2}, "(ﾌﾚｰﾑ 1 / 3)", "(ﾌﾚｰﾑ 3 / 3)"},
        {"start 20 of 10", 2, 20, 25, 0, {9}, "(ﾌﾚｰﾑ 10 / 10)", "(ﾌﾚｰﾑ 10 / 10)"},
        {"end beyond the last frame", 2, 8, 99, 0, {7, 8, 9}, "(ﾌﾚｰﾑ 8 / 10)", "(ﾌﾚｰﾑ 10 / 10)"},
        {"start -2147483648", 2, INT32_MIN, 2, 0, {0, 1}, "(ﾌﾚｰﾑ 1 / 2)", "(ﾌﾚｰﾑ 2 / 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieRig rig;
        AddFrames(rig.doc, 10, 12, 8, 24, [](int i, int, int) { return Level(i); });
        ASSERT_TRUE(rig.Open(12, 8));
        EXPECT_TRUE(rig.view->ShowFrame(c.current, SeekMode::Exact));
        rig.doc.m_nFrameRange = c.range;
        rig.doc.m_nStartFrame = c.start;
        rig.doc.m_nEndFrame = c.end;
        std::vector<std::string> texts;
        int closed = 0;
        const std::string path = TempPath("range.gif");
        CSaveLoop* loop = StartSaveLoop(*rig.view, path, false, std::make_unique<test::Progress>(&texts, &closed));
        ASSERT_TRUE(loop && loop->IsRunning());
        EXPECT_EQ(rig.wnd.TimerInterval(id::ID_TIMER_GIFSAVE), 100);
        EXPECT_EQ(rig.RunLoop(), int(c.frames.size()));
        EXPECT_FALSE(loop->IsRunning());
        EXPECT_FALSE(rig.wnd.HasTimer(id::ID_TIMER_GIFSAVE));
        EXPECT_EQ(closed, 1);
        ASSERT_EQ(texts.size(), c.frames.size());
        EXPECT_EQ(texts.front(), c.firstText);
        EXPECT_EQ(texts.back(), c.lastText);
        EXPECT_EQ(rig.wnd.GetScrollPos(), c.frames.back());
        EXPECT_EQ(FramesInFile(rig, path), c.frames);
    }
}

TEST(SaveLoop, AbortAfterTheThirdFrameLeavesAThreeFrameGif) {
    MovieRig rig;
    AddFrames(rig.doc, 10, 12, 8, 24, [](int i, int, int) { return Level(i); });
    ASSERT_TRUE(rig.Open(12, 8));
    rig.doc.m_nFrameRange = 0;
    std::vector<std::string> texts;
    int closed = 0;
    const std::string path = TempPath("abort.gif");
    CSaveLoop* loop = StartSaveLoop(*rig.view, path, false, std::make_unique<test::Progress>(&texts, &closed, 3));
    ASSERT_TRUE(loop);
    EXPECT_EQ(rig.RunLoop(), 4);  // three frames, then the tick that sees the flag
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(loop->Failed());
    const std::string b = test::ReadFileBytes(path);
    EXPECT_EQ(uint8_t(b.back()), 0x3B);
    EXPECT_EQ(FramesInFile(rig, path), (std::vector<int>{0, 1, 2}));
}

TEST(SaveLoop, FramesKeepTheScreenSizeWhenTheWindowIsResizedMidSave) {
    MovieRig rig;
    AddFrames(rig.doc, 6, 12, 8, 24, [](int i, int, int) { return Level(i); });
    ASSERT_TRUE(rig.Open(12, 8));
    rig.doc.m_nFrameRange = 0;
    std::vector<std::string> texts;
    int closed = 0;
    const std::string path = TempPath("resized.gif");
    ASSERT_TRUE(StartSaveLoop(*rig.view, path, false, std::make_unique<test::Progress>(&texts, &closed)));
    rig.view->OnTimer(id::ID_TIMER_GIFSAVE);
    rig.view->OnTimer(id::ID_TIMER_GIFSAVE);
    rig.wnd.SetDrawingSize(24, 16);
    rig.RunLoop();
    const test::GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(gif.frames.size(), 6u);
    for (const auto& f : gif.frames) {
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.top, 0);
        EXPECT_EQ(f.width, gif.width);
        EXPECT_EQ(f.height, gif.height);
    }
}

TEST(SaveLoop, ViewGoingAwayFinishesTheFileAndOneLoopPerView) {
    const std::string path = TempPath("closed.gif");
    std::vector<std::string> texts;
    int closed = 0;
    {
        MovieRig rig;
        AddFrames(rig.doc, 10, 12, 8, 24, [](int i, int, int) { return Level(i); });
        ASSERT_TRUE(rig.Open(12, 8));
        rig.doc.m_nFrameRange = 0;
        ASSERT_TRUE(StartSaveLoop(*rig.view, path, false, std::make_unique<test::Progress>(&texts, &closed)));
        rig.view->OnTimer(id::ID_TIMER_GIFSAVE);
        rig.view->OnTimer(id::ID_TIMER_GIFSAVE);
        // A second save in the same view while this one runs starts nothing.
        EXPECT_EQ(StartSaveLoop(*rig.view, TempPath("second.gif"), false, nullptr), nullptr);
        EXPECT_FALSE(FileExists(TempPath("second.gif")));
    }  // the view goes with the rig
    EXPECT_EQ(closed, 1);
    test::GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.frames.size(), 2u);
}

// A disk that fills during the save: a file-size limit in a child process
// (writes past it fail with EFBIG). The loop must say it failed, and the
// target must be as it was: an overwritten file keeps its old bytes, a new
// file is not made, and nothing is left beside them.
TEST(SaveLoop, WriteFailureLeavesTheTargetAsItWasAndIsReported) {
    const std::string fresh = TempPath("full.gif"), old = TempPath("old.gif");
    const std::string oldBytes(5000, 'x');
    ASSERT_TRUE(test::WriteFileBytes(old, oldBytes));
    for (const std::string& path : {fresh, old}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            MovieRig rig;
            AddFrames(rig.doc, 10, 64, 48, 24, [](int i, int x, int y) { return uint32_t((x * 7 + y * 13 + i * 50) * 2654435761u) >> 8; });
            if (!rig.Open(64, 48)) _exit(10);
            rig.doc.m_nFrameRange = 0;
            struct rlimit lim = {6000, 6000};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(11);
            CSaveLoop* loop = StartSaveLoop(*rig.view, path, false, nullptr);
            if (!loop || !loop->IsRunning()) _exit(12);
            rig.RunLoop();
            _exit(loop->Failed() && loop->Error().Err() == EFBIG ? 0 : 13);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << path;
    }
    EXPECT_FALSE(PathExists(fresh));
    EXPECT_EQ(test::ReadFileBytes(old), oldBytes);
    EXPECT_TRUE(test::SaveLeftovers(test::TempDir()).empty());
}

// A movie whose key frames are 0 and 6: a save of frames 9..10 (from 1)
// starts on a delta frame. It must be the picture playback shows there.
TEST(SaveLoop, MovieSaveStartingOnADeltaFrameDecodesFromItsKeyFrame) {
    const std::string movie = test::DataPath("mov/cvid.mov");
    auto open = [&](std::unique_ptr<CDocumentBase>& doc) { doc = CreateDocument(DocType::Movie); return doc->OnOpenDocument(movie); };
    std::unique_ptr<CDocumentBase> doc;
    ASSERT_TRUE(open(doc));
    CHeadlessWindow wnd;
    CViewCore view(*doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    wnd.SetDrawingSize(64, 48);

    // What playback shows at frames 8 and 9: every frame in order from 0.
    std::vector<std::vector<uint8_t>> shown;
    auto exportNow = [&] {
        std::vector<uint8_t> px;
        EXPECT_TRUE(RenderExport(*doc, &wnd.GetCanvas(), wnd.GetClientRect()));
        const Dib& pic = doc->m_hExportBitmap;
        for (int y = pic.Height() - 1; y >= 0; --y) px.insert(px.end(), pic.Row(y), pic.Row(y) + pic.Width());
        ReleaseExportRender(*doc);
        return px;
    };
    for (int i = 0; i <= 9; ++i) {
        EXPECT_TRUE(view.ShowFrame(i, SeekMode::Exact));
        if (i >= 8) shown.push_back(exportNow());
    }
    // The naive way (frame 8 decoded onto frame 0) gives another picture, so
    // the check below can tell.
    EXPECT_TRUE(view.ShowFrame(0, SeekMode::Exact));
    EXPECT_TRUE(view.ShowFrame(8, SeekMode::Exact));
    ASSERT_NE(exportNow(), shown[0]);

    EXPECT_TRUE(view.ShowFrame(0, SeekMode::Exact));
    doc->m_nFrameRange = 2;
    doc->m_nStartFrame = 9;
    doc->m_nEndFrame = 10;
    const std::string path = TempPath("delta.gif");
    CSaveLoop* loop = StartSaveLoop(view, path, false, nullptr);
    ASSERT_TRUE(loop && loop->IsRunning());
    while (loop->IsRunning() && wnd.HasTimer(id::ID_TIMER_GIFSAVE)) view.OnTimer(id::ID_TIMER_GIFSAVE);
    test::GifInfo gif = DecodeGif(path);
    ASSERT_EQ(gif.frames.size(), 2u);
    EXPECT_EQ(gif.frames[0].px, shown[0]);
    EXPECT_EQ(gif.frames[1].px, shown[1]);
    view.DestroySaveLoop();
}

// The clip palette's pass runs on the ticks before the file is opened: its
// counter is shown, and a stop during it leaves nothing (no file, nothing
// beside it, the lock gone). Run to its end it writes what the pipeline
// writes; stopped in the frames it leaves a whole GIF of the frames before.
TEST(SaveLoop, ClipPalettePassShowsProgressAndStopsWithNothingWritten) {
    // What the progress observer was shown (it goes with the loop).
    struct Shown {
        std::vector<std::string> pass, frames;
    };
    struct PassProgress : ISaveProgress {
        Shown* shown;
        int abortAfterPass = -1, abortAfterFrames = -1;
        explicit PassProgress(Shown* s) : shown(s) {}
        void SetCounterText(const std::string& s) override { shown->frames.push_back(s); }
        void SetPassText(const std::string& s) override { shown->pass.push_back(s); }
        bool AbortRequested() const override {
            return (abortAfterPass >= 0 && int(shown->pass.size()) >= abortAfterPass && shown->frames.empty()) ||
                   (abortAfterFrames >= 0 && int(shown->frames.size()) >= abortAfterFrames);
        }
        void Close() override {}
    };
    const std::string dir = TempPath("pass");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    const std::string path = dir + "/clip.gif";
    int finished = -1;
    auto run = [&](int abortPass, int abortFrames, int threads) {
        MovieRig rig;
        AddFrames(rig.doc, 12, 12, 8, 24, [](int i, int, int) { return Level(i); });
        EXPECT_TRUE(rig.Open(12, 8));
        rig.doc.m_nFrameRange = 0;
        rig.doc.m_bClipPalette = 1;
        Shown shown;
        auto progress = std::make_unique<PassProgress>(&shown);
        progress->abortAfterPass = abortPass;
        progress->abortAfterFrames = abortFrames;
        CSaveLoop* loop = StartSaveLoop(*rig.view, path, false, std::move(progress));
        EXPECT_TRUE(loop && loop->IsRunning() && loop->InPass());
        EXPECT_FALSE(PathExists(path));
        finished = -1;
        if (!loop) return shown.pass;
        loop->m_onFinished = [&finished](bool ok) { finished = ok; };
        loop->SetPipelineThreads(threads);
        rig.RunLoop();
        EXPECT_FALSE(loop->IsRunning());
        return shown.pass;
    };

    // Stopped in the pass, after the third frame's counter.
    {
        const std::vector<std::string> texts = run(3, -1, 2);
        EXPECT_EQ(finished, 0);
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts.front(), "(ﾊﾟﾚｯﾄ作成 1 / 12)");
        EXPECT_FALSE(PathExists(path));
        EXPECT_TRUE(test::SaveLeftovers(dir).empty());
    }
    // To the end, by ticks and through the pipeline: the same bytes.
    std::string bytes[2];
    for (int threads : {0, 3}) {
        const std::vector<std::string> texts = run(-1, -1, threads);
        EXPECT_EQ(finished, 1);
        ASSERT_EQ(texts.size(), 12u);
        EXPECT_EQ(texts.back(), "(ﾊﾟﾚｯﾄ作成 12 / 12)");
        bytes[threads ? 1 : 0] = test::ReadFileBytes(path);
        EXPECT_TRUE(test::SaveLeftovers(dir).empty());
        ::unlink(path.c_str());
    }
    EXPECT_FALSE(bytes[0].empty());
    EXPECT_EQ(bytes[0], bytes[1]);
    // Stopped in the frames through the pipeline: a whole GIF of the frames
    // written, which begin the file that the whole save writes.
    {
        run(-1, 4, 2);
        EXPECT_EQ(finished, 1);
        const std::string part = test::ReadFileBytes(path);
        ASSERT_GT(part.size(), 13u);
        EXPECT_EQ(uint8_t(part.back()), 0x3B);
        const test::GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok);
        EXPECT_GE(gif.frames.size(), 3u);
        EXPECT_LT(gif.frames.size(), 12u);
        EXPECT_EQ(part.substr(0, part.size() - 1), bytes[0].substr(0, part.size() - 1));
        ::unlink(path.c_str());
    }
}

}  // namespace
}  // namespace zent
