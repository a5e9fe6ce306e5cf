// The save command on real documents in headless views: the dialog's initial
// name and filter, the same-file refusal in all four views, the existence
// questions and their answers, and the dispatch to the writers.
#include <gtest/gtest.h>

#include <unistd.h>

#include "docs/doctypes.h"
#include "export/savecommand.h"
#include "export/saverig.h"
#include "res/messages.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

namespace zent {
namespace {

using test::DecodeGif;
using test::ReadFileBytes;
using test::TempPath;

// Plays the user: the answers are set before the save command runs, and each call is logged in
// asked, so a test can check which questions came up and in what order. A default answer counts as
// a cancelled path dialog.
struct ScriptedUi : ISaveUi {
    SavePathAnswer answer;
    // Empty cancels, 0 overwrites the existing GIF and 1 appends to it.
    std::optional<int> overwrite;
    std::vector<std::string> asked;  // what was asked, in order
    std::string initialName, defaultExt, filter;
    SavePathAnswer AskSavePath(const std::string& name, const std::string& ext, const std::string& f) override {
        asked.push_back("path");
        initialName = name;
        defaultExt = ext;
        filter = f;
        return answer;
    }
    std::optional<int> AskOverwrite() override {
        asked.push_back("overwrite");
        return overwrite;
    }
    void RepaintAll() override { asked.push_back("repaint"); }
    std::unique_ptr<ISaveProgress> CreateProgress() override {
        asked.push_back("progress");
        // The save must also start and run without a progress observer; the log still shows that
        // one was requested.
        return nullptr;
    }
};

// A real document of the file's type in a headless view.
struct DocView {
    // The view is built on both the document and the window, so it is declared last and, with
    // members destroyed in reverse order, would go first.
    std::unique_ptr<CDocumentBase> doc;
    CHeadlessWindow wnd;
    std::unique_ptr<CViewCore> view;
    // Returns false when the path's type has no document or the file does not open. The view then
    // stays null, which is why the destructor checks before using it.
    bool Open(const std::string& path) {
        doc = CreateDocument(DocTypeForPath(path));
        if (!doc || !doc->OnOpenDocument(path)) return false;
        view = std::make_unique<CViewCore>(*doc, wnd);
        wnd.Attach(view.get());
        view->OnInitialUpdate();
        return true;
    }
    // Fires the save timer by hand and returns the number of ticks, 0 if no save is running. It
    // stops when the loop ends or its timer is gone; the limit of 1000 keeps a loop that never
    // finishes from hanging the test.
    int Run() {
        int n = 0;
        while (SaveLoopRunning(*view) && wnd.HasTimer(id::ID_TIMER_GIFSAVE) && n < 1000) {
            view->OnTimer(id::ID_TIMER_GIFSAVE);
            ++n;
        }
        return n;
    }
    // The save loop goes first, then its view, and the document is closed last, so nothing is left
    // working on a document that is already closed.
    ~DocView() {
        if (view) view->DestroySaveLoop();
        view.reset();
        if (doc) doc->OnCloseDocument();
    }
};

// Frames are 16 x 12 on a 32 x 24 screen, and frame i sits at (4i, 2i). Up to five fit: the fifth
// starts at x = 16 and ends at the right edge.
std::string MakeGif(const std::string& name, int frames) {
    auto b = test::GifBuilder::Standard(32, 24, test::ColorfulTable(256, 5));
    b.Netscape();
    for (int i = 0; i < frames; ++i) {
        b.GraphicControl(10);
        test::GifImageOptions o;
        o.left = uint16_t(4 * i);
        o.top = uint16_t(2 * i);
        b.Image(16, 12, test::PatternPixels(16, 12, uint32_t(i + 1)), o);
    }
    b.Trailer();
    const std::string path = TempPath(name);
    // An ASSERT macro needs a function returning void, so the helper records the failure and still
    // returns the path.
    EXPECT_TRUE(b.Write(path));
    return path;
}

std::string MakeBmp(const std::string& name) {
    const std::string path = TempPath(name);
    EXPECT_TRUE(test::BmpBuilder(40, 30, 24).Write(path));
    return path;
}

// Works on a copy because the tests aim saves at the document's own path, which must not be the
// shared fixture.
std::string CopyFixture(const std::string& fixture, const std::string& name) {
    const std::string path = TempPath(name);
    EXPECT_TRUE(test::WriteFileBytes(path, ReadFileBytes(test::DataPath(fixture))));
    return path;
}

TEST(SaveCommand, InitialNameAndFilters) {
    EXPECT_EQ(InitialSaveName("/home/u/clips/walk.cycle.mov"), "walk.cycle");
    EXPECT_EQ(InitialSaveName("anim.gif"), "anim");
    EXPECT_EQ(InitialSaveName("/x/noext"), "noext");
    EXPECT_STREQ(SaveFilterFor(DocType::Movie), kSaveFilterA);
    EXPECT_STREQ(SaveFilterFor(DocType::Gif), kSaveFilterA);
    EXPECT_STREQ(SaveFilterFor(DocType::Bmp), kSaveFilterA);
    EXPECT_STREQ(SaveFilterFor(DocType::Avi), kSaveFilterB);

    DocView v;
    ASSERT_TRUE(v.Open(MakeBmp("picture.bmp")));
    ScriptedUi ui;  // cancelled
    EXPECT_EQ(OnSaveImage(*v.view, ui), SaveResult::Cancelled);
    EXPECT_EQ(ui.initialName, "picture");
    EXPECT_EQ(ui.defaultExt, "gif");
    EXPECT_EQ(ui.filter, kSaveFilterA);
    // After a cancelled dialog nothing else is asked, and no repaint takes place.
    EXPECT_EQ(ui.asked, std::vector<std::string>{"path"});
}

// Mended: every view refuses the document's own file, however it is spelled,
// before any other question, and leaves it alone.
void ExpectOwnFileRefused(const std::string& file) {
    DocView v;
    ASSERT_TRUE(v.Open(file));
    const std::string before = ReadFileBytes(file);
    const std::string dir = file.substr(0, file.find_last_of('/'));
    // The four files share this link name, and symlink fails on a path that exists, so the link of
    // the previous file is removed first.
    const std::string link = TempPath("link-to-own");
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
    // The path as opened, the same path with "/./" inserted, and a symbolic link. Comparing the
    // strings would recognise just the first.
    for (const std::string& spelled : {file, dir + "/./" + file.substr(dir.size() + 1), link}) {
        // The refusal must not depend on the chosen file type, so it has to come before the filter
        // picks a writer.
        for (int filter : {1, 2, 3}) {
            test::PromptLog prompts;
            ScriptedUi ui;
            ui.answer = {true, spelled, filter};
            // This answer would allow overwriting, so a save that got past the check would not be
            // held back by the question.
            ui.overwrite = 0;
            EXPECT_EQ(OnSaveImage(*v.view, ui), SaveResult::Refused);
            EXPECT_EQ(ui.asked, std::vector<std::string>{"path"});
            ASSERT_EQ(prompts.texts.size(), 1u);
            EXPECT_EQ(prompts.texts[0], kMsgSameFile);
            EXPECT_EQ(prompts.icons[0], PromptIcon::Exclamation);
        }
    }
    // Nine attempts, three spellings with three filters, must leave the bytes as they were.
    EXPECT_EQ(ReadFileBytes(file), before);
}

// Mended: every view refuses the document's own file, however it is spelled,
// before any other question, and leaves it alone.
TEST(SaveCommand, OwnFileIsRefusedInEveryViewBeforeAnyQuestion) {
    for (const std::string& file : {CopyFixture("mov/cvid.mov", "own.mov"), CopyFixture("avi/cinepak.avi", "own.avi"),
                                    MakeGif("own.gif", 2), MakeBmp("own.bmp")}) {
        SCOPED_TRACE(file);
        // A failed ASSERT leaves just the helper, so the remaining files are still tested.
        ExpectOwnFileRefused(file);
    }
}

TEST(SaveCommand, ExistingBitmapAsksBeforeReplacing) {
    DocView v;
    ASSERT_TRUE(v.Open(MakeGif("src.gif", 1)));
    const std::string target = TempPath("exists.bmp");
    ASSERT_TRUE(test::WriteFileBytes(target, "old"));
    // The order matters: No has to leave the old bytes in place so that Yes again meets an
    // existing file.
    for (PromptReply reply : {PromptReply::No, PromptReply::Yes}) {
        test::PromptLog prompts;
        prompts.reply = reply;
        ScriptedUi ui;
        ui.answer = {true, target, 3};
        const SaveResult r = OnSaveImage(*v.view, ui);
        // The bitmap question is a message prompt and does not go through AskOverwrite, so it
        // shows up in this log and not in asked.
        ASSERT_EQ(prompts.texts.size(), 1u);
        EXPECT_EQ(prompts.texts[0], kMsgBmpOverwrite);
        EXPECT_EQ(prompts.icons[0], PromptIcon::Question);
        if (reply == PromptReply::No) {
            EXPECT_EQ(r, SaveResult::Cancelled);
            EXPECT_EQ(ReadFileBytes(target), "old");
        } else {
            // A bitmap is finished when the call returns, hence Written instead of Started, with
            // no timer to run and no progress requested.
            EXPECT_EQ(r, SaveResult::Written);
            EXPECT_EQ(ReadFileBytes(target).substr(0, 2), "BM");
            EXPECT_EQ(ui.asked, (std::vector<std::string>{"path", "repaint"}));
        }
    }
}

TEST(SaveCommand, ExistingGifOverwriteAppendOrCancel) {
    DocView v;
    ASSERT_TRUE(v.Open(MakeGif("anim.gif", 3)));
    // Range 0 saves all frames, whatever the start and end fields hold.
    v.doc->m_nFrameRange = 0;
    const std::string target = TempPath("out.gif");
    ScriptedUi first;
    first.answer = {true, target, 1};
    ASSERT_EQ(OnSaveImage(*v.view, first), SaveResult::Started);  // a new file: no question
    EXPECT_EQ(first.asked, (std::vector<std::string>{"path", "repaint", "progress"}));
    v.Run();
    ASSERT_EQ(DecodeGif(target).frames.size(), 3u);
    const std::string three = ReadFileBytes(target);

    // The cases share one target and build on each other: cancelling keeps its 3 frames, appending
    // makes 3 + 3 = 6, and overwriting brings it back to 3. Changing their order changes the
    // expected counts.
    struct Case {
        std::optional<int> answer;
        SaveResult result;
        size_t frames;
    } cases[] = {{std::nullopt, SaveResult::Cancelled, 3}, {1, SaveResult::Started, 6}, {0, SaveResult::Started, 3}};
    for (const Case& c : cases) {
        test::PromptLog prompts;
        ScriptedUi ui;
        ui.answer = {true, target, 1};
        ui.overwrite = c.answer;
        EXPECT_EQ(OnSaveImage(*v.view, ui), c.result);
        // Throws if there was no second question, which fails the test instead of reading past the
        // end of the log.
        EXPECT_EQ(ui.asked.at(1), "overwrite");
        // Returns at once after the cancelled case, as no loop was started.
        v.Run();
        EXPECT_TRUE(prompts.texts.empty());
        test::GifInfo gif = DecodeGif(target);
        EXPECT_EQ(gif.frames.size(), c.frames);
        if (!c.answer) {
            EXPECT_EQ(ReadFileBytes(target), three);
        }
    }
}

// A real GIF animation whose frames are smaller than its screen, saved at
// 200 %: every frame is the whole composed screen with the pixels of the
// export render.
TEST(SaveCommand, GifDocumentSaveMatchesTheExportRender) {
    DocView v;
    ASSERT_TRUE(v.Open(MakeGif("smallframes.gif", 3)));
    v.wnd.SetDrawingSize(64, 48);  // 200 %
    v.doc->m_nFrameRange = 0;
    const std::string target = TempPath("smallframes-out.gif");
    ScriptedUi ui;
    ui.answer = {true, target, 1};
    ASSERT_EQ(OnSaveImage(*v.view, ui), SaveResult::Started);
    // One tick writes one frame, and the loop ends within the tick of the last one.
    EXPECT_EQ(v.Run(), 3);
    test::GifInfo gif = DecodeGif(target);
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, 64);
    EXPECT_EQ(gif.height, 48);
    ASSERT_EQ(gif.frames.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& f = gif.frames[size_t(i)];
        EXPECT_EQ(f.left, 0);
        EXPECT_EQ(f.top, 0);
        // Saving just the frame's own 16 x 12 area would give 32 x 24 at 200 %; 64 x 48 is the
        // whole screen.
        EXPECT_EQ(f.width, 64);
        EXPECT_EQ(f.height, 48);
        EXPECT_TRUE(v.view->ShowFrame(i, SeekMode::Exact));
        // Uses the target that GifFrameTarget gives for this window, so the comparison is made at
        // the size of the saved frames.
        ASSERT_TRUE(RenderExport(*v.doc, nullptr, GifFrameTarget(*v.doc, v.wnd.GetClientRect())));
        const Dib& pic = v.doc->m_hExportBitmap;
        std::vector<uint8_t> want;
        // The picture is stored bottom row first and the decoded GIF top row first, so the rows
        // are taken in reverse. Copying Width() bytes leaves out any padding at the end of a row.
        for (int y = pic.Height() - 1; y >= 0; --y) want.insert(want.end(), pic.Row(y), pic.Row(y) + pic.Width());
        EXPECT_EQ(f.px, want);
        ReleaseExportRender(*v.doc);
    }
}

}  // namespace
}  // namespace zent
