// Sample tables: chunk runs over chunk offsets, the bounds of the offset
// walk, counts a table cannot hold and the largest sample.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "movie_fixture.h"
#include "support/testdata.h"

namespace zent::test {
namespace {

// An "IV32" track (no key-frame handling) whose sample i is `size + i` bytes
// of the letter 'a' + i, so each loaded frame shows where it was read from.
MovTrack LetterTrack(uint32_t samples, uint32_t size = 20) {
    MovTrack t;
    t.format = "IV32";
    // No two samples share a letter or a size while there are at most 26: with the default size,
    // sample 0 is 20 times 'a' and sample 1 is 21 times 'b'.
    for (uint32_t i = 0; i < samples; ++i) t.samples.push_back(std::string(size + i, char('a' + i)));
    return t;
}

// Loads each frame in turn and compares its size and bytes with the sample. A failing ASSERT
// leaves just this helper, not the calling test, and the document is left on the last frame tried.
void ExpectFramesAre(CZentDoc& doc, const std::vector<std::string>& samples) {
    ASSERT_EQ(doc.m_nFrameCount, int(samples.size()));
    for (int i = 0; i < doc.m_nFrameCount; ++i) {
        doc.m_nCurFrame = i;
        ASSERT_TRUE(doc.LoadCurrentFrame()) << i;
        const auto& s = samples[size_t(i)];
        // Checked before the memcmp, which would otherwise compare the wrong number of bytes.
        ASSERT_EQ(doc.m_hFormat->hdr.biSizeImage, s.size()) << i;
        EXPECT_EQ(0, std::memcmp(doc.m_hFrameBits.data(), s.data(), s.size())) << i;
    }
}

TEST_F(MovieTest, FourSamplesPerChunkInThreeChunksMakeTwelveFrames) {
    MovSpec spec;
    spec.tracks = {LetterTrack(12)};
    spec.tracks[0].samplesPerChunk = 4;
    spec.layout = {MovPart::Ftyp, MovPart::Mdat, MovPart::Free, MovPart::Moov};
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    // Equal chunks need a single run, and a run is three words: first chunk, samples per chunk and
    // description number.
    EXPECT_EQ(doc.m_nChunkRunWords, 3u);
    EXPECT_EQ(doc.m_nSampleSizeCount, 12u);
    // The second frame of each chunk follows the first one.
    for (int chunk = 0; chunk < 3; ++chunk)
        EXPECT_EQ(doc.m_hSampleOffsets[size_t(chunk * 4 + 1)],
                  doc.m_hSampleOffsets[size_t(chunk * 4)] + doc.m_hSampleSizes[size_t(chunk * 4)]);
    ExpectFramesAre(doc, spec.tracks[0].samples);
}

TEST_F(MovieTest, RunsOfDifferentChunkSizes) {
    MovSpec spec;
    spec.tracks = {LetterTrack(7)};
    spec.tracks[0].chunks = {3, 3, 1};
    // The first run covers chunks 1 and 2 with 3 samples each, up to where the next run begins;
    // the second covers chunk 3 with 1 sample. 3 + 3 + 1 makes the 7 frames.
    spec.tracks[0].stsc = {{1, 3, 1}, {3, 1, 1}};
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    ExpectFramesAre(doc, spec.tracks[0].samples);
}

TEST_F(MovieTest, EntriesThatCoverNoChunksConsumeNoOffsets) {
    // A run reaches from its first chunk to just before the next entry's, and chunk numbers start
    // at 1. In the second case the middle entry spans 3 up to 3, which is nothing. Were its 9
    // samples counted, chunk 3 would be read with the wrong run.
    struct Case {
        std::vector<std::array<uint32_t, 3>> stsc;
    } cases[] = {
        {{{0, 5, 1}, {1, 2, 1}}},             // first chunk 0
        {{{1, 2, 1}, {3, 9, 1}, {3, 2, 1}}},  // first chunk not below the next entry's
        {{{1, 2, 1}, {4, 9, 1}, {3, 2, 1}}},  // ... nor above it
    };
    for (const auto& c : cases) {
        MovSpec spec;
        spec.tracks = {LetterTrack(6)};
        spec.tracks[0].chunks = {2, 2, 2};
        spec.tracks[0].stsc = c.stsc;
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
        ExpectFramesAre(doc, spec.tracks[0].samples);
    }
}

TEST_F(MovieTest, TheOffsetWalkStopsWhereTheSizesOrChunksEnd) {
    {
        // Runs describe 15 samples, "stsz" lists 10: the last 5 are dropped.
        MovSpec spec;
        spec.tracks = {LetterTrack(15)};
        spec.tracks[0].samplesPerChunk = 5;
        spec.tracks[0].stszSizes.assign(10, 0);
        // The same sizes LetterTrack gives its first ten samples, so the two whole chunks that are
        // left can be compared byte by byte.
        for (uint32_t i = 0; i < 10; ++i) spec.tracks[0].stszSizes[i] = 20 + i;
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
        std::vector<std::string> first10(spec.tracks[0].samples.begin(), spec.tracks[0].samples.begin() + 10);
        ExpectFramesAre(doc, first10);
    }
    {
        // A run claims chunks 1..0xFFFFFFFE but "stco" has 2: 2 frames.
        MovSpec spec;
        spec.tracks = {LetterTrack(4)};
        spec.tracks[0].chunks = {1, 1, 1, 1};
        spec.tracks[0].stsc = {{1, 1, 1}, {0xFFFFFFFF, 1, 1}};
        // Lowers the count written in "stco" to 2, while "stsz" still lists 4 samples. The frame
        // count therefore comes from the offsets found, not from the number of sizes.
        spec.tracks[0].stcoCount = 2;
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
        EXPECT_EQ(doc.m_nFrameCount, 2);
    }
    {
        // Huge samples-per-chunk: bounded by the sample count.
        MovSpec spec;
        spec.tracks = {LetterTrack(3)};
        spec.tracks[0].samplesPerChunk = 3;
        // One chunk claims 0xFFFFFFFF samples, but the walk must end after the 3 sizes in "stsz".
        spec.tracks[0].stsc = {{1, 0xFFFFFFFF, 1}};
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
        ExpectFramesAre(doc, spec.tracks[0].samples);
    }
}

TEST_F(MovieTest, ATrackWithoutSamplesDoesNotOpen) {
    // Three ways to end up with no frame: no samples at all, a sole run that names the nonexistent
    // chunk 0, and no chunk offsets. Each fails the open without a prompt.
    const std::vector<std::function<void(MovTrack&)>> damage = {
        [](MovTrack& t) { t.samples.clear(); },
        [](MovTrack& t) { t.stsc = {{0, 1, 1}}; },
        [](MovTrack& t) { t.stcoCount = 0; },
    };
    for (const auto& d : damage) {
        MovSpec spec;
        spec.tracks = {LetterTrack(3)};
        d(spec.tracks[0]);
        CZentDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    }
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(MovieTest, CountsLargerThanTheirAtomAreRefused) {
    // Some counts are chosen to wrap in 32 bits: 0x40000000 entries of 4 bytes come to 0, and
    // 0x55555556 runs of 12 bytes come to 8, which would seem to fit. The count of 4 is just one
    // too many.
    const std::vector<std::function<void(MovTrack&)>> damage = {
        [](MovTrack& t) { t.stszCount = 4; },  // 3 entries there
        [](MovTrack& t) { t.stszCount = 0x40000000; },
        [](MovTrack& t) { t.stszCount = 0xFFFFFFFF; },
        [](MovTrack& t) { t.stscCount = 2; },
        [](MovTrack& t) { t.stscCount = 0x55555556; },
        [](MovTrack& t) { t.stcoCount = 4; },
        [](MovTrack& t) { t.stcoCount = 0xFFFFFFFF; },
    };
    for (const auto& d : damage) {
        MovSpec spec;
        spec.tracks = {LetterTrack(3)};
        d(spec.tracks[0]);
        CZentDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    }
}

TEST_F(MovieTest, TheLargestSampleIsCappedByTheFileAndLoadsNothing) {
    MovSpec spec;
    spec.tracks = {LetterTrack(3)};
    // The third size claims nearly 4 GB. The open still succeeds, with the buffer held to the size
    // of the file, and the damage shows up when that frame is loaded.
    spec.tracks[0].stszSizes = {20, 21, 0xFFFFFFF0};
    const std::string path = WriteMov("m.mov", spec);
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_LE(doc.m_nMaxSampleSize, ReadFileBytes(path).size());
    EXPECT_EQ(doc.m_hFrameBits.size(), doc.m_nMaxSampleSize);
    doc.m_nCurFrame = 1;
    ASSERT_TRUE(doc.LoadCurrentFrame());
    doc.m_nCurFrame = 2;
    EXPECT_FALSE(doc.LoadCurrentFrame());
    // A failed load must leave the size and the buffer as a matching pair, here frame 1 with 21
    // bytes of 'b'.
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 21u);  // the previous frame stays
    EXPECT_EQ(doc.m_hFrameBits[0], 'b');
}

TEST_F(MovieTest, SamplesOutsideTheFileFailTheirLoad) {
    MovSpec spec;
    spec.tracks = {LetterTrack(3)};
    spec.tracks[0].chunks = {1, 1, 1};
    std::string bytes = BuildMov(spec);
    // Point the third chunk offset past the end: the last 4 bytes of "stco".
    const size_t stco = bytes.rfind("stco") - 4;
    // The offset itself lies 10 bytes before the end, but the third sample has 22 bytes and so
    // runs 12 bytes past it.
    const std::string past = BeU32(uint32_t(bytes.size()) - 10);
    // 16 skips the atom header (8), version and flags (4) and the count (4); 8 more skips two
    // offsets of 4 bytes. The replacement has the same length, so nothing else in the file moves.
    bytes.replace(stco + 16 + 8, 4, past);
    const std::string path = TempPath("m.mov");
    WriteFileBytes(path, bytes);
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    doc.m_nCurFrame = 2;
    EXPECT_FALSE(doc.LoadCurrentFrame());
    // Frame 0, loaded by the open, is still in the buffer after the failed load.
    EXPECT_EQ(doc.m_hFrameBits[0], 'a');
}

}  // namespace
}  // namespace zent::test
