// The document's side of command 32800 (the copy out, the dialog service, the
// copy back on OK) and the Qt-free palette page and GIF page rules, on real
// BMP and GIF documents.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "docs/doctypes.h"
#include "docs/palettes.h"
#include "export/exportsettings.h"
#include "export/gifanimrules.h"
#include "export/palette.h"
#include "export/palettepagemodel.h"
#include "platform/stretch.h"
#include "res/resource.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/testdata.h"

namespace zent {
namespace {

// Writes a generated BMP to the temporary folder and opens it as a document. The checks are
// EXPECTs, so a failure is reported but the document is still returned. A name used again
// overwrites the earlier file.
std::unique_ptr<CDocumentBase> OpenBmp(int w, int h, int bits, const std::string& name) {
    test::BmpBuilder b(w, h, bits);
    std::string path = test::TempPath(name);
    EXPECT_TRUE(b.Write(path));
    auto doc = CreateDocument(DocType::Bmp);
    EXPECT_TRUE(doc->OnOpenDocument(path));
    return doc;
}

// Installs a dialog service for the length of a test. The setter hands back the previous service,
// which the destructor reinstalls; without that, a lambda holding references to a test's locals
// would stay installed after they are gone.
struct ServiceScope {
    explicit ServiceScope(SettingsDialogService s) : old(SetSettingsDialogService(std::move(s))) {}
    ~ServiceScope() { SetSettingsDialogService(std::move(old)); }
    SettingsDialogService old;
};

TEST(EditExportSettings, CopiesOutAndBackOnOkOnly) {
    auto doc = OpenBmp(12, 7, 24, "a24.bmp");
    doc->m_nDelay = 130;
    doc->m_dwEffectFlags = kPaletteBlackWhite | kEffectInvert;
    FormatBlock frame;
    const uint8_t* bits = doc->GetSourceFrame(frame);
    ASSERT_TRUE(bits);
    // Captured by reference, so the same service acts as Cancel in the first call and as OK in the
    // second.
    bool ok = false;
    ServiceScope s([&](SettingsDialogData& d) {
        // These checks run in both calls, so the second one also shows that the cancelled 70 never
        // reached the document.
        EXPECT_EQ(d.m_nDelay, 130);
        EXPECT_EQ(d.m_nFrameCount, 1);
        EXPECT_EQ(d.m_dwEffectFlags, kPaletteBlackWhite | kEffectInvert);
        EXPECT_EQ(d.m_source.Width(), 12);
        EXPECT_EQ(d.m_source.BitCount(), 24);
        EXPECT_EQ(0, std::memcmp(d.m_source.Bits(), bits, d.m_source.SizeBytes()));
        d.m_nDelay = 70;
        d.m_nOffsetB = -9;
        // An edit that must not come back even on OK, since the count describes the file and is
        // not a setting.
        d.m_nFrameCount = 99;
        d.m_nGifFlags = 9;
        d.m_aPalette[4] = RGBQUAD{1, 2, 3, 0};
        return ok;
    });
    EditExportSettings(*doc, nullptr, RECT{});
    EXPECT_EQ(doc->m_nDelay, 130);
    EXPECT_EQ(doc->m_nOffsetB, 0);
    EXPECT_EQ(doc->m_nGifFlags, 0);
    ok = true;
    EditExportSettings(*doc, nullptr, RECT{});
    EXPECT_EQ(doc->m_nDelay, 70);
    EXPECT_EQ(doc->m_nOffsetB, -9);
    EXPECT_EQ(doc->m_nGifFlags, 9);
    EXPECT_EQ(doc->m_aPalette[4], (RGBQUAD{1, 2, 3, 0}));
    EXPECT_EQ(doc->m_nFrameCount, 1) << "the frame count is never stored back";
}

TEST(EditExportSettings, EightBitFrameMakesThePaletteOptimalEvenOnCancel) {
    auto doc = OpenBmp(9, 5, 8, "a8.bmp");
    // Starts from another palette kind, so the change to optimal is visible; the glass flag must
    // survive it.
    doc->m_dwEffectFlags = kPaletteStandard | kEffectGlass;
    ServiceScope s([](SettingsDialogData& d) {
        EXPECT_EQ(d.m_dwEffectFlags & kPaletteKindMask, kPaletteOptimal);
        return false;
    });
    EditExportSettings(*doc, nullptr, RECT{});
    // The service returned false, yet the new kind and the frame's table are in the document: they
    // are set outside the copy back that needs OK.
    EXPECT_EQ(doc->m_dwEffectFlags, kPaletteOptimal | kEffectGlass);
    auto table = test::TestPalette(256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(doc->m_aPalette[i], table[i]) << i;
}

TEST(EditExportSettings, NoServiceIsCancel) {
    auto doc = OpenBmp(4, 4, 24, "b24.bmp");
    // An empty service, which leaves nothing to call; the document must come through unchanged.
    ServiceScope s({});
    doc->m_nStartFrame = 3;
    EditExportSettings(*doc, nullptr, RECT{});
    EXPECT_EQ(doc->m_nStartFrame, 3);
}

// The palette page without a window, on a real 24-bit frame.
struct Page {
    // Follows the order the model needs: the data is filled from the document, copied into the
    // model, and only then does Start build a preview that fits a square of the given side. The
    // data stays available as the source frame for the tests.
    explicit Page(CDocumentBase& doc, int area = 129) {
        PrepareSettingsData(doc, data);
        model.CopyIn(data);
        model.Start(area, area);
    }
    SettingsDialogData data;
    CPalettePageModel model;
};

TEST(PalettePageModel, StartUsesTheKindsTableAndReducesTheFrame) {
    auto doc = OpenBmp(20, 10, 24, "c24.bmp");
    doc->m_nOffsetR = 300;  // beyond the scroll bar: the bar holds it at 255
    Page p(*doc);
    EXPECT_EQ(p.model.ScrollPos(kChannelRed), 255);
    EXPECT_EQ(p.model.m_nOffsetR, 255);
    EXPECT_EQ(p.model.OffsetText(kChannelRed), "255");
    EXPECT_EQ(p.model.m_nOptimalParam, 2);
    const Dib& pre = p.model.Preview();
    ASSERT_EQ(pre.BitCount(), 8);
    ASSERT_EQ(pre.Width(), 20);
    // The expected indices come from the plain standard table, although red is offset by 255.
    // Offsets change the colours shown, not the choice of index.
    RGBQUAD standard[256];
    FillStandardPalette(standard);
    const Dib& src = p.data.m_source;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            RGBQUAD c = SourcePixel(src.Format(), src.Bits(), x, y);
            uint8_t want = CNearestColor::Search(standard, 256, c.rgbRed, c.rgbGreen, c.rgbBlue);
            // SourcePixel counts y from the top while preview rows are bottom-up, hence 9 - y for
            // a height of 10.
            ASSERT_EQ(pre.Row(9 - y)[x], want) << x << "," << y;
        }
}

TEST(PalettePageModel, ScrollCodes) {
    // A line moves by 1 and a page by 16, so 3 becomes 19, and -250 stops at -255 instead of
    // reaching -266. A thumb position may arrive as an unsigned 16-bit word: 0xFFD8 is 65496,
    // which is -40 when read as signed. End of scroll and the unknown code 42 keep the position
    // and ignore the thumb value.
    struct Case {
        int code, pos, thumb, want;
    } cases[] = {
        {id::SB_LINELEFT, 0, 0, -1},        {id::SB_LINERIGHT, 254, 0, 255}, {id::SB_LINERIGHT, 255, 0, 255},
        {id::SB_PAGELEFT, -250, 0, -255},   {id::SB_PAGERIGHT, 3, 0, 19},    {id::SB_THUMBTRACK, 0, 0xFFD8, -40},
        {id::SB_THUMBPOSITION, 9, 100, 100}, {id::SB_THUMBTRACK, 0, -40, -40}, {id::SB_LEFT, 7, 0, -255},
        {id::SB_RIGHT, 7, 0, 255},          {id::SB_ENDSCROLL, 7, 99, 7},    {42, -3, 99, -3},
    };
    for (const Case& c : cases) EXPECT_EQ(OffsetScrollPosition(c.code, c.pos, c.thumb), c.want) << c.code;
}

TEST(PalettePageModel, OffsetsApplyOnlyOnChangeAndNeverTouchPixels) {
    auto doc = OpenBmp(16, 8, 24, "d24.bmp");
    Page p(*doc);
    // A copy taken before the scrolling, because the model's own preview is what might change.
    std::vector<uint8_t> pixels(p.model.Preview().Bits(), p.model.Preview().Bits() + p.model.Preview().SizeBytes());
    p.model.OnOffsetScroll(kChannelGreen, id::SB_THUMBTRACK, 40);
    p.model.OnOffsetScroll(kChannelBlue, id::SB_LEFT, 0);
    const FormatBlock& pre = p.model.PreviewFormat();
    for (int i = 0; i < 256; ++i) {
        // The model's palette keeps the table without offsets, and only the preview's table
        // carries them. Each new offset can therefore start from the base colours instead of
        // piling up on earlier, clamped ones.
        EXPECT_EQ(pre.colors[i].rgbGreen, std::min(p.model.m_aPalette[i].rgbGreen + 40, 255));
        // SB_LEFT sends the bar to -255, which takes every blue value down to 0.
        EXPECT_EQ(pre.colors[i].rgbBlue, 0);
        EXPECT_EQ(pre.colors[i].rgbRed, p.model.m_aPalette[i].rgbRed);
    }
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), p.model.Preview().Bits()));
    p.model.CopyOut(p.data);
    EXPECT_EQ(p.data.m_nOffsetG, 40);
    EXPECT_EQ(p.data.m_nOffsetB, -255);
}

TEST(PalettePageModel, OptimalFromTheOffsetTableAndTwiceInARow) {
    test::BmpBuilder b(40, 30, 24);  // its fixed pattern has many colours
    std::string path = test::TempPath("e24.bmp");
    ASSERT_TRUE(b.Write(path));
    auto doc = CreateDocument(DocType::Bmp);
    ASSERT_TRUE(doc->OnOpenDocument(path));
    Page p(*doc);
    p.model.OnOffsetScroll(kChannelRed, id::SB_THUMBTRACK, 20);
    // The table as shown, with red raised by 20; the optimal palette is built from this and not
    // from the base table.
    FormatBlock start = p.model.PreviewFormat();
    p.model.OnOptimalParam(0);
    p.model.OnOptimal();
    RGBQUAD want[256];
    // BuildOptimalPalette reads its starting table from the array it fills, so want must be seeded
    // first.
    std::memcpy(want, start.colors, sizeof want);
    ASSERT_TRUE(BuildOptimalPalette(p.data.m_source.Format(), p.data.m_source.Bits(), p.data.m_source.SizeBytes(),
                                    0, want));
    EXPECT_EQ(0, std::memcmp(p.model.m_aPalette.data(), want, sizeof want));
    EXPECT_EQ(0, std::memcmp(p.model.PreviewFormat().colors, want, sizeof want));
    // The offset is now part of the new table. Left at 20, it would be added a second time, and
    // the preview's table would no longer equal the palette.
    EXPECT_EQ(p.model.m_nOffsetR, 0);
    EXPECT_EQ(p.model.ScrollPos(kChannelRed), 0);
    EXPECT_EQ(p.model.PaletteKind(), kPaletteOptimal);
    // The preview is reduced again to the new table.
    const Dib& src = p.data.m_source;
    RGBQUAD c = SourcePixel(src.Format(), src.Bits(), 5, 5);
    EXPECT_EQ(p.model.Preview().Row(30 - 1 - 5)[5], CNearestColor::Search(want, 256, c.rgbRed, c.rgbGreen, c.rgbBlue));
    // A second press starts from the first result.
    ASSERT_TRUE(BuildOptimalPalette(src.Format(), src.Bits(), src.SizeBytes(), 0, want));
    p.model.OnOptimal();
    EXPECT_EQ(0, std::memcmp(p.model.m_aPalette.data(), want, sizeof want));
}

TEST(PalettePageModel, PreviewSize) {
    // Pictures that fit keep their size and larger ones shrink to the area by their longer side.
    // The shorter side is cut, not rounded: 100 * 193 / 400 = 48.25 gives 48, and 999 * 193 / 1000
    // = 192.8 gives 192.
    struct Case {
        int w, h, area, pw, ph;
    } cases[] = {
        {100, 50, 193, 100, 50}, {193, 193, 193, 193, 193}, {400, 100, 193, 193, 48},
        {100, 400, 193, 48, 193}, {1000, 999, 193, 193, 192},
    };
    for (const Case& c : cases) {
        auto doc = OpenBmp(c.w, c.h, 24, "size.bmp");
        Page p(*doc, c.area);
        EXPECT_EQ(p.model.PreviewWidth(), c.pw) << c.w << "x" << c.h;
        EXPECT_EQ(p.model.PreviewHeight(), c.ph) << c.w << "x" << c.h;
    }
}

// zent-export's start without a preview: after every sequence of page
// actions the values copied out are those of the page with its preview.
TEST(PalettePageModel, StartWithoutPreviewKeepsEveryValue) {
    using Step = void (*)(CPalettePageModel&);
    // The lambdas capture nothing, so they convert to plain function pointers and the same step
    // can run on both models. The empty sequence compares the state right after the start; the
    // last one sets offsets both before and after the optimal palette is built.
    const std::vector<std::vector<Step>> sequences = {
        {},
        {[](CPalettePageModel& m) { m.OnStandard(); }},
        {[](CPalettePageModel& m) { m.OnBlackWhite(); }},
        {[](CPalettePageModel& m) { m.OnOffsetScroll(kChannelRed, id::SB_THUMBTRACK, 25); },
         [](CPalettePageModel& m) { m.OnOptimalParam(5); }, [](CPalettePageModel& m) { m.OnOptimal(); },
         [](CPalettePageModel& m) { m.OnOffsetScroll(kChannelBlue, id::SB_PAGELEFT, 0); },
         [](CPalettePageModel& m) { m.OnTransparentChosen(true, 7); }},
    };
    for (int bits : {24, 8}) {
        auto doc = OpenBmp(40, 30, bits, "nopreview.bmp");
        // A non-zero offset from the outset, so even the empty sequence compares tables that have
        // an offset applied.
        doc->m_nOffsetG = -30;
        for (size_t i = 0; i < sequences.size(); ++i) {
            // Both models are made anew for each sequence, so no page action carries over to the
            // next.
            Page shown(*doc);
            SettingsDialogData data;
            PrepareSettingsData(*doc, data);
            CPalettePageModel hidden;
            hidden.CopyIn(data);
            // Takes the place of Start and, like it, comes after CopyIn.
            hidden.StartWithoutPreview();
            EXPECT_TRUE(hidden.Preview().IsNull());
            for (Step step : sequences[i]) {
                step(shown.model);
                step(hidden);
            }
            // CopyOut writes over copies that begin as each model's own input, so the fields
            // compared below show what the page passes on.
            SettingsDialogData a = shown.data, b = data;
            shown.model.CopyOut(a);
            hidden.CopyOut(b);
            SCOPED_TRACE(testing::Message() << bits << " bits, sequence " << i);
            EXPECT_EQ(0, std::memcmp(a.m_aPalette.data(), b.m_aPalette.data(), sizeof a.m_aPalette));
            // The table with offsets is kept up to date even where there are no preview pixels to
            // show it.
            EXPECT_EQ(0, std::memcmp(shown.model.PreviewFormat().colors, hidden.PreviewFormat().colors,
                                     sizeof(RGBQUAD) * 256));
            EXPECT_EQ(a.m_dwEffectFlags, b.m_dwEffectFlags);
            EXPECT_EQ(a.m_nOffsetR, b.m_nOffsetR);
            EXPECT_EQ(a.m_nOffsetG, b.m_nOffsetG);
            EXPECT_EQ(a.m_nOffsetB, b.m_nOffsetB);
            EXPECT_EQ(a.m_nGifFlags, b.m_nGifFlags);
            EXPECT_EQ(shown.model.TransparentSwatch(), hidden.TransparentSwatch());
            // Steps such as OnOptimal reduce the preview again on the shown page; here they must
            // not create one.
            EXPECT_TRUE(hidden.Preview().IsNull());
        }
    }
}

TEST(PalettePageModel, ColourChoices) {
    CPalettePageModel m;
    m.m_nGifFlags = 0x80 | 0x10 | 0x01;
    m.OnBackgroundChosen(true, 12);
    // Choosing a colour replaces bit 0x10 with 0x08 and leaves 0x80 and 0x01 as they were.
    EXPECT_EQ(m.m_nGifFlags, 0x80 | 0x08 | 0x01);
    EXPECT_EQ(m.m_nBackgroundIndex, 12);
    m.OnBackgroundChosen(false, 0);
    // Choosing none leaves both background bits clear, and the swatch falls back to a light grey.
    EXPECT_EQ(m.m_nGifFlags, 0x80 | 0x01);
    EXPECT_EQ(m.BackgroundSwatch(), RgbToCanvas(192, 192, 192));
    m.OnTransparentChosen(false, 0);
    EXPECT_EQ(m.m_nGifFlags, 0x80);
    m.OnTransparentChosen(true, 300);  // no such entry: shown as no colour
    EXPECT_EQ(m.TransparentSwatch(), RgbToCanvas(192, 192, 192));
}

TEST(GifAnimRules, ReadingTheEdits) {
    // Spaces around a number are accepted, but a plus sign or trailing letters make the whole text
    // 0. So does a value outside 32 bits: 2147483648 is one too many and gives 0, not the nearest
    // limit.
    struct Num {
        const char* text;
        int32_t value;
    } nums[] = {{"12", 12},       {" -7 ", -7}, {"", 0},           {"abc", 0},         {"12a", 0},
                {"-", 0},         {"+5", 0},    {"2147483647", 2147483647}, {"2147483648", 0},
                {"-2147483648", INT32_MIN}, {"99999999999999999999", 0}};
    for (const Num& n : nums) EXPECT_EQ(ReadEditNumber(n.text), n.value) << n.text;

    GifAnimValues v;
    v.m_nStartFrame = 1;
    v.m_nEndFrame = 5;
    // Returns true when the other end of the range forced a change: a start of 7 lies above the
    // end 5, so the end is raised to 7.
    EXPECT_TRUE(ReadStartFrame(v, 7));
    EXPECT_EQ(v.m_nEndFrame, 7);
    // An end of 3 lies below the start 7, so the end is set to 7 and the result is true again.
    EXPECT_TRUE(ReadEndFrame(v, 3));
    EXPECT_EQ(v.m_nEndFrame, 7);
    EXPECT_FALSE(ReadEndFrame(v, -1)) << "unsigned: -1 is above 7";
    EXPECT_EQ(v.m_nEndFrame, -1);
    // The end is already -1, so the new start does not lie above it and nothing has to move.
    EXPECT_TRUE(ReadStartFrame(v, -1) == false);
    EXPECT_TRUE(ReadEndFrame(v, 4)) << "4 is below the start -1 read unsigned";
    EXPECT_EQ(v.m_nEndFrame, -1);
    ReadDelay(v, 12);
    EXPECT_EQ(v.m_nDelay, 120);
    // Delays are stored as ten times the number typed. Here that would be 3000000000, beyond 32
    // signed bits, so it is held at the maximum.
    ReadDelay(v, 300000000);
    EXPECT_EQ(v.m_nDelay, INT32_MAX);
    // The way back divides by ten and drops the rest: 125 gives 12.
    EXPECT_EQ(DelayUnits(125), 12);
    // Only the low 16 bits remain: 70000 - 65536 = 4464.
    EXPECT_EQ(UpDownValue(70000), 4464);
    EXPECT_EQ(RangeButton(0), 0);
    EXPECT_EQ(RangeButton(1), 1);
    // Any value other than 0 and 1 is expected to select button 2, the one choice for which the
    // range edits are enabled below.
    EXPECT_EQ(RangeButton(7), 2);
    EXPECT_FALSE(RangeEditsEnabled(1));
    EXPECT_TRUE(RangeEditsEnabled(2));
}

}  // namespace
}  // namespace zent
