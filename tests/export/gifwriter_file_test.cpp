// Files written by the GIF writer: byte layout, the looping and delay fields,
// append with the same and another palette, refusals that leave the file
// alone, frames of a GIF animation at their scaled places. Every file is read
// back with giflib and compared with the export render.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "docs/palettes.h"
#include "export/gifwriter.h"
#include "export/saverig.h"
#include "res/messages.h"
#include "support/savefiles.h"
#include "support/testdata.h"
#include "views/memdoc.h"

namespace zent {
namespace {

using test::AddFrames;
using test::DecodeGif;
using test::ReadFileBytes;
using test::TempPath;

using MovieRig = test::SaveRig<test::MemMovieDoc>;

// Colourful frames: a noisy pattern so the picture fills the string table.
uint32_t Busy(int i, int x, int y) {
    // Unsigned arithmetic wraps by definition, so the noise is the same on every run. Mixing in
    // the frame number i makes frames differ, so frames written in the wrong order would fail the
    // pixel comparison.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(i) * 83492791u;
    h *= 0x9E3779B1u;
    // The shift drops the low 8 bits and leaves a value below 2^24, which fits the 24-bit frames
    // the tests ask for.
    return h >> 8;
}

// Saves frames first..last of the rig's document to path (all frames by default).
template <class Rig>
bool SaveAll(Rig& rig, const std::string& path, bool append = false) {
    // Set on each call because a test may have narrowed the range earlier, as the append test does
    // with 1.
    rig.doc.m_nFrameRange = 0;
    CSaveLoop* loop = StartSaveLoop(*rig.view, path, append, nullptr);
    if (!loop || !loop->IsRunning()) return false;
    rig.RunLoop();
    // A loop can stop because it finished or because it failed, so both are checked. The loop
    // object is still read here after it has stopped.
    return !loop->IsRunning() && !loop->Failed();
}

// Every frame of the file equals the export render of the document's frame.
template <class Rig>
void ExpectFramesMatchRender(Rig& rig, const test::GifInfo& gif, int firstFrame, int count, size_t at = 0) {
    // at is the index in the file where the compared frames begin, so append tests pass the number
    // of frames already there. A failed ASSERT leaves only this helper, not the test that called
    // it.
    ASSERT_GE(gif.frames.size(), at + size_t(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(rig.view->ShowFrame(firstFrame + i, SeekMode::Exact));
        const RECT target = GifFrameTarget(rig.doc, rig.wnd.GetClientRect());
        // The render is taken as palette indices, not colours. Equal indices prove the same
        // picture only together with the table comparison below.
        std::vector<uint8_t> want = rig.ExportIndices(target);
        const test::GifFrameInfo& f = gif.frames[at + size_t(i)];
        EXPECT_EQ(f.px, want);
        // Fatal, because the loop below indexes 256 entries.
        ASSERT_EQ(f.colors.size(), 256u);
        for (int c = 0; c < 256; ++c) EXPECT_EQ(f.colors[size_t(c)], rig.doc.m_hExportFormat->colors[c]);
    }
}

TEST(GifWriter, TwoFrameLayoutOf320x240) {
    MovieRig rig;
    AddFrames(rig.doc, 2, 320, 240, 24, Busy);
    ASSERT_TRUE(rig.Open(320, 240));
    // The value is wider than the one-byte field in the file; the header check below expects 0x34.
    rig.doc.m_nBackgroundIndex = 0x1234;  // low byte only
    const std::string path = TempPath("two.gif");
    ASSERT_TRUE(SaveAll(rig, path));
    const std::string b = ReadFileBytes(path);
    auto u8 = [&](size_t i) { return uint8_t(b.at(i)); };

    ASSERT_GT(b.size(), 900u);
    EXPECT_EQ(b.substr(0, 6), "GIF89a");
    // Little-endian sizes: 40 01 is 0x0140 = 320 and F0 00 is 240. F7 announces a global table of
    // 2^(7+1) = 256 entries, 34 is the background index and the last byte is the aspect ratio. The
    // explicit length 7 is needed because the literal contains zero bytes.
    EXPECT_EQ(b.substr(6, 7), std::string("\x40\x01\xF0\x00\xF7\x34\x00", 7));
    for (int i = 0; i < 256; ++i) {
        const RGBQUAD& c = rig.doc.m_hExportFormat->colors[i];
        ASSERT_EQ(b.substr(13 + 3 * size_t(i), 3), std::string({char(c.rgbRed), char(c.rgbGreen), char(c.rgbBlue)}));
    }
    // The table starts at 13 and takes 256 x 3 = 768 bytes, so this block starts at 781. Its loop
    // count of 0 means repeat for ever.
    EXPECT_EQ(b.substr(781, 19), std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));
    size_t p = 800;
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // Graphic control block: after the flags byte comes the delay, 0A 00, which is 10
        // hundredths of a second.
        EXPECT_EQ(b.substr(p, 8), std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8));
        // Image descriptor: position 0,0, size 320 x 240. The top bit of the packed byte 07 is
        // clear, so the frame has no table of its own and uses the global one.
        EXPECT_EQ(b.substr(p + 8, 10), std::string("\x2C\x00\x00\x00\x00\x40\x01\xF0\x00\x07", 10));
        EXPECT_EQ(u8(p + 18), 8);
        // 8 bytes of control block, 10 of descriptor and 1 of code size; p now stands on the first
        // sub-block's length byte.
        p += 19;
        size_t blocks = 0;
        // Each sub-block is a length byte followed by that many bytes, and a length of 0 ends the
        // image data. The step is therefore 1 + length, and a block shorter than 255 must be
        // followed directly by the 0.
        while (u8(p) != 0) {
            if (u8(p) != 255) {
                EXPECT_EQ(u8(p + 1u + u8(p)), 0) << "only the last sub-block is short";
            }
            p += 1u + u8(p);
            ++blocks;
        }
        // With a single block the rule that all but the last are full would not be exercised.
        EXPECT_GT(blocks, 1u);
        ++p;  // terminator
    }
    // Nothing may lie between the last frame's terminator and the trailer, which is the file's
    // last byte.
    EXPECT_EQ(p, b.size() - 1);
    EXPECT_EQ(u8(p), 0x3B);

    test::GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok);
    EXPECT_EQ(gif.width, 320);
    EXPECT_EQ(gif.height, 240);
    ExpectFramesMatchRender(rig, gif, 0, 2);
}

TEST(GifWriter, LoopCountAndDelayFields) {
    struct Case {
        int noLoop, delay;
        std::string loopBytes;
        int field;
    } cases[] = {
        {0, 100, std::string("\x00\x00", 2), 10},
        {1, 125, std::string("\x01\x00", 2), 12},
        {0, 655359, std::string("\x00\x00", 2), 65535},
        {0, 10000000, std::string("\x00\x00", 2), 65535},  // beyond the field: the largest delay
        {0, -50, std::string("\x00\x00", 2), 0},
    };
    // The file's delay is the document's divided by ten with the remainder dropped: 125 gives 12
    // and 655359 gives 65535. Results outside the 16-bit field are held to its ends, so -50 gives
    // 0. A set m_bNoLoop writes a loop count of 1 instead of 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        MovieRig rig;
        AddFrames(rig.doc, 1, 8, 8, 24, Busy);
        ASSERT_TRUE(rig.Open(8, 8));
        rig.doc.m_bNoLoop = c.noLoop;
        rig.doc.m_nDelay = c.delay;
        const std::string path = TempPath("loop.gif");
        ASSERT_TRUE(SaveAll(rig, path));
        const std::string b = ReadFileBytes(path);
        ASSERT_GT(b.size(), 810u);
        // The looping block starts at 781; its introducer, name and sub-block header take 16
        // bytes, which puts the two count bytes at 797.
        EXPECT_EQ(b.substr(797, 2), c.loopBytes);
        // The control block starts at 800 and its delay follows four bytes later, low byte first.
        // The shift binds tighter than the OR, so the two bytes combine as intended.
        EXPECT_EQ(uint8_t(b[804]) | uint8_t(b[805]) << 8, c.field);
        EXPECT_EQ(DecodeGif(path).frames.at(0).delay, c.field);
    }
}

TEST(GifWriter, AppendWithTheSamePaletteAddsFramesWithoutTables) {
    MovieRig rig;
    AddFrames(rig.doc, 3, 32, 24, 24, Busy);
    ASSERT_TRUE(rig.Open(32, 24));
    const std::string path = TempPath("append.gif");
    // Range 1 saves just the frame on show, here frame 0, so the file starts with one frame and
    // the later append of three makes four.
    rig.doc.m_nFrameRange = 1;
    EXPECT_TRUE(rig.view->ShowFrame(0, SeekMode::Exact));
    ASSERT_TRUE(StartSaveLoop(*rig.view, path, false, nullptr)->IsRunning());
    rig.RunLoop();
    const size_t before = ReadFileBytes(path).size();

    ASSERT_TRUE(SaveAll(rig, path, true));
    EXPECT_EQ(rig.doc.m_bLocalPalette, 0);
    const std::string b = ReadFileBytes(path);
    // Appended data begins where the old trailer stood, at before - 1. After 8 bytes of control
    // block, the packed byte is the tenth of the descriptor: 8 + 9 = 17.
    EXPECT_EQ(uint8_t(b[before - 1 + 17]), 0x07);  // the first new descriptor's packed byte
    test::GifInfo gif = DecodeGif(path);
    ASSERT_TRUE(gif.ok);
    ASSERT_EQ(gif.frames.size(), 4u);
    for (const auto& f : gif.frames) EXPECT_FALSE(f.local);
    // File frame 0 comes from the first save, so the document's frames 0 to 2 are compared with
    // file frames 1 to 3.
    ExpectFramesMatchRender(rig, gif, 0, 3, 1);
    EXPECT_EQ(uint8_t(b.back()), 0x3B);
}

TEST(GifWriter, AppendWithAnotherPaletteGivesLocalTables) {
    MovieRig rig;
    AddFrames(rig.doc, 2, 32, 24, 24, Busy);
    ASSERT_TRUE(rig.Open(32, 24));
    const std::string path = TempPath("append2.gif");
    ASSERT_TRUE(SaveAll(rig, path));
    const size_t before = ReadFileBytes(path).size();

    // The document's palette now differs from the global table already in the file, so the new
    // frames can't rely on that table.
    rig.doc.SetPaletteKind(kPaletteBlackWhite);
    FillBlackWhitePalette(rig.doc.m_aPalette.data());
    ASSERT_TRUE(SaveAll(rig, path, true));
    EXPECT_EQ(rig.doc.m_bLocalPalette, 1);
    const std::string b = ReadFileBytes(path);
    // 0x87 is 0x07 with the top bit set: a local table follows, again of 2^(7+1) = 256 entries.
    EXPECT_EQ(uint8_t(b[before - 1 + 17]), 0x87);
    test::GifInfo gif = DecodeGif(path);
    ASSERT_EQ(gif.frames.size(), 4u);
    // Frames already in the file are not rewritten and go on using the global table.
    EXPECT_FALSE(gif.frames[0].local);
    EXPECT_TRUE(gif.frames[2].local);
    EXPECT_TRUE(gif.frames[3].local);
    ExpectFramesMatchRender(rig, gif, 0, 2, 2);
}

// Refusals: the message, no file handle, the file byte for byte as it was.
TEST(GifWriter, AppendRefusalsLeaveTheFileUnchanged) {
    // A valid 160 x 120 GIF made by the writer itself.
    MovieRig small;
    AddFrames(small.doc, 1, 160, 120, 24, Busy);
    ASSERT_TRUE(small.Open(160, 120));
    const std::string gif160 = TempPath("small.gif");
    ASSERT_TRUE(SaveAll(small, gif160));
    const std::string valid = ReadFileBytes(gif160);

    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"screen too small", valid, kMsgScreenTooLarge},
        {"not a GIF", "PNG89a" + valid.substr(6), kMsgWriteFileOpen},
        {"cut off before its trailer", valid.substr(0, valid.size() - 40), kMsgWriteFileOpen},
        {"shorter than a screen descriptor", valid.substr(0, 9), kMsgWriteFileOpen},
        // Header 13 + table 768 + looping 19 + control 8 + descriptor 10: the code size byte.
        {"image data that does not decode", valid.substr(0, 818) + char(42) + valid.substr(819), kMsgWriteFileOpen},
        {"an image without any colour table",
         std::string("GIF89a\xFF\x00\xFF\x00\x00\x00\x00\x2C\0\0\0\0\x01\0\x01\0\x00\x02\x02\x44\x01\x00\x3B", 29),
         kMsgWriteFileOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovieRig rig;
        AddFrames(rig.doc, 1, 320, 240, 24, Busy);
        // Only the size case uses a 320 x 240 picture, too big for the 160 x 120 screen. The
        // others use 100 x 100, which would fit, so their refusal must come from the damaged
        // bytes.
        ASSERT_TRUE(rig.Open(c.message == kMsgScreenTooLarge ? 320 : 100, c.message == kMsgScreenTooLarge ? 240 : 100));
        const std::string path = TempPath("refused.gif");
        ASSERT_TRUE(test::WriteFileBytes(path, c.bytes));
        // Made anew for each case, so that exactly one message is expected every time.
        test::PromptLog prompts;
        EXPECT_FALSE(AppendGifFile(rig.doc, path, nullptr, rig.wnd.GetClientRect()));
        ASSERT_EQ(prompts.texts.size(), 1u);
        EXPECT_EQ(prompts.texts[0], c.message);
        EXPECT_EQ(prompts.icons[0], PromptIcon::Warning);
        EXPECT_EQ(ReadFileBytes(path), c.bytes);
        // A refused append must not leave an export bitmap behind in the document.
        EXPECT_TRUE(rig.doc.m_hExportBitmap.IsNull());
    }
}

TEST(GifWriter, AppendToFilesWithOtherTablesOrDataAfterTheTrailer) {
    MovieRig rig;
    AddFrames(rig.doc, 1, 16, 16, 24, Busy);
    ASSERT_TRUE(rig.Open(16, 16));
    // A GIF87a with a 2-entry global table and one 1 x 1 image, then junk.
    std::string small = std::string("GIF87a\x10\x00\x10\x00\x80\x00\x00", 13) + std::string("\0\0\0\xFF\xFF\xFF", 6);
    // One pixel in 3-bit codes: 44 01 read low bits first gives 4 (clear), 0 (the pixel) and 5
    // (end). The trailer is left off here because the loop below adds it, with or without junk.
    small += std::string("\x2C\0\0\0\0\x01\0\x01\0\x00\x02\x02\x44\x01\x00", 15);
    const std::string path = TempPath("other.gif");
    for (const std::string& tail : {std::string("\x3B"), std::string("\x3Bjunk after the trailer")}) {
        ASSERT_TRUE(test::WriteFileBytes(path, small + tail));
        test::PromptLog prompts;
        ASSERT_TRUE(SaveAll(rig, path, true));
        EXPECT_TRUE(prompts.texts.empty());
        // The file's two-entry table can't stand for the document's 256 colours, so the appended
        // frame brings its own.
        EXPECT_EQ(rig.doc.m_bLocalPalette, 1);
        const std::string b = ReadFileBytes(path);
        // The version is raised from 87a because the control block written before a frame belongs
        // to 89a.
        EXPECT_EQ(b.substr(0, 6), "GIF89a");
        // Holds for the junk case too: the file must end in the new trailer, not in remains of the
        // old tail.
        EXPECT_EQ(uint8_t(b.back()), 0x3B);
        test::GifInfo gif = DecodeGif(path);
        ASSERT_TRUE(gif.ok);
        ASSERT_EQ(gif.frames.size(), 2u);
        EXPECT_TRUE(gif.frames[1].local);
        ExpectFramesMatchRender(rig, gif, 0, 1, 1);
    }
}

TEST(GifWriter, SingleColourPicture) {
    MovieRig rig;
    AddFrames(rig.doc, 1, 64, 48, 24, [](int, int, int) { return 0x204080u; });
    ASSERT_TRUE(rig.Open(64, 48));
    const std::string path = TempPath("flat.gif");
    ASSERT_TRUE(SaveAll(rig, path));
    const std::string b = ReadFileBytes(path);
    // Clear code first: 256 in 9 bits is 0x00 then bit 0 of the next byte set.
    EXPECT_EQ(uint8_t(b[820]), 0x00);
    // The first sub-block's length is at 819, so its data starts at 820. Codes are packed from the
    // low bit up, so bit 8 of the clear code lands in bit 0 of this byte.
    EXPECT_EQ(uint8_t(b[821]) & 1, 1);
    // Each code covers one pixel more than the one before, so n codes cover n(n+1)/2 pixels: 77
    // reach 3003 and 78 reach 3081. At 9 bits each, with clear and end codes, that is about 90
    // bytes.
    EXPECT_LT(b.size(), 820u + 120u);  // 3072 pixels in a growing run: under 90 codes
    test::GifInfo gif = DecodeGif(path);
    ExpectFramesMatchRender(rig, gif, 0, 1);
}

// A folder that does not exist fails silently; a directory where the file
// would go is refused with the writer's "cannot open" message, and stays.
TEST(GifWriter, CreateFailsWhereNoFileCanBeMade) {
    MovieRig rig;
    AddFrames(rig.doc, 1, 8, 8, 24, Busy);
    ASSERT_TRUE(rig.Open(8, 8));
    // One log serves the whole test, so the expected list grows with each refusal that shows a
    // message.
    test::PromptLog prompts;
    EXPECT_FALSE(CreateGifFile(rig.doc, TempPath("no/such/dir.gif"), nullptr, rig.wnd.GetClientRect()));
    EXPECT_TRUE(prompts.texts.empty());
    const std::string dir = TempPath("a-folder.gif");
    ASSERT_EQ(::mkdir(dir.c_str(), 0777), 0);
    EXPECT_FALSE(CreateGifFile(rig.doc, dir, nullptr, rig.wnd.GetClientRect()));
    EXPECT_EQ(prompts.texts, std::vector<std::string>{kMsgWriteFileOpen});
    // A file with two names is refused with the same message, and keeps both.
    const std::string linked = TempPath("linked.gif"), other = TempPath("other-name.gif");
    ASSERT_TRUE(test::WriteFileBytes(linked, "two names"));
    // A hard link: both names lead to the same data, so a write through one would show under the
    // other.
    ASSERT_EQ(::link(linked.c_str(), other.c_str()), 0);
    // Kept in a variable because the error code is examined as well as the failure.
    const Expected<HGIFFILE> refused = CreateGifFile(rig.doc, linked, nullptr, rig.wnd.GetClientRect());
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.Error().Err(), EMLINK);
    EXPECT_EQ(prompts.texts, (std::vector<std::string>{kMsgWriteFileOpen, kMsgWriteFileOpen}));
    EXPECT_EQ(test::ReadFileBytes(other), "two names");
    struct stat st;
    EXPECT_TRUE(::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_TRUE(rig.doc.m_hExportBitmap.IsNull());
    // Checked last, so it covers all the failed attempts above: none may leave a partial save in
    // the folder.
    EXPECT_TRUE(test::SaveLeftovers(test::TempDir()).empty());
}

}  // namespace
}  // namespace zent
