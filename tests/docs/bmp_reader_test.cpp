// The BMP document on files made byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "docs/bmpdoc.h"
#include "docs/palettes.h"
#include "platform/prompt.h"
#include "support/bmp_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

std::string Save(const BmpBuilder& b, const std::string& name = "t.bmp") {
    std::string path = TempPath(name);
    EXPECT_TRUE(b.Write(path));
    return path;
}

std::string Bits(const CBmpDoc& doc) {
    return std::string(reinterpret_cast<const char*>(doc.m_hFrameBits.data()), doc.m_hFrameBits.size());
}

// No message of its own: any question asked fails the test.
struct NoPrompts {
    NoPrompts() {
        m_prev = SetPromptResponder([](const std::string& t, PromptIcon, PromptButtons) {
            ADD_FAILURE() << "unexpected message: " << t;
            return PromptReply::No;
        });
    }
    ~NoPrompts() { SetPromptResponder(m_prev); }
    PromptResponder m_prev;
};

}  // namespace

TEST(BmpReader, EightBit320x240KeepsItsOwnColourTable) {
    NoPrompts quiet;
    BmpBuilder b(320, 240, 8);
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
    EXPECT_EQ(doc.m_nFrameCount, 1);
    const BITMAPINFOHEADER& h = doc.m_hFormat->hdr;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 320);
    EXPECT_EQ(h.biHeight, 240);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biSizeImage, 76800u);
    EXPECT_EQ(doc.m_nPixelOffset, 14u + 40 + 1024);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(doc.m_hFormat->colors[i], b.PaletteEntries()[size_t(i)]) << i;
    EXPECT_EQ(Bits(doc), b.Picture());
    // The export palette is the standard one, not the file's table.
    RGBQUAD standard[256];
    FillStandardPalette(standard);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(doc.m_aPalette[i].rgbRed, standard[i].rgbRed);
        EXPECT_EQ(doc.m_aPalette[i].rgbGreen, standard[i].rgbGreen);
        EXPECT_EQ(doc.m_aPalette[i].rgbBlue, standard[i].rgbBlue);
    }
    ASSERT_NE(doc.m_hViewFormat, nullptr);
    EXPECT_EQ(doc.m_hViewFormat->hdr.biWidth, 0);
    // Only frame 0 exists; the picture stays.
    doc.m_nCurFrame = 1;
    std::memset(doc.m_hFrameBits.data(), 0x5A, 10);
    EXPECT_FALSE(doc.LoadCurrentFrame());
    EXPECT_EQ(doc.m_hFrameBits[0], 0x5A);
    doc.m_nCurFrame = 0;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    EXPECT_EQ(Bits(doc), b.Picture());
}

TEST(BmpReader, TwentyFourBit101x10PadsRowsTo304Bytes) {
    BmpBuilder b(101, 10, 24);
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
    EXPECT_EQ(b.Stride(), 304u);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 3040u);
    EXPECT_EQ(doc.m_hFrameBits.size(), 3040u);
    EXPECT_EQ(Bits(doc), b.Picture());
}

TEST(BmpReader, PixelsAreReadFromTheFileHeadersOffset) {
    BmpBuilder b(17, 9, 8);
    b.Gap(333);
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
    EXPECT_EQ(doc.m_nPixelOffset, 14u + 40 + 1024 + 333);
    EXPECT_EQ(Bits(doc), b.Picture());
}

TEST(BmpReader, AShortColourTableStillFillsTheBlockFromWhatFollows) {
    BmpBuilder b(16, 4, 8);
    b.Palette(TestPalette(16)).ClrUsed(16);
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
    EXPECT_EQ(doc.m_hFormat->hdr.biClrUsed, 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(doc.m_hFormat->colors[i], b.PaletteEntries()[size_t(i)]);
    // Entry 16 onwards: the first pixel bytes of the file.
    EXPECT_EQ(std::memcmp(&doc.m_hFormat->colors[16], b.Picture().data(), b.Picture().size()), 0);
    EXPECT_EQ(Bits(doc), b.Picture());
}

TEST(BmpReader, LowAndHighDepthsAreHeldAsTheyAre) {
    for (int bits : {1, 4, 16, 32}) {
        BmpBuilder b(13, 7, bits);
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b))) << bits;
        EXPECT_EQ(doc.m_hFormat->hdr.biBitCount, bits);
        EXPECT_EQ(Bits(doc), b.Picture()) << bits;
    }
}

TEST(BmpReader, LongerHeadersAndTopDownRowsAreConverted) {
    {
        BmpBuilder b(9, 5, 8);
        b.HeaderSize(124);
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
        EXPECT_EQ(doc.m_hFormat->hdr.biSize, 40u);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(doc.m_hFormat->colors[i], b.PaletteEntries()[size_t(i)]);
        EXPECT_EQ(Bits(doc), b.Picture());
    }
    {
        BmpBuilder b(11, 6, 24);
        b.TopDown();
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
        EXPECT_EQ(doc.m_hFormat->hdr.biHeight, 6);
        EXPECT_EQ(Bits(doc), b.Picture());
        ASSERT_TRUE(doc.LoadCurrentFrame());  // a reload turns the rows again
        EXPECT_EQ(Bits(doc), b.Picture());
    }
    {
        BmpBuilder b(10, 3, 32);
        b.HeaderSize(108).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF);
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
        EXPECT_EQ(doc.m_hFormat->hdr.biCompression, 0u);
        EXPECT_EQ(Bits(doc), b.Picture());
    }
}

TEST(BmpReader, RefusesHeadersThatDoNotDescribePixelsInTheFile) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"RLE8", BmpBuilder(8, 8, 8).Compression(1).Bytes()});
    cases.push_back({"bit fields with other masks", BmpBuilder(8, 8, 16).Compression(3).Masks(0xF800, 0x07E0, 0x1F).Bytes()});
    cases.push_back({"JPEG inside", BmpBuilder(8, 8, 24).Compression(4).Bytes()});
    cases.push_back({"core header", BmpBuilder(8, 8, 24).HeaderSize(12).Bytes()});
    cases.push_back({"header size 1000", BmpBuilder(8, 8, 24).HeaderSize(1000).Bytes()});
    cases.push_back({"depth 7", BmpBuilder(8, 8, 7).Bytes()});
    cases.push_back({"depth 0", BmpBuilder(8, 8, 0).Bytes()});
    cases.push_back({"width 0", BmpBuilder(0, 8, 24).Bytes()});
    cases.push_back({"negative width", BmpBuilder(-8, 8, 24).Bytes()});
    cases.push_back({"height 0", BmpBuilder(8, 0, 24).Bytes()});
    cases.push_back({"height INT_MIN", BmpBuilder(8, 1, 24).HeightField(INT32_MIN).Bytes()});
    cases.push_back({"absurd size", BmpBuilder(8, 1, 24).HeightField(30000).Bytes()});
    cases.push_back({"beyond the limits", BmpBuilder(40000, 1, 8).Bytes()});
    cases.push_back({"pixels cut short", BmpBuilder(20, 20, 24).Bytes().substr(0, 14 + 40 + 60 * 19)});
    cases.push_back({"offset past the end", BmpBuilder(8, 8, 24).PixelOffsetField(0xFFFFFFF0u).Bytes()});
    cases.push_back({"offset inside the headers", BmpBuilder(8, 8, 24).PixelOffsetField(20).Bytes()});
    cases.push_back({"only a file header", BmpBuilder(8, 8, 24).Bytes().substr(0, 14)});
    cases.push_back({"header cut", BmpBuilder(8, 8, 24).Bytes().substr(0, 40)});
    cases.push_back({"empty", ""});
    NoPrompts quiet;
    for (const Case& c : cases) {
        const std::string path = TempPath("bad.bmp");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        CBmpDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(path)) << c.what;
        EXPECT_EQ(doc.m_hFormat, nullptr) << c.what;
        EXPECT_TRUE(doc.m_hFrameBits.empty()) << c.what;
        EXPECT_EQ(doc.m_hViewFormat, nullptr) << c.what;
        EXPECT_EQ(doc.m_hExportFormat, nullptr) << c.what;
    }
}

TEST(BmpReader, AFileThatShrinksAfterTheOpenKeepsTheRestOfTheBuffer) {
    BmpBuilder b(8, 4, 24);
    const std::string path = Save(b);
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    std::string bytes = ReadFileBytes(path);
    const size_t keep = b.PixelOffset() + 24;
    bytes.resize(keep);
    std::string changed = bytes;
    for (size_t i = b.PixelOffset(); i < keep; ++i) changed[i] = char(0x11);
    ASSERT_TRUE(WriteFileBytes(path, changed));
    ASSERT_TRUE(doc.LoadCurrentFrame());
    std::string want = b.Picture();
    std::fill_n(want.begin(), 24, char(0x11));
    EXPECT_EQ(Bits(doc), want);
}
