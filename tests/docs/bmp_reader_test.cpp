// The BMP document on files made byte by byte.
#include <gtest/gtest.h>

#include <cstring>

#include "docs/bmpdoc.h"
#include "docs/palettes.h"
#include "platform/prompt.h"
#include "res/messages.h"
#include "support/bmp_builder.h"
#include "support/testdata.h"

using namespace zent;
using namespace zent::test;

namespace {

// A failed write is recorded but does not stop the test, because ASSERT macros cannot be used in a
// function that returns a value. Calls that leave the name out share one file, so a later save
// replaces the earlier one.
std::string Save(const BmpBuilder& b, const std::string& name = "t.bmp") {
    std::string path = TempPath(name);
    EXPECT_TRUE(b.Write(path));
    return path;
}

// Copies the whole buffer, row padding included, so a comparison with the builder's picture also
// covers the padding bytes and the total size.
std::string Bits(const CBmpDoc& doc) {
    return std::string(reinterpret_cast<const char*>(doc.m_hFrameBits.data()), doc.m_hFrameBits.size());
}

// Answers every question and records what was asked.
struct ScriptedPrompts {
    struct Asked {
        std::string text;
        PromptIcon icon;
    };
    // The responder keeps a pointer to this object, so the object must stay where it is until the
    // destructor has put the previous responder back.
    ScriptedPrompts() {
        m_prev = SetPromptResponder([this](const std::string& t, PromptIcon i, PromptButtons) {
            asked.push_back({t, i});
            return PromptReply::Ok;
        });
    }
    // Restoring the saved responder lets these objects nest, as long as they are destroyed in the
    // reverse order of their creation, which block scope ensures.
    ~ScriptedPrompts() { SetPromptResponder(m_prev); }
    std::vector<Asked> asked;

private:
    PromptResponder m_prev;
};

// No message: any question asked fails the test.
struct NoPrompts {
    NoPrompts() {
        m_prev = SetPromptResponder([](const std::string& t, PromptIcon, PromptButtons) {
            // ADD_FAILURE does not end the test, so the caller still needs an answer and gets No.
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
    // 320 one-byte pixels are already a multiple of 4, so rows carry no padding: 320 * 240 =
    // 76800.
    EXPECT_EQ(h.biSizeImage, 76800u);
    // The file header takes 14 bytes, the bitmap header 40 and the 256 colours 1024, so pixels
    // start at 1078.
    EXPECT_EQ(doc.m_nPixelOffset, 14u + 40 + 1024);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(doc.m_hFormat->colors[i], b.PaletteEntries()[size_t(i)]) << i;
    EXPECT_EQ(Bits(doc), b.Picture());
    // The export palette is the standard one, not the file's table.
    RGBQUAD standard[256];
    FillStandardPalette(standard);
    for (int i = 0; i < 256; ++i) {
        // The three colour channels are compared one by one, which leaves the reserved byte of the
        // entries out of the check.
        EXPECT_EQ(doc.m_aPalette[i].rgbRed, standard[i].rgbRed);
        EXPECT_EQ(doc.m_aPalette[i].rgbGreen, standard[i].rgbGreen);
        EXPECT_EQ(doc.m_aPalette[i].rgbBlue, standard[i].rgbBlue);
    }
    ASSERT_NE(doc.m_hViewFormat, nullptr);
    // The view format block exists after the open, but its width is still 0.
    EXPECT_EQ(doc.m_hViewFormat->hdr.biWidth, 0);
    // Only frame 0 exists; the picture stays.
    doc.m_nCurFrame = 1;
    // The marker bytes show whether the refused load touched the buffer. The later load of frame 0
    // must read the file again to replace them, so it cannot pass by doing nothing.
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
    // A row is 101 * 3 = 303 bytes, rounded up to the next multiple of 4, and ten rows of 304 give
    // 3040.
    EXPECT_EQ(b.Stride(), 304u);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 3040u);
    EXPECT_EQ(doc.m_hFrameBits.size(), 3040u);
    EXPECT_EQ(Bits(doc), b.Picture());
}

TEST(BmpReader, PixelsAreReadFromTheFileHeadersOffset) {
    BmpBuilder b(17, 9, 8);
    // Puts 333 bytes between the colour table and the pixels. A reader that took the pixels to
    // follow the table directly would start 333 bytes too early.
    b.Gap(333);
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
    EXPECT_EQ(doc.m_nPixelOffset, 14u + 40 + 1024 + 333);
    EXPECT_EQ(Bits(doc), b.Picture());
}

TEST(BmpReader, AShortColourTableStillFillsTheBlockFromWhatFollows) {
    BmpBuilder b(16, 4, 8);
    // The table has 16 entries while the block has room for 256. The picture is 16 * 4 = 64 bytes,
    // which land in entries 16 to 31 of the block. The pixels themselves must still come from
    // their own offset.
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
    // Depths 8 and 24 have tests of their own. A width of 13 makes each of these rows need padding
    // or a partly used byte: at 1 bit it takes 13 bits in a 4-byte row, at 16 bits 26 bytes in a
    // row of 28.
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
        // The colour table follows the header, so with 124 bytes it starts 84 bytes later than
        // after a 40-byte one. The document's own header is always cut to 40.
        b.HeaderSize(124);
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
        EXPECT_EQ(doc.m_hFormat->hdr.biSize, 40u);
        for (int i = 0; i < 256; ++i) EXPECT_EQ(doc.m_hFormat->colors[i], b.PaletteEntries()[size_t(i)]);
        EXPECT_EQ(Bits(doc), b.Picture());
    }
    {
        BmpBuilder b(11, 6, 24);
        // The rows are stored from the top, but the document holds them from the bottom with a
        // positive height, so consumers see a single row order.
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
        // These masks name the byte order that plain 32-bit pixels have anyway, so the pixels stay
        // as stored and only the compression field becomes 0. Other masks lead to 24-bit pixels.
        b.HeaderSize(108).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF);
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b)));
        EXPECT_EQ(doc.m_hFormat->hdr.biCompression, 0u);
        EXPECT_EQ(Bits(doc), b.Picture());
    }
}

TEST(BmpReader, RefusesHeadersThatDoNotDescribePixelsInTheFileWithTheFormatMessage) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"JPEG inside", BmpBuilder(8, 8, 24).Compression(4).Bytes()});
    cases.push_back({"RLE8 of depth 4", BmpBuilder(8, 8, 4).Compression(1).Bytes()});
    // Run-length data starts at the bottom row, so a negative height has no meaning for it.
    cases.push_back({"RLE top-down", BmpBuilder(8, 8, 8).Compression(1).HeightField(-8).Bytes()});
    cases.push_back({"bit fields of 24 bits", BmpBuilder(8, 8, 24).Compression(3).Masks(0xFF0000, 0xFF00, 0xFF).Bytes()});
    // 0xF00F is two separate groups of bits, which cannot be read as one channel by a shift.
    cases.push_back({"mask with a gap", BmpBuilder(8, 8, 16).Compression(3).Masks(0xF00F, 0x0F0, 0).Bytes()});
    // 0x1F0000 covers bits 16 to 20, beyond a 16-bit pixel.
    cases.push_back({"mask past 16 bits", BmpBuilder(8, 8, 16).Compression(3).Masks(0x1F0000, 0x7E0, 0x1F).Bytes()});
    // With the 64-byte OS/2 header, compression 3 means Huffman coding, not the bit fields it
    // means elsewhere.
    cases.push_back({"OS/2 Huffman", BmpBuilder(8, 8, 1).HeaderSize(64).Compression(3).Bytes()});
    cases.push_back({"header size 1000", BmpBuilder(8, 8, 24).HeaderSize(1000).Bytes()});
    cases.push_back({"header size 14", BmpBuilder(8, 8, 24).HeaderSize(14).Bytes()});
    cases.push_back({"depth 7", BmpBuilder(8, 8, 7).Bytes()});
    cases.push_back({"depth 0", BmpBuilder(8, 8, 0).Bytes()});
    cases.push_back({"width 0", BmpBuilder(0, 8, 24).Bytes()});
    cases.push_back({"negative width", BmpBuilder(-8, 8, 24).Bytes()});
    cases.push_back({"height 0", BmpBuilder(8, 0, 24).Bytes()});
    // INT32_MIN has no positive counterpart in 32 bits, so it cannot simply be negated as other
    // top-down heights are.
    cases.push_back({"height INT_MIN", BmpBuilder(8, 1, 24).HeightField(INT32_MIN).Bytes()});
    cases.push_back({"beyond the limits", BmpBuilder(40000, 1, 8).Bytes()});
    // So close to the 32-bit limit, adding a size to the offset would wrap round to a small number
    // and seem to lie in the file.
    cases.push_back({"offset past the end", BmpBuilder(8, 8, 24).PixelOffsetField(0xFFFFFFF0u).Bytes()});
    cases.push_back({"offset at the end", BmpBuilder(8, 8, 24).Pixels("").Bytes()});
    // 20 lies within the first 14 + 40 bytes, so headers would be drawn as pixels.
    cases.push_back({"offset inside the headers", BmpBuilder(8, 8, 24).PixelOffsetField(20).Bytes()});
    cases.push_back({"only a file header", BmpBuilder(8, 8, 24).Bytes().substr(0, 14)});
    // 40 bytes hold the file header and only 26 of the 40 bytes of the bitmap header.
    cases.push_back({"header cut", BmpBuilder(8, 8, 24).Bytes().substr(0, 40)});
    cases.push_back({"empty", ""});
    for (const Case& c : cases) {
        // A new recorder for each case makes the count of exactly one message hold per file.
        ScriptedPrompts prompts;
        const std::string path = TempPath("bad.bmp");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        CBmpDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(path)) << c.what;
        // A refused file leaves no block behind, neither the format nor the view and export blocks
        // derived for it.
        EXPECT_EQ(doc.m_hFormat, nullptr) << c.what;
        EXPECT_TRUE(doc.m_hFrameBits.empty()) << c.what;
        EXPECT_EQ(doc.m_hViewFormat, nullptr) << c.what;
        EXPECT_EQ(doc.m_hExportFormat, nullptr) << c.what;
        ASSERT_EQ(prompts.asked.size(), 1u) << c.what;
        EXPECT_EQ(prompts.asked[0].text, "このファイル形式はサポートされていません。") << c.what;
        EXPECT_EQ(prompts.asked[0].icon, PromptIcon::Warning) << c.what;
    }
}

// Channels of any width are widened to 8 bits: narrower ones repeat their
// bits (all ones gives 255), wider ones keep their top 8 bits.
TEST(BmpReader, ColourMasksOfAnyWidthBecomeTwentyFourBitPixels) {
    // In 5-6-5 the pixel 0x7C3F has red 15, green 33 and blue 31. Repeating the top bits gives 15
    // * 8 + 3 = 0x7B, 33 * 4 + 2 = 0x86 and 0xFF. In 1-6-9 the blue value 100 has 9 bits and loses
    // the lowest, giving 50. A mask of 0 gives a channel of 0.
    struct Case {
        const char* what;
        int bits;
        uint32_t r, g, b;
        uint32_t pixel;                 // the one stored pixel value
        uint8_t red, green, blue;       // what it becomes
    };
    const Case cases[] = {
        {"5-6-5", 16, 0xF800, 0x07E0, 0x001F, 0x7C3F, 0x7B, 0x86, 0xFF},
        {"4-4-4", 16, 0x0F00, 0x00F0, 0x000F, 0x0F3A, 0xFF, 0x33, 0xAA},
        {"1-6-9", 16, 0x8000, 0x7E00, 0x01FF, 0x8000 | (21u << 9) | 100, 0xFF, 0x55, 50},
        {"no red", 16, 0, 0x7E00, 0x01FF, 0x7E00 | 0x1FF, 0, 0xFF, 0xFF},
        {"10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, (1023u << 20) | (200u << 10) | 3, 0xFF, 50, 0},
        {"R in the low byte", 32, 0xFF, 0xFF00, 0xFF0000, 0x00C08040, 0x40, 0x80, 0xC0},
        {"3-3-2 in 32 bits", 32, 0xE0000000, 0x1C000000, 0x03000000, 0xA1000000, 0xB6, 0x00, 0x55},
    };
    NoPrompts quiet;
    for (const Case& c : cases) {
        BmpBuilder b(3, 2, c.bits);
        std::string rows(b.Stride() * 2, '\0');
        // Writes the same value into all six pixels, low byte first. Index i is split into row i /
        // 3 and column i % 3, and the padding of each row stays zero.
        for (int i = 0; i < 3 * 2; ++i) {
            const size_t at = size_t(i / 3) * b.Stride() + size_t(i % 3) * size_t(c.bits / 8);
            for (int k = 0; k < c.bits / 8; ++k) rows[at + size_t(k)] = char(c.pixel >> (8 * k));
        }
        b.Compression(3).Masks(c.r, c.g, c.b).Pixels(rows);
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(b))) << c.what;
        ASSERT_EQ(doc.m_hFormat->hdr.biBitCount, 24) << c.what;
        EXPECT_EQ(doc.m_hFormat->hdr.biCompression, 0u) << c.what;
        // The converted rows are 3 * 3 = 9 bytes, padded to 12, whatever the stride of the stored
        // rows was.
        ASSERT_EQ(doc.m_hFrameBits.size(), 12u * 2) << c.what;
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const uint8_t* p = doc.m_hFrameBits.data() + size_t(y) * 12 + size_t(x) * 3;
                // Pixels of 24 bits are stored as blue, green, red.
                EXPECT_EQ(p[0], c.blue) << c.what;
                EXPECT_EQ(p[1], c.green) << c.what;
                EXPECT_EQ(p[2], c.red) << c.what;
            }
    }
}

// Pixel data that ends early fills the pixels it reaches (a row that is
// there in part included); the rest of the frame buffer keeps its bytes.
TEST(BmpReader, PixelDataCutShortOpensWithWhatIsThere) {
    NoPrompts quiet;
    struct Case {
        const char* what;
        BmpBuilder b;
    };
    std::vector<Case> cases;
    cases.push_back({"bottom-up", BmpBuilder(5, 4, 24)});
    cases.push_back({"top-down", BmpBuilder(5, 4, 24).TopDown()});
    cases.push_back({"masks", BmpBuilder(5, 4, 32).Compression(3).Masks(0xFF, 0xFF00, 0xFF0000)});
    for (const Case& c : cases) {
        // For 24-bit rows of 16 bytes the cuts fall after the first byte, after the first byte of
        // the second row, and at 47, where only a padding byte of the third row is missing.
        for (size_t cut : {size_t(1), size_t(17), c.b.Stride() * 3 - 1}) {
            const std::string full = c.b.Bytes();
            const std::string path = TempPath("cut.bmp");
            ASSERT_TRUE(WriteFileBytes(path, full.substr(0, c.b.PixelOffset() + cut)));
            CBmpDoc doc;
            ASSERT_TRUE(doc.OnOpenDocument(path)) << c.what << " " << cut;
            // The first document has already loaded its frame, so the same path can be rewritten
            // with the full file to give the reference.
            CBmpDoc whole;
            ASSERT_TRUE(WriteFileBytes(path, full));
            ASSERT_TRUE(whole.OnOpenDocument(path));
            // Stored row i (in file order) gets the bytes that arrived, or
            // for converted masks the pixels that arrived whole.
            const bool masks = std::string(c.what) == "masks";
            const size_t storedStride = c.b.Stride();
            for (int i = 0; i < 4; ++i) {
                // The first stored row of a top-down file is the top one, which is the last of the
                // four in the buffer, so row i goes to 3 - i.
                const int row = std::string(c.what) == "top-down" ? 3 - i : i;
                for (int x = 0; x < 5; ++x)
                    for (int k = 0; k < 3; ++k) {
                        const size_t stored = size_t(i) * storedStride + size_t(x) * (masks ? 4 : 3);
                        // A converted pixel needs all four of its stored bytes. With a cut of 17,
                        // pixels 0 to 3 have arrived and the single byte of pixel 4 counts for
                        // nothing. Without masks, bytes are copied one by one.
                        const bool arrived = masks ? stored + 4 <= cut : stored + size_t(k) < cut;
                        const size_t at = size_t(row) * 16 + size_t(x) * 3 + size_t(k);
                        // What did not arrive is 0 because the buffer of this newly opened
                        // document has had no earlier picture in it.
                        EXPECT_EQ(doc.m_hFrameBits[at], arrived ? whole.m_hFrameBits[at] : 0)
                            << c.what << " cut " << cut << " row " << row << " x " << x;
                    }
            }
        }
    }
}

// Run-length data: runs, absolute runs, end of line, delta moves; pixels the
// runs skip get index 0; damaged data draws what it can and stays inside the
// picture.
TEST(BmpReader, RunLengthDataIsDecodedAndDamagedDataDrawsWhatItCan) {
    NoPrompts quiet;
    // The deduced return type is not a reference, so the caller gets its own copy of the builder
    // rather than a reference to the local one.
    auto rle8 = [](const std::string& data) {
        BmpBuilder b(4, 3, 8);
        return b.Compression(1).Pixels(data);
    };
    // The delta case writes 1 2 3 with a padding byte, ends the row, then moves one right and one
    // up from the start of row 1, so the 9 lands in row 2, column 1. A run of nine 4s fills its
    // row of four and does not wrap into the next. Twelve bytes of data equal 4 * 3 pixels, yet
    // must still be decoded as runs.
    struct Case {
        const char* what;
        std::string data;
        std::string want;  // bottom-up rows of 4 indexes
    };
    // Built from a count, since a literal of zero bytes would end at its first one. The data
    // strings carry explicit lengths for the same reason.
    const std::string z4(4, '\0');
    const Case cases[] = {
        {"runs and end of line", std::string("\x02\x05\x02\x06\x00\x00\x04\x07\x00\x01", 10),
         std::string("\x05\x05\x06\x06\x07\x07\x07\x07", 8) + z4},
        {"absolute run and delta",
         std::string("\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x01\x01\x01\x09\x00\x01", 16),
         std::string("\x01\x02\x03\x00", 4) + z4 + std::string("\x00\x09\x00\x00", 4)},
        {"run past the row end", std::string("\x09\x04\x00\x01", 4), std::string(4, '\x04') + z4 + z4},
        {"delta past the top", std::string("\x01\x03\x00\x02\x00\x09\x02\x08", 8),
         std::string("\x03\x00\x00\x00", 4) + z4 + z4},
        {"absolute run past the data", std::string("\x01\x03\x00\x20\x01", 5), std::string("\x03", 1)},
        {"no end code", std::string("\x04\x02", 2), std::string(4, '\x02') + z4 + z4},
        {"exactly as long as the rows", std::string("\x02\x01\x00\x00\x02\x02\x00\x00\x00\x01\x00\x00", 12),
         std::string("\x01\x01\x00\x00\x02\x02\x00\x00", 8) + z4},
    };
    for (const Case& c : cases) {
        CBmpDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(Save(rle8(c.data)))) << c.what;
        EXPECT_EQ(doc.m_hFormat->hdr.biBitCount, 8) << c.what;
        EXPECT_EQ(doc.m_hFormat->hdr.biCompression, 0u) << c.what;
        ASSERT_EQ(doc.m_hFrameBits.size(), 12u) << c.what;
        // Where the case gives fewer pixels than the picture, only those are checked.
        EXPECT_EQ(Bits(doc).substr(0, c.want.size()), c.want) << c.what;
    }
}

TEST(BmpReader, AFileThatShrinksAfterTheOpenKeepsTheRestOfTheBuffer) {
    BmpBuilder b(8, 4, 24);
    const std::string path = Save(b);
    CBmpDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    std::string bytes = ReadFileBytes(path);
    // One stored row is 8 * 3 = 24 bytes, so the file keeps its headers and the bottom row only.
    const size_t keep = b.PixelOffset() + 24;
    bytes.resize(keep);
    std::string changed = bytes;
    // The surviving row gets new values, so the test can tell a row read again from one merely
    // left in the buffer.
    for (size_t i = b.PixelOffset(); i < keep; ++i) changed[i] = char(0x11);
    ASSERT_TRUE(WriteFileBytes(path, changed));
    ASSERT_TRUE(doc.LoadCurrentFrame());
    std::string want = b.Picture();
    // The first 24 bytes come from the shrunken file, and the other three rows are those of the
    // first load.
    std::fill_n(want.begin(), 24, char(0x11));
    EXPECT_EQ(Bits(doc), want);
}

// A header that claims far more pixels than the file's data can fill is
// refused with the reason before any room is taken for them; a picture cut
// short by less than half still opens.
TEST(BmpReader, PicturesTheDataCannotFillAreRefused) {
    // The first case claims 8192 * 8192 * 3, about 201 million bytes, and has 64; the run-length
    // one claims 67 million pixels from 4 bytes. The third has 60 percent of its 12582912 bytes.
    // The last has only 16 bytes of about 3 million and still opens, so the share of missing data
    // alone does not decide; the size of the picture counts too.
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    } cases[] = {
        {"rows", BmpBuilder(8192, 8192, 24).Pixels(std::string(64, 'x')).Bytes(), false},
        {"rle", BmpBuilder(8192, 8192, 8).Compression(BI_RLE8).Pixels(std::string("\xff\x01\x00\x01", 4)).Bytes(), false},
        {"cut", BmpBuilder(2048, 2048, 24).Pixels(std::string(2048 * 2048 * 3 * 6 / 10, 'x')).Bytes(), true},
        {"small", BmpBuilder(1024, 1024, 24).Pixels(std::string(16, 'x')).Bytes(), true},
    };
    for (const Case& c : cases) {
        const std::string path = test::TempPath(std::string(c.name) + ".bmp");
        ASSERT_TRUE(test::WriteFileBytes(path, c.bytes));
        ScriptedPrompts prompts;
        CBmpDoc doc;
        EXPECT_EQ(doc.OnOpenDocument(path), c.opens) << c.name;
        // Stops here on a wrong count, since the text below is read from the first entry.
        ASSERT_EQ(prompts.asked.size(), c.opens ? 0u : 1u) << c.name;
        if (!c.opens) {
            EXPECT_EQ(prompts.asked[0].text, kMsgUnsupportedFormat);
        }
    }
}
