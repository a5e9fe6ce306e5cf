// Opening movie documents: where the movie atom may stand, which tracks are
// offered, the codecs accepted and the frame interval.
#include <gtest/gtest.h>

#include <cstdio>

#include "movie_fixture.h"
#include "support/testdata.h"

namespace zent::test {
namespace {

using P = MovPart;

// One row of the layout table. The prefix goes into the file as raw bytes, so a row can put a bare
// atom header with an impossible size in front of the atoms listed in the layout.
struct LayoutCase {
    const char* name;
    std::string prefix;
    std::vector<MovPart> layout;
    bool opens;
};
// Named in test listings (ctest -R finds it by that name).
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

// MovieTest already serves the plain TEST_F cases, so the parameter is mixed in through
// WithParamInterface; TestWithParam would bring in a second ::testing::Test base.
class MovieLayout : public MovieTest, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(MovieLayout, FindsTheMovieAtomAmongTheTopLevelAtoms) {
    const LayoutCase& c = GetParam();
    MovSpec spec = CinepakMovie();
    spec.prefix = c.prefix;
    spec.layout = c.layout;
    CZentDoc doc;
    EXPECT_EQ(doc.OnOpenDocument(WriteMov("m.mov", spec)), c.opens);
    // Holds for the refused layouts as well: a file whose movie atom cannot be found fails without
    // any prompt.
    EXPECT_TRUE(m_shown.empty());
    if (c.opens) {
        // Opening already loads frame 0, so the buffer can be checked here without a call to
        // LoadCurrentFrame.
        EXPECT_EQ(doc.m_nFrameCount, 4);
        EXPECT_EQ(doc.m_hFrameBits[0], 0);  // frame 0's flags byte: read from the right place
        EXPECT_EQ(doc.m_hFrameBits[4], 0);  // its fill
    }
}

// The refused rows stop the walk before it reaches "moov". Sizes 0 and 4 are smaller than the
// eight-byte atom header, and 0x7FFFFFF0 leads far beyond the end of the file, so the intact Mdat
// and Moov behind them are not found.
const LayoutCase kLayouts[] = {
    {"MdatThenMoov", "", {P::Mdat, P::Moov}, true},
    {"FtypMoovMdat", "", {P::Ftyp, P::Moov, P::Mdat}, true},
    {"MoovFirst", "", {P::Moov, P::Mdat}, true},
    {"FtypWideMdatMoov", "", {P::Ftyp, P::Wide, P::Mdat, P::Moov}, true},
    {"FourAtomsBeforeMoov", "", {P::Ftyp, P::Free, P::Wide, P::Mdat, P::Moov}, true},
    {"NoMoov", "", {P::Ftyp, P::Mdat}, false},
    {"SizeZeroAtomFirst", BeU32(0) + "free", {P::Mdat, P::Moov}, false},
    {"SizeFourAtomFirst", BeU32(4) + "free", {P::Mdat, P::Moov}, false},
    {"AtomRunningPastTheFile", BeU32(0x7FFFFFF0) + "free", {P::Mdat, P::Moov}, false},
    {"TooShortForAnAtom", "", {}, false},
};
// The row's name becomes the test name suffix, so it must be unique in the table and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Layouts, MovieLayout, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieTest, SkipsARawSoundTrackInFront) {
    MovSpec spec;
    spec.tracks = {CodedTrack("raw "), CinepakTrack(5, {0})};
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    // Track numbers are positions in the movie, not positions among the usable tracks: the raw
    // track keeps number 0 and the Cinepak track is 1.
    EXPECT_EQ(doc.m_nFirstTrack, 1);
    EXPECT_EQ(doc.m_nLastTrack, 1);
    EXPECT_EQ(doc.m_nCurTrack, 1);
    EXPECT_EQ(doc.m_nFrameCount, 5);
}

TEST_F(MovieTest, OnlyRawTracksOrNoTracksDoNotOpen) {
    for (int tracks : {0, 1, 2}) {
        MovSpec spec;
        for (int i = 0; i < tracks; ++i) spec.tracks.push_back(CodedTrack("raw "));
        CZentDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(WriteMov("m.mov", spec))) << tracks;
    }
    EXPECT_TRUE(m_shown.empty());
}

// Sound, timecode, text and chapter tracks (each with a sample description
// of its own) are no tracks to show: the first, the last and the switch go
// from video track to video track.
TEST_F(MovieTest, TracksOtherThanVideoNeverCount) {
    MovSpec spec;
    const std::pair<const char*, const char*> others[] = {{"twos", "soun"}, {"tmcd", "tmcd"}, {"text", "text"}};
    for (const auto& [format, handler] : others) {
        // Starts from a complete Cinepak track and changes just the format and handler, so the
        // track cannot be passed over for a missing atom. Its 3 frames also differ from the 4 and
        // 6 of the video tracks, which would expose a wrong pick.
        MovTrack t = CinepakTrack(3, {0});
        t.format = format;
        t.handler = handler;
        spec.tracks.push_back(t);
    }
    spec.tracks.push_back(CinepakTrack(4, {0}));
    spec.tracks.push_back(spec.tracks[0]);
    spec.tracks.push_back(CinepakTrack(6, {0}));
    // The order is now sound, timecode, text, video (4 frames), sound, video (6 frames), text.
    // That puts the video tracks at 3 and 5, with other tracks before, between and after them.
    spec.tracks.push_back(spec.tracks[2]);
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    // Tracks that are passed over are not held to the accepted codecs either, so "twos" or "tmcd"
    // in front raises no warning.
    EXPECT_TRUE(m_shown.empty());
    EXPECT_EQ(doc.m_nFirstTrack, 3);
    EXPECT_EQ(doc.m_nLastTrack, 5);
    EXPECT_EQ(doc.m_nCurTrack, 3);
    doc.NextTrack();
    EXPECT_EQ(doc.m_nCurTrack, 5);
    EXPECT_EQ(doc.m_nFrameCount, 6);
    doc.PrevTrack();
    EXPECT_EQ(doc.m_nCurTrack, 3);
    EXPECT_EQ(doc.m_nFrameCount, 4);

    // Only sound: nothing to open.
    spec.tracks = {spec.tracks[0], spec.tracks[4]};
    // The same document object is used again, so a failed open must be reported even when an
    // earlier open succeeded.
    EXPECT_FALSE(doc.OnOpenDocument(WriteMov("s.mov", spec)));
}

TEST_F(MovieTest, NextAndPreviousTrackSkipRawTracks) {
    MovSpec spec;
    spec.tracks = {CinepakTrack(4, {0}), CodedTrack("raw "), CinepakTrack(7, {0})};
    // The first frame of the last track gets its own size (90 bytes) and fill (0x77), so the
    // checks after the switch can tell that its data was really loaded.
    spec.tracks[2].samples[0] = CinepakFrame(true, 90, 0x77);
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    EXPECT_EQ(doc.m_nFirstTrack, 0);
    EXPECT_EQ(doc.m_nLastTrack, 2);
    // Moves off frame 0 first; otherwise the check that a track switch goes back to frame 0 would
    // prove nothing.
    doc.m_nCurFrame = 3;
    ASSERT_TRUE(doc.LoadCurrentFrame());

    doc.NextTrack();
    EXPECT_EQ(doc.m_nCurTrack, 2);
    EXPECT_EQ(doc.m_nFrameCount, 7);
    EXPECT_EQ(doc.m_nCurFrame, 0);
    // The switch also loads the new track's first frame: biSizeImage is the size of the loaded
    // sample, not of the largest one.
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 90u);
    EXPECT_EQ(doc.m_hFrameBits[4], 0x77);
    doc.NextTrack();  // at the end: nothing changes
    EXPECT_EQ(doc.m_nCurTrack, 2);

    doc.PrevTrack();
    EXPECT_EQ(doc.m_nCurTrack, 0);
    EXPECT_EQ(doc.m_nFrameCount, 4);
    EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 40u);
    // At the first usable track there is nothing to go back to, so the current track stays 0.
    doc.PrevTrack();
    EXPECT_EQ(doc.m_nCurTrack, 0);
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(MovieTest, PassesAcceptedCodecsOnWithJpegAsMJPG) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"jpeg", FourCC('M', 'J', 'P', 'G')},
        {"IV32", FourCC('I', 'V', '3', '2')},
        {"cvid", FourCC('c', 'v', 'i', 'd')},
    };
    for (const auto& [code, compression] : cases) {
        MovSpec spec;
        // Comparing with a std::string compares the text; two const char pointers would be
        // compared by address.
        spec.tracks = {code == std::string("cvid") ? CinepakTrack(3, {0}) : CodedTrack(code)};
        spec.tracks[0].width = 160;
        spec.tracks[0].height = 120;
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec))) << code;
        const BITMAPINFOHEADER& h = doc.m_hFormat->hdr;
        EXPECT_EQ(h.biCompression, compression) << code;
        EXPECT_EQ(h.biWidth, 160);
        EXPECT_EQ(h.biHeight, 120);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biClrUsed, 0u);
        // The frame buffer is allocated once for the largest sample, so that each frame of the
        // track fits. Cinepak samples here grow by one byte per frame from 40, so three frames
        // give 40, 41 and 42.
        EXPECT_EQ(doc.m_hFrameBits.size(), doc.m_nMaxSampleSize);
        EXPECT_EQ(doc.m_nMaxSampleSize, code == std::string("cvid") ? 42u : 32u);
    }
    EXPECT_TRUE(m_shown.empty());
}

TEST_F(MovieTest, RefusesOtherCodecsWithAWarning) {
    MovSpec spec;
    // The first usable track decides the codec. "avc1" is a video format that is not accepted, so
    // the open stops there with a prompt, unlike raw or sound tracks, which are skipped silently.
    spec.tracks = {CodedTrack("avc1"), CinepakTrack(3, {0})};  // a later good track does not help
    CZentDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    // Must be an ASSERT: the lines below index m_shown[0], which does not exist when nothing was
    // shown.
    ASSERT_EQ(m_shown.size(), 1u);
    EXPECT_EQ(m_shown[0].text, "このファイル形式はサポートされていません。");
    EXPECT_EQ(m_shown[0].icon, PromptIcon::Warning);
    EXPECT_EQ(m_shown[0].buttons, PromptButtons::Ok);
}

TEST_F(MovieTest, ALaterTrackOfAnotherCodecCountsAsUsable) {
    MovSpec spec;
    spec.tracks = {CinepakTrack(3, {0}), CodedTrack("rle ", 5)};
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    // The codec check applies to the track the document opens with. The scan for the last track
    // takes "rle " as well, so NextTrack can reach a codec that would be refused in front.
    EXPECT_EQ(doc.m_nLastTrack, 1);
    doc.NextTrack();
    EXPECT_EQ(doc.m_nCurTrack, 1);
    EXPECT_EQ(doc.m_nFrameCount, 5);
    // The format block still names the codec the document opened with.
    EXPECT_EQ(doc.m_hFormat->hdr.biCompression, FourCC('c', 'v', 'i', 'd'));
}

TEST_F(MovieTest, ABrokenTrackEndsTheTrackList) {
    // Each pass leaves out one of the four nested atoms that lead to the track's format: mdia,
    // minf, stbl or stsd.
    for (int broken = 0; broken < 4; ++broken) {
        MovSpec spec;
        spec.tracks = {CinepakTrack(3, {0}), CinepakTrack(3, {0}), CinepakTrack(3, {0})};
        MovTrack& t = spec.tracks[1];
        (broken == 0 ? t.noMdia : broken == 1 ? t.noMinf : broken == 2 ? t.noStbl : t.noStsd) = true;
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec))) << broken;
        // Track 2 is intact but stays out of reach: the scan ends at the first track whose format
        // cannot be read instead of stepping over it.
        EXPECT_EQ(doc.m_nLastTrack, 0) << broken;
        doc.NextTrack();
        EXPECT_EQ(doc.m_nCurTrack, 0) << broken;
    }
}

TEST_F(MovieTest, LooksAtTrackIndexesUpTo255Only) {
    MovSpec spec;
    // With 260 tracks the numbers run from 0 to 259, four more than the scan for the last track
    // looks at. One small sample per track keeps the file short.
    for (int i = 0; i < 260; ++i) spec.tracks.push_back(CodedTrack("IV32", 1, 8));
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    EXPECT_EQ(doc.m_nLastTrack, 255);
    // The limit belongs to the scan made while opening; asking for track 259 directly still finds
    // its format.
    EXPECT_EQ(doc.GetTrackFormat(WriteMov("m.mov", spec), 259), FourCC('I', 'V', '3', '2'));
}

TEST_F(MovieTest, MissingAtomsFailTheOpenSilently) {
    // Pointers to members let one loop set a different flag in each pass, so every open lacks
    // exactly one atom and a failure can be put down to it.
    bool MovTrack::*const flags[] = {&MovTrack::noStsz, &MovTrack::noStsc, &MovTrack::noStco,
                                     &MovTrack::noTkhd, &MovTrack::noStts};
    for (auto flag : flags) {
        MovSpec spec = CinepakMovie();
        spec.tracks[0].*flag = true;
        CZentDoc doc;
        EXPECT_FALSE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    }
    MovSpec spec = CinepakMovie();
    // All atoms are present this time, but a width of 0 gives no picture and is refused in the
    // same silent way.
    spec.tracks[0].width = 0;
    CZentDoc doc;
    EXPECT_FALSE(doc.OnOpenDocument(WriteMov("m.mov", spec)));
    EXPECT_TRUE(m_shown.empty());
}

// The expected interval is duration * 1000 / time scale in whole milliseconds, rounded down. An
// mdhdVersion of -1 stands for a track without a media header.
struct TimingCase {
    const char* name;
    uint32_t movieScale;
    int mdhdVersion;
    uint32_t mediaScale;
    uint32_t duration;
    int interval;  // 0: the open fails
    bool mvhd = true;
};
void PrintTo(const TimingCase& c, std::ostream* os) { *os << c.name; }

class MovieTiming : public MovieTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(MovieTiming, DividesTheFirstDurationByTheMediaTimeScale) {
    const TimingCase& c = GetParam();
    MovSpec spec = CinepakMovie();
    spec.movieTimeScale = c.movieScale;
    spec.noMvhd = !c.mvhd;
    spec.tracks[0].mdhdVersion = c.mdhdVersion;
    spec.tracks[0].mediaTimeScale = c.mediaScale;
    spec.tracks[0].sampleDuration = c.duration;
    CZentDoc doc;
    // An interval of 0 doubles as the mark for a refused open, which works because an accepted
    // movie has at least 1 ms.
    EXPECT_EQ(doc.OnOpenDocument(WriteMov("m.mov", spec)), c.interval != 0);
    if (c.interval != 0) {
        EXPECT_EQ(doc.m_nPlayInterval, c.interval);
        EXPECT_EQ(doc.m_nDelay, c.interval);
    }
}

// 40 * 1000 / 600 is 66.67 and gives 66; 1024 * 1000 / 12288 gives 83. In NoWrapOfTheProduct the
// product is 5,000,000,000, too large for 32 bits, so it needs a wider type. 1 * 1000 / 90000
// rounds to 0 and is raised to 1, but a duration of 0 is refused. The movie scale must be present
// and nonzero even when the media scale is used.
const TimingCase kTimings[] = {
    {"Scale600Duration40", 600, 0, 600, 40, 66},
    {"Scale600Duration20", 600, 0, 600, 20, 33},
    {"MediaScaleWinsV0", 1000, 0, 15360, 1024, 66},
    {"MediaScaleWinsV1", 1000, 1, 12288, 1024, 83},
    {"NoMediaHeaderUsesMovieScale", 600, -1, 0, 40, 66},
    {"ZeroMediaScaleUsesMovieScale", 600, 0, 0, 40, 66},
    {"UnknownMdhdVersionUsesMovieScale", 600, 2, 90000, 40, 66},
    {"NoWrapOfTheProduct", 1000, 0, 1000000, 5000000, 5000},
    {"BelowOneMillisecondIsOne", 600, 0, 90000, 1, 1},
    {"MovieScaleZero", 0, 0, 600, 40, 0},
    {"NoMovieHeader", 600, 0, 600, 40, 0, false},
    {"DurationZero", 600, 0, 600, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Timing, MovieTiming, ::testing::ValuesIn(kTimings),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MovieTest, TheFileIsNotKeptOpenAndAVanishedFileFailsLoads) {
    const std::string path = WriteMov("m.mov", CinepakMovie());
    CZentDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(path));
    EXPECT_EQ(doc.GetPathName(), path);
    // On POSIX systems a file held open stays readable after its name is removed, so the failing
    // load below shows that each load opens the path again.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    doc.m_nCurFrame = 1;
    EXPECT_FALSE(doc.LoadCurrentFrame());
    EXPECT_TRUE(m_shown.empty());
}



// The movie with `atoms` inserted right after the movie atom's header, or
// just before its child number `beforeChild` (the movie atom follows "mdat",
// so no sample moves).
std::string WithAtomsInMoov(const std::string& movie, const std::string& atoms, int beforeChild = 0) {
    // find() lands on the type field; the atom starts four bytes earlier, at its size.
    const size_t moov = movie.find("moov") - 4;
    size_t at = moov + 8;
    // Steps over whole children by their big-endian sizes. The uint8_t casts matter: a plain char
    // of 0x80 or more could be negative and spoil the sum.
    for (int i = 0; i < beforeChild; ++i)
        at += size_t(uint8_t(movie[at])) << 24 | size_t(uint8_t(movie[at + 1])) << 16 |
              size_t(uint8_t(movie[at + 2])) << 8 | size_t(uint8_t(movie[at + 3]));
    std::string out = movie.substr(0, at) + atoms + movie.substr(at);
    // Counts from the atom's start to the end of the file, which is right only while "moov" is the
    // last atom. No other size changes, because the new atoms are direct children.
    const uint32_t size = uint32_t(movie.size() - moov + atoms.size());
    out.replace(moov, 4, BeU32(size));
    return out;
}

// The movie atom is read once and walked in memory: many small atoms in it
// change nothing, and a damaged child still ends every search at itself.
TEST_F(MovieTest, ManyAtomsInTheMovieAtomGiveTheSameDocument) {
    MovSpec spec;
    spec.tracks = {CinepakTrack(4, {0}), CodedTrack("raw "), CinepakTrack(7, {0})};
    spec.tracks[2].samples[0] = CinepakFrame(true, 90, 0x77);
    const std::string plain = BuildMov(spec);
    std::string junk;
    for (int i = 0; i < 50000; ++i) junk += QtAtom("free", "");
    struct Case {
        const char* what;
        std::string bytes;
        int lastTrack;
    };
    // Child 2 is the second track, since mvhd and the first track come before it. Atoms inserted
    // there split the track list, while those inserted at 0 also stand in front of mvhd.
    const Case cases[] = {
        {"plain", plain, 2},
        {"empty atoms first", WithAtomsInMoov(plain, junk), 2},
        {"empty atoms between the tracks", WithAtomsInMoov(plain, junk, 2), 2},
        // mvhd, trak 0, then a child of size 3: the tracks after it are not found.
        {"a damaged child after the first track", WithAtomsInMoov(plain, BeU32(3) + "free", 2), 0},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("atoms.mov");
        ASSERT_TRUE(WriteFileBytes(path, c.bytes));
        CZentDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path)) << c.what;
        EXPECT_EQ(doc.m_nLastTrack, c.lastTrack) << c.what;
        EXPECT_EQ(doc.m_nFrameCount, 4) << c.what;
        // The interval needs mvhd, so this also shows that the movie header is found behind the
        // inserted atoms.
        EXPECT_EQ(doc.m_nPlayInterval, 66) << c.what;
        doc.m_nCurFrame = 3;
        ASSERT_TRUE(doc.LoadCurrentFrame()) << c.what;
        // Frame 3 of the first track is 40 + 3 bytes.
        EXPECT_EQ(doc.m_hFormat->hdr.biSizeImage, 43u) << c.what;
        doc.NextTrack();
        // With the damaged child the last track is 0, so NextTrack stays where it is.
        EXPECT_EQ(doc.m_nCurTrack, c.lastTrack) << c.what;
        if (c.lastTrack == 2) {
            EXPECT_EQ(doc.m_nFrameCount, 7) << c.what;
            EXPECT_EQ(doc.m_hFrameBits[4], 0x77) << c.what;
        }
    }
    EXPECT_TRUE(m_shown.empty());
}

}  // namespace
}  // namespace zent::test
