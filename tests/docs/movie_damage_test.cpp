// Damaged movies: truncated files, atom sizes pointing outside their parent
// or the file, corrupted tables. Nothing may crash, hang or read outside the
// file; whatever opens must load only bytes that are in the file.
#include <gtest/gtest.h>

#include <cstring>

#include "movie_fixture.h"
#include "support/testdata.h"

namespace zent::test {
namespace {

// Opens the bytes and, if that works, steps through every frame with every
// seek setting and both track commands.
bool Exercise(const std::string& bytes, const std::string& path) {
    WriteFileBytes(path, bytes);
    CZentDoc doc;
    if (!doc.OnOpenDocument(path)) return false;
    EXPECT_GT(doc.m_nFrameCount, 0);
    for (int pass = 0; pass < 3; ++pass) {
        for (int f = 0; f < doc.m_nFrameCount; ++f) {
            doc.m_nCurFrame = f;
            doc.m_bKeyFrameSeek = pass > 0;
            doc.m_bSeekBackward = pass > 1;
            if (doc.LoadCurrentFrame()) {
                const uint32_t size = doc.m_hFormat->hdr.biSizeImage;
                const uint64_t at = doc.m_hSampleOffsets[size_t(doc.m_nCurFrame)];
                EXPECT_LE(at + size, bytes.size());
                EXPECT_LE(size, doc.m_hFrameBits.size());
            }
            EXPECT_GE(doc.m_nCurFrame, 0);
            EXPECT_LT(doc.m_nCurFrame, doc.m_nFrameCount);
        }
        doc.NextTrack();
        doc.PrevTrack();
    }
    return true;
}

TEST_F(MovieTest, TruncatedMoviesNeverCrash) {
    for (const char* name : {"mov/cvid.mov", "mov/cvid_faststart.mov", "mov/mjpeg_faststart.mov"}) {
        const std::string whole = ReadFileBytes(DataPath(name));
        ASSERT_FALSE(whole.empty());
        const std::string path = TempPath("t.mov");
        int opened = 0;
        // Finely where the movie atom lies (the first or the last 900 bytes).
        for (size_t len = 0; len < whole.size();) {
            opened += Exercise(whole.substr(0, len), path);
            len += len < 900 || len + 900 > whole.size() ? 7 : 61;
        }
        // A faststart file cut inside its media data still opens.
        if (std::string(name).find("faststart") != std::string::npos) {
            EXPECT_GT(opened, 0) << name;
        }
    }
}

// Random byte damage of a three-track movie (two Cinepak tracks around a
// raw one) is the mov fuzz target's: its corpus holds that movie
// (fuzz/corpus/mov/adee8064...).

TEST_F(MovieTest, AtomSizesPointingOutsideEndTheSearch) {
    MovSpec spec = CinepakMovie();
    const std::string good = BuildMov(spec);
    const std::string path = TempPath("o.mov");
    ASSERT_TRUE(Exercise(good, path));
    for (const char* type : {"trak", "mdia", "minf", "stbl", "stsd", "stsz", "stsc", "stco"}) {
        for (uint32_t size : {0u, 7u, 0x7FFFFFFFu, 0xFFFFFFF8u}) {
            std::string bytes = good;
            const size_t at = bytes.find(type) - 4;
            bytes.replace(at, 4, BeU32(size));
            EXPECT_FALSE(Exercise(bytes, path)) << type << " " << size;
        }
    }
    // A movie atom longer than the file still offers the children that are there.
    std::string bytes = good;
    bytes.replace(bytes.find("moov") - 4, 4, BeU32(0x7FFFFFFF));
    EXPECT_TRUE(Exercise(bytes, path));
}

}  // namespace
}  // namespace zent::test
