/*
 * Exercises bounded binary reads, file identity and error reporting against small files written to
 * a temporary directory. A cursor reads through an open file reader, and child windows are carved
 * out of the cursor's remaining bytes. Failures come back as status objects whose text joins the
 * escaped path, the message and the system's reason.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/file.h"
#include "support/testdata.h"

using namespace zent;

TEST(ByteCursor, ReadsWithinItsWindowAndFailsPastTheEnd) {
    std::string path = test::TempPath("c.bin");
    ASSERT_TRUE(test::WriteFileBytes(path, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)));
    CFileReader f(path);
    ASSERT_TRUE(f.IsOpen());
    ByteCursor c(f);
    uint32_t be = 0, le = 0;
    ASSERT_TRUE(c.U32be(be));
    EXPECT_EQ(be, 0x01020304u);
    ByteCursor child;
    // Four bytes remain after the 32-bit read, so a window of five is refused and the parent stays
    // at offset 4 for the next call.
    EXPECT_FALSE(c.Child(5, child));  // more than remains
    // Taking the window moves the parent past it, from offset 4 to 6, while the child covers just
    // the bytes 05 06.
    ASSERT_TRUE(c.Child(2, child));
    uint16_t v = 0;
    EXPECT_TRUE(child.U16le(v));
    EXPECT_EQ(v, 0x0605);
    EXPECT_FALSE(child.U8(*reinterpret_cast<uint8_t*>(&v)));  // child window is exhausted
    EXPECT_FALSE(c.U32le(le));                                 // only 2 bytes left
    EXPECT_EQ(c.Pos(), 6u);                                    // a failed read moves nothing
    EXPECT_EQ(c.Remaining(), 2u);
}

TEST(FileHelpers, SameFileSeesThroughLinksAndSpellings) {
    std::string path = test::TempPath("a.gif");
    ASSERT_TRUE(test::WriteFileBytes(path, "x"));
    std::string link = test::TempPath("link.gif");
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_TRUE(SameFile(path, link));
    EXPECT_TRUE(SameFile(path, test::TempDir() + "/./a.gif"));
    EXPECT_FALSE(SameFile(path, test::TempPath("missing.gif")));
    CFileReader dir;
    EXPECT_FALSE(dir.Open(test::TempDir()));  // folders are not files
}

// A failed open says why, with the path; a path is shown on one line with
// its control characters and undecodable bytes escaped.
TEST(Status, OpenFailuresCarryTheReasonAndPathsAreShownOnOneLine) {
    const std::string missing = test::TempPath("no-such-file.gif");
    CFileReader f;
    const Status s = f.Open(missing);
    EXPECT_FALSE(s);
    EXPECT_EQ(s.Err(), ENOENT);
    EXPECT_EQ(s.Path(), missing);
    EXPECT_EQ(s.Text(), missing + ": cannot be opened (No such file or directory)");
    const Status dir = f.Open(test::TempPath(""));
    EXPECT_EQ(dir.What(), "is not a regular file");
    EXPECT_TRUE(Status().Ok());
    EXPECT_EQ(Status::Failure("cannot write", ENOSPC, "a\nb.gif").Text(), "a\\nb.gif: cannot write (No space left on device)");

    // Backslashes are doubled so that a literal one can't be mistaken for an escape. Bytes e5 90
    // begin a three-byte UTF-8 character, c0 af is a forbidden long form of a slash, and c2 85 is
    // valid UTF-8 but encodes a control character, so all are shown in hex.
    struct Case {
        std::string path, shown;
    } cases[] = {
        {"plain/名前.gif", "plain/名前.gif"},
        {"tab\there", "tab\\there"},
        {"bell\x07", "bell\\x07"},
        {"back\\slash", "back\\\\slash"},
        {"latin1 \xe9t\xe9", "latin1 \\xe9t\\xe9"},
        {"cut \xe5\x90", "cut \\xe5\\x90"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
        {"c1 \xc2\x85", "c1 \\xc2\\x85"},
        {"del \x7f", "del \\x7f"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShownPath(c.path), c.shown) << c.shown;
}
