// The multi-threaded GIF save writes the very bytes of the save loop ticked
// frame by frame: movies, AVIs and GIF documents (frames smaller than the
// screen), zooms, effects, offsets, palettes, ranges starting on delta frames,
// append with and without local tables, abort, and a disk that fills.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <thread>

#include "docs/doctypes.h"
#include "docs/palettes.h"
#include "docs/videodoc.h"
#include "docs/zentdoc.h"
#include "export/parallelexport.h"
#include "export/saverig.h"
#include "platform/jpegsample.h"
#include "support/avi_builder.h"
#include "support/codec_fixtures.h"
#include "support/savefiles.h"
#include "support/testdata.h"
#include "views/headless.h"

namespace zent {
namespace {

using test::DataPath;
using test::ReadFileBytes;
using test::TempPath;

using Prepare = std::function<void(CDocumentBase&, CViewCore&, CHeadlessWindow&)>;

struct SaveRun {
    std::string bytes;
    int written = 0;
    bool failed = false;
    int failedFrame = -1;
    int peak = 0, capacity = 0;
    int runsStarted = 0, runsDropped = 0;
};

// Opens in, lets setup choose the view and the settings, and saves to out:
// threads 0 ticks the save loop as the program's timer does, otherwise the
// pipeline runs with that many workers.
SaveRun Save(const std::string& in, const std::string& out, const Prepare& setup, int threads, bool append = false,
             std::unique_ptr<ISaveProgress> progress = nullptr) {
    SaveRun run;
    auto doc = CreateDocument(DocTypeForFile(in));
    if (!doc->OnOpenDocument(in)) return run;
    CHeadlessWindow wnd;
    CViewCore view(*doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    doc->m_nFrameRange = 0;
    if (setup) setup(*doc, view, wnd);
    CSaveLoop* loop = StartSaveLoop(view, out, append, std::move(progress));
    if (!loop || !loop->IsRunning()) return run;
    if (threads == 0) {
        while (loop->IsRunning() && wnd.HasTimer(id::ID_TIMER_GIFSAVE)) view.OnTimer(id::ID_TIMER_GIFSAVE);
    } else {
        // As zent-export runs it: libavformat movies' pictures converted on the workers.
        loop->SetUnwatched(true);
        CParallelExport pipeline(*loop, threads);
        pipeline.Run();
        run.peak = pipeline.PeakInFlight();
        run.capacity = pipeline.Capacity();
        run.runsStarted = pipeline.RunsStarted();
        run.runsDropped = pipeline.RunsDropped();
    }
    EXPECT_FALSE(loop->IsRunning());
    EXPECT_FALSE(wnd.HasTimer(id::ID_TIMER_GIFSAVE));
    run.written = loop->FramesWritten();
    run.failed = loop->Failed();
    run.failedFrame = loop->FailedFrame();
    view.DestroySaveLoop();
    run.bytes = ReadFileBytes(out);
    return run;
}

// The reference: the tick loop with single-threaded decoders (the pipeline
// runs with the decoders' threads as well).
SaveRun LoopSave(const char* input, const Prepare& setup) {
    SetVideoDecoderThreads(1);
    SaveRun loop = Save(DataPath(input), TempPath("loop.gif"), setup, 0);
    SetVideoDecoderThreads(kMaxDecoderThreads);
    return loop;
}

void Range(CDocumentBase& d, int from, int to) {
    d.m_nFrameRange = 2;
    d.m_nStartFrame = from;
    d.m_nEndFrame = to;
}

// A palette unlike the document's, so the reduction does real work.
void OddPalette(CDocumentBase& d) {
    for (int i = 0; i < 256; ++i)
        d.m_aPalette[size_t(i)] = RGBQUAD{uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11 + 5), 0};
}

TEST(ParallelExport, SameBytesAsTheSaveLoop) {
    struct Case {
        const char* name;
        const char* input;
        Prepare setup;
        int threads;
    } cases[] = {
        {"Cinepak movie, all frames", "mov/cvid.mov", nullptr, 4},
        {"Motion JPEG movie at 150 % with glass, inversion and offsets", "mov/mjpeg.mov",
         [](CDocumentBase& d, CViewCore& v, CHeadlessWindow&) {
             v.ZoomTo(150);
             d.m_dwEffectFlags |= kEffectGlass | kEffectInvert;
             d.m_nOffsetR = 40;
             d.m_nOffsetB = -90;
         },
         3},
        {"movie range from a delta frame, one worker", "mov/cvid.mov",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 9, 12); }, 1},
        {"AVI with key frames every 15, range 20-40 at 50 %", "avi/keyint15.avi",
         [](CDocumentBase& d, CViewCore& v, CHeadlessWindow&) {
             v.ZoomTo(50);
             Range(d, 20, 40);
         },
         2},
        {"Cinepak AVI at an odd size, black-and-white palette, delay and flags", "avi/cinepak.avi",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow& w) {
             w.SetDrawingSize(77, 31);
             FillBlackWhitePalette(d.m_aPalette.data());
             d.m_nDelay = 125;
             d.m_nGifFlags = 0x09;
             d.m_nTransparentIndex = 4;
             d.m_bNoLoop = 1;
         },
         8},
        {"MS Video 1 (16-bit) with an odd palette and glass", "avi/msvideo1.avi",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) {
             OddPalette(d);
             d.m_dwEffectFlags |= kEffectGlass;
         },
         3},
        {"uncompressed 8-bit top-down AVI, inverted", "avi/raw8.avi",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { d.m_dwEffectFlags |= kEffectInvert; }, 2},
        {"GIF whose frames are smaller than the screen, at 75 % with glass", "gif/im_ball_sub.gif",
         [](CDocumentBase& d, CViewCore& v, CHeadlessWindow&) {
             v.ZoomTo(75);
             d.m_dwEffectFlags |= kEffectGlass;
         },
         2},
        {"GIF with small local tables, standard palette at 200 %", "gif/im_small_local.gif",
         [](CDocumentBase& d, CViewCore& v, CHeadlessWindow&) {
             v.ZoomTo(200);
             FillStandardPalette(d.m_aPalette.data());
         },
         4},
        {"interlaced GIF sub-frames with transparency", "gif/gs_ball_O3_interlaced.gif", nullptr, 3},
        {"MPEG-4 part 2 AVI (planar 4:2:0 pictures)", "avi/codecs/mpeg4.avi", nullptr, 3},
        // Frame threads in the reordering decoder, the walk starting on a delta frame.
        {"H.264 with B-frames, key every 5, range 3-10", "avi/reorder/x264_bf3_g5.avi",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 3, 10); }, 3},
        {"MPEG-2 with B-frames", "avi/reorder/mpeg2_bf2_g12.avi", nullptr, 2},
        // Intra-only codecs: their samples decoded on the workers.
        {"HuffYUV at 50 %", "avi/codecs/huffyuv.avi",
         [](CDocumentBase&, CViewCore& v, CHeadlessWindow&) { v.ZoomTo(50); }, 3},
        {"Ut Video", "avi/codecs/utvideo.avi", nullptr, 2},
        {"FFV1", "avi/codecs/ffv1.avi", nullptr, 4},
        {"PNG frames", "avi/codecs/png.avi", nullptr, 3},
        {"ProRes (slice threads in DrawDib's decoder)", "avi/codecs/prores.avi", nullptr, 3},
        // libavformat movies: their pictures converted on the workers.
        {"H.264 MP4 with B-frames", "video/h264_bframes.mp4", nullptr, 3},
        {"H.264 MP4 turned by 90 degrees, at 50 %", "video/h264_rotated90.mp4",
         [](CDocumentBase&, CViewCore& v, CHeadlessWindow&) { v.ZoomTo(50); }, 2},
        {"10-bit HEVC, range 4-9", "video/hevc_10bit.mkv",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 4, 9); }, 4},
        {"MP4 cut off (its last frames without pictures)", "video/h264_cutoff.mp4", nullptr, 2},
        {"ZMBV AVI (delta frames in 32-bit pictures) at 150 %", "avi/codecs/zmbv.avi",
         [](CDocumentBase&, CViewCore& v, CHeadlessWindow&) { v.ZoomTo(150); }, 2},
        {"current frame only", "avi/keyint15.avi",
         [](CDocumentBase& d, CViewCore& v, CHeadlessWindow&) {
             for (int i = 0; i <= 17; ++i) EXPECT_TRUE(v.ShowFrame(i, SeekMode::Exact));
             d.m_nFrameRange = 1;
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveRun loop = LoopSave(c.input, c.setup);
        ASSERT_GT(loop.bytes.size(), 800u);
        // One worker, the case's own number and eight: the bytes never depend on it.
        for (int threads : {1, c.threads, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " workers");
            const SaveRun pipe = Save(DataPath(c.input), TempPath("pipe.gif"), c.setup, threads);
            EXPECT_TRUE(pipe.bytes == loop.bytes) << pipe.bytes.size() << " bytes against " << loop.bytes.size();
            EXPECT_EQ(pipe.written, loop.written);
            EXPECT_FALSE(pipe.failed);
            EXPECT_LE(pipe.peak, pipe.capacity);
            EXPECT_GE(pipe.peak, 1);
            ASSERT_TRUE(test::DecodeGif(TempPath("pipe.gif")).ok);
        }
    }
}

// H.264 AVIs with B-frames decoded in runs from their IDR pictures, several
// runs at once with 3 workers or more, their frames rendered before their
// turn: the bytes of the save loop, which decodes the whole stream in one
// go. Runs of 6 frames, fewer than a run holds ahead; a range that starts and
// ends inside runs; a sample that gives no picture, so that the decode's count
// of pictures falls behind the samples and a run goes on through the runs
// after it, and one damaged picture; key frames that are not IDR pictures
// (an open GOP), which start no run.
TEST(ParallelExport, H264RunsDecodedAtOnceGiveTheSaveLoopsBytes) {
    struct Case {
        const char* name;
        const char* input;
        Prepare setup;
        bool runs;     // runs are decoded ahead (with 3 workers or more)
        bool dropped;  // and some go because the run before them went on
    } cases[] = {
        {"IDR every 6 frames", "avi/reorder/x264_bf3_g6.avi", nullptr, true, false},
        {"range 5-23", "avi/reorder/x264_bf3_g6.avi",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 5, 23); }, true, false},
        {"damaged samples", "avi/reorder/x264_bf3_g6_damaged.avi", nullptr, true, true},
        {"open GOP", "avi/reorder/x264_opengop.avi", nullptr, false, false},
        {"IDR every 5, range 2-12", "avi/reorder/x264_bf3_g5.avi",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 2, 12); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveRun loop = LoopSave(c.input, c.setup);
        ASSERT_GT(loop.bytes.size(), 800u);
        for (int threads : {1, 2, 3, 4, 8, 15}) {
            SCOPED_TRACE(testing::Message() << threads << " workers");
            const SaveRun pipe = Save(DataPath(c.input), TempPath("pipe.gif"), c.setup, threads);
            EXPECT_TRUE(pipe.bytes == loop.bytes) << pipe.bytes.size() << " bytes against " << loop.bytes.size();
            EXPECT_EQ(pipe.written, loop.written);
            EXPECT_FALSE(pipe.failed);
            EXPECT_EQ(pipe.runsStarted > 0, c.runs && threads >= 3) << pipe.runsStarted;
            EXPECT_EQ(pipe.runsDropped > 0, c.dropped && threads >= 3) << pipe.runsDropped;
        }
    }
}

// The marker segment of a JPEG sample with this marker byte: its offset, or npos.
size_t FindSegment(const std::string& jpeg, uint8_t marker) {
    for (size_t pos = 2; pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF;) {
        if (uint8_t(jpeg[pos + 1]) == marker) return pos;
        if (uint8_t(jpeg[pos + 1]) == 0xDA) break;
        pos += 2 + (size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]));
    }
    return std::string::npos;
}

bool StandsAlone(const std::string& jpeg) {
    return InspectJpegSample(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), 64, 48).standsAlone;
}

// Motion JPEG samples go to the workers undecoded while each decodes alike on
// any decoder. One that fails to decode shows the picture before it; the
// first that needs what the decoder kept (a comment that sets a decoder flag,
// a sample without Huffman tables) is decoded after the samples it needs, and
// so is every later one; a decoder that has met such a sample before the save
// decodes the whole save itself. Every way: the save loop's bytes.
TEST(ParallelExport, MotionJpegSamplesDecodedOnTheWorkersGiveTheSaveLoopsBytes) {
    test::CodecFixture fx;
    ASSERT_TRUE(test::LoadAviFixture("avi/mjpeg.avi", "avi/mjpeg.bgr24", fx));
    std::vector<std::string> frames;
    for (int i = 0; i < 12; ++i) frames.push_back(fx.frames[size_t(i) % fx.frames.size()].data);
    // Frame 3: whole, but 3 x 3 luma sampling, which the decoder refuses.
    const size_t sof = FindSegment(frames[3], 0xC0);
    ASSERT_NE(sof, std::string::npos);
    frames[3][sof + 11] = char(0x33);
    // Frame 7: the comment that makes the decoder read limited-range colours from then on.
    frames[7].insert(2, std::string("\xFF\xFE\x00\x0B", 4) + "CS=ITU601");
    // Frame 5: damaged scan data; the decoder leaves part of the picture as it found it.
    const size_t sos = FindSegment(frames[5], 0xDA);
    ASSERT_NE(sos, std::string::npos);
    for (size_t i = sos + 40; i < frames[5].size() / 2 + sos / 2; ++i) frames[5][i] = char((i * 131) % 251);
    // Frame 9: frame 8 without its Huffman tables, which it needs from frame 8.
    frames[9] = frames[8];
    const size_t dht = FindSegment(frames[9], 0xC4);
    ASSERT_NE(dht, std::string::npos);
    frames[9].erase(dht, 2 + (size_t(uint8_t(frames[9][dht + 2])) << 8 | uint8_t(frames[9][dht + 3])));
    ASSERT_TRUE(StandsAlone(frames[3]) && !StandsAlone(frames[7]) && !StandsAlone(frames[9]));
    for (int i : {0, 1, 2, 4, 5, 6, 8, 10, 11}) ASSERT_TRUE(StandsAlone(frames[size_t(i)])) << i;
    {
        FormatBlock fmt = fx.format;
        fmt.hdr.biSizeImage = uint32_t(frames[3].size());
        CVideoDecoder dec;
        CVideoPicture pic;
        ASSERT_TRUE(dec.Prepare(fmt));
        ASSERT_FALSE(dec.Decode(fmt, reinterpret_cast<const uint8_t*>(frames[3].data()), frames[3].size(), true, pic));
    }
    const std::string in = TempPath("mixed_mjpeg.avi");
    ASSERT_TRUE(test::WriteAviFile(in, {test::VideoStream(test::BitmapInfo(64, 48, 24, "MJPG"), frames, {}, "MJPG")}));

    struct Case {
        const char* name;
        Prepare setup;
    } cases[] = {
        {"all frames", nullptr},
        {"from just before the sample that does not decode",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 3, 12); }},
        {"from just before the sample without tables",
         [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 9, 12); }},
        {"after the comment was shown",
         [](CDocumentBase& d, CViewCore& v, CHeadlessWindow&) {
             EXPECT_TRUE(v.ShowFrame(7, SeekMode::Exact));
             Range(d, 1, 12);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SaveRun loop = Save(in, TempPath("loop.gif"), c.setup, 0);
        ASSERT_GT(loop.bytes.size(), 800u);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " workers");
            const SaveRun pipe = Save(in, TempPath("pipe.gif"), c.setup, threads);
            EXPECT_TRUE(pipe.bytes == loop.bytes) << pipe.bytes.size() << " bytes against " << loop.bytes.size();
            EXPECT_EQ(pipe.written, loop.written);
            EXPECT_FALSE(pipe.failed);
        }
    }
    // A save that starts on the sample that does not decode has no picture
    // for its first frame, whatever the view showed before: it fails there.
    for (int threads : {0, 1, 8}) {
        const SaveRun run = Save(in, TempPath("nopicture.gif"), [](CDocumentBase& d, CViewCore& v, CHeadlessWindow&) {
            EXPECT_TRUE(v.ShowFrame(1, SeekMode::Exact));
            Range(d, 4, 12);
        }, threads);
        EXPECT_TRUE(run.failed) << threads;
        EXPECT_EQ(run.failedFrame, 3) << threads;
        EXPECT_EQ(run.written, 0) << threads;
    }
}

// Appending with the file's own global table adds plain frames; with
// another palette every new frame carries a local table.
TEST(ParallelExport, AppendWritesTheSameBytes) {
    const std::string in = DataPath("avi/keyint15.avi");
    const Prepare base = [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 1, 6); };
    const SaveRun start = Save(in, TempPath("start.gif"), base, 0);
    ASSERT_FALSE(start.bytes.empty());
    const Prepare same = [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) { Range(d, 10, 30); };
    const Prepare other = [](CDocumentBase& d, CViewCore&, CHeadlessWindow&) {
        Range(d, 10, 30);
        OddPalette(d);
    };
    for (const Prepare* s : {&same, &other}) {
        ASSERT_TRUE(test::WriteFileBytes(TempPath("a.gif"), start.bytes));
        ASSERT_TRUE(test::WriteFileBytes(TempPath("b.gif"), start.bytes));
        const SaveRun loop = Save(in, TempPath("a.gif"), *s, 0, true);
        const SaveRun pipe = Save(in, TempPath("b.gif"), *s, 3, true);
        ASSERT_GT(loop.bytes.size(), start.bytes.size());
        EXPECT_TRUE(pipe.bytes == loop.bytes);
        const test::GifInfo gif = test::DecodeGif(TempPath("b.gif"));
        ASSERT_TRUE(gif.ok);
        ASSERT_EQ(gif.frames.size(), 6u + 21u);
        EXPECT_EQ(gif.frames.back().local, s == &other);
    }
}

// "中断" after the third frame: the same three-frame file either way, and
// in flight never more than the pipeline's few slots on a 40-frame clip.
TEST(ParallelExport, AbortAfterTheThirdFrameAndBoundedFramesInFlight) {
    const std::string in = DataPath("avi/keyint15.avi");
    std::vector<std::string> texts[2];
    int closed[2] = {0, 0};
    const SaveRun loop = Save(in, TempPath("l.gif"), nullptr, 0, false,
                              std::make_unique<test::Progress>(&texts[0], &closed[0], 3));
    const SaveRun pipe = Save(in, TempPath("p.gif"), nullptr, 2, false,
                              std::make_unique<test::Progress>(&texts[1], &closed[1], 3));
    EXPECT_EQ(loop.written, 3);
    EXPECT_EQ(pipe.written, 3);
    EXPECT_TRUE(pipe.bytes == loop.bytes);
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(closed[1], 1);

    const SaveRun all = Save(in, TempPath("all.gif"), nullptr, 2);
    EXPECT_EQ(all.written, 40);
    EXPECT_EQ(all.capacity, 4);
    EXPECT_LE(all.peak, all.capacity);
}

// A disk that fills mid-save (a file-size limit in a child process): the
// pipeline reports the failure as the save loop does, and both leave the
// overwritten file as it was.
TEST(ParallelExport, WriteFailureLeavesTheTargetAsTheSaveLoopDoes) {
    const std::string oldBytes(7000, 'o');
    auto inChild = [&](int threads, const std::string& out) {
        EXPECT_TRUE(test::WriteFileBytes(out, oldBytes));
        pid_t pid = fork();
        if (pid == 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit lim = {9000, 9000};
            if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(11);
            const SaveRun r = Save(DataPath("avi/keyint15.avi"), out, nullptr, threads);
            _exit(r.failed && r.written > 0 && r.written < 40 ? 0 : 12);
        }
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "threads " << threads;
        return ReadFileBytes(out);
    };
    EXPECT_EQ(inChild(0, TempPath("full0.gif")), oldBytes);
    EXPECT_EQ(inChild(4, TempPath("full4.gif")), oldBytes);
    EXPECT_TRUE(test::SaveLeftovers(test::TempDir()).empty());
}

// The movie is cut short while it is open: the first frame whose sample is
// gone stops the save as a failure, naming that frame; the file keeps the
// frames before it, whole, and both drivers write the same bytes.
TEST(ParallelExport, FrameThatCannotBeLoadedFailsTheSave) {
    const std::string in = TempPath("cut.mov");
    const std::string original = ReadFileBytes(DataPath("mov/cvid.mov"));
    int lost = -1;  // the first frame whose sample passes the cut
    const Prepare cut = [&](CDocumentBase& d, CViewCore&, CHeadlessWindow&) {
        auto& movie = static_cast<CZentDoc&>(d);
        const size_t at = movie.m_hSampleOffsets[7] + movie.m_hSampleSizes[7] / 2;
        ASSERT_EQ(truncate(in.c_str(), off_t(at)), 0);
        lost = 7;
    };
    for (int threads : {0, 3}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(test::WriteFileBytes(in, original));
        const std::string out = TempPath(threads ? "cut_pipe.gif" : "cut_loop.gif");
        const SaveRun run = Save(in, out, cut, threads);
        EXPECT_TRUE(run.failed);
        EXPECT_EQ(run.failedFrame, lost);
        EXPECT_EQ(run.written, lost);
        const test::GifInfo gif = test::DecodeGif(out);
        ASSERT_TRUE(gif.ok);
        EXPECT_EQ(gif.frames.size(), size_t(lost));
        EXPECT_EQ(uint8_t(run.bytes.back()), 0x3B);
    }
    EXPECT_TRUE(ReadFileBytes(TempPath("cut_pipe.gif")) == ReadFileBytes(TempPath("cut_loop.gif")));
}

// The frames in flight (threads + 2, more for small frames) stay within the
// budget plus one frame: large frames get fewer workers, the largest the
// tick loop; small ones a deeper queue.
// zent-export's save of a libavformat movie: the document decodes each frame
// and the workers convert it (one conversion in the document, at the end,
// for its own picture); the program's save (watched) converts every frame in
// the document, as before. The document's picture after the save is its
// current frame's either way.
TEST(ParallelExport, MoviePicturesAreConvertedOnTheWorkersWhenUnwatched) {
    for (const bool unwatched : {true, false}) {
        SCOPED_TRACE(unwatched ? "unwatched" : "watched");
        const std::string in = DataPath("video/h264_bframes.mp4");
        auto doc = CreateDocument(DocTypeForFile(in));
        ASSERT_EQ(doc->Type(), DocType::Video);
        ASSERT_TRUE(doc->OnOpenDocument(in));
        const auto& source = static_cast<const CVideoDoc&>(*doc).Source();
        CHeadlessWindow wnd;
        CViewCore view(*doc, wnd);
        wnd.Attach(&view);
        view.OnInitialUpdate();
        doc->m_nFrameRange = 0;
        CSaveLoop* loop = StartSaveLoop(view, TempPath("converted.gif"), false, nullptr);
        ASSERT_TRUE(loop && loop->IsRunning());
        const uint64_t before = source.PicturesConverted();
        if (unwatched) {
            RunSaveLoop(view, 3);
        } else {
            loop->SetPipelineThreads(3);
            while (SaveLoopRunning(view)) loop->OnSaveTimer();
        }
        const int written = loop->FramesWritten();
        ASSERT_GT(written, 5);
        EXPECT_FALSE(loop->Failed());
        const uint64_t converted = source.PicturesConverted() - before;
        if (unwatched) EXPECT_LE(converted, 1u);
        else EXPECT_GE(converted, uint64_t(written - 1));
        // The document shows its current frame, as a fresh document converts it.
        auto fresh = CreateDocument(DocType::Video);
        ASSERT_TRUE(fresh->OnOpenDocument(in));
        fresh->m_nCurFrame = doc->m_nCurFrame;
        ASSERT_TRUE(fresh->LoadCurrentFrame());
        FormatBlock a, b;
        const uint8_t* shown = doc->GetSourceFrame(a);
        const uint8_t* want = fresh->GetSourceFrame(b);
        ASSERT_TRUE(shown && want);
        ASSERT_EQ(a.hdr.biSizeImage, b.hdr.biSizeImage);
        EXPECT_EQ(std::memcmp(shown, want, a.hdr.biSizeImage), 0) << "frame " << doc->m_nCurFrame;
        view.DestroySaveLoop();
    }
}

TEST(ParallelExport, LargeFramesGetFewerWorkersDownToTheTickLoop) {
    const uint64_t mb = 1 << 20;
    struct Case {
        int threads;
        uint64_t frameBytes;
        int want;
    } const cases[] = {
        {8, 0, 8},         {8, 1 * mb, 8},     {8, 30 * mb, 7},  {8, 64 * mb, 3},
        {8, 100 * mb, 1},  {8, 128 * mb, 1},   {8, 129 * mb, 0}, {8, 268 * mb, 0},
        {2, 10 * mb, 2},   {0, 1 * mb, 0},     {8, UINT64_MAX / 2, 0},
    };
    for (const Case& c : cases) {
        const int got = ExportThreadsWithinBudget(c.threads, c.frameBytes);
        EXPECT_EQ(got, c.want) << c.threads << " threads, " << c.frameBytes << " bytes";
        if (got > 0) {
            EXPECT_LE((uint64_t(got) + 2) * c.frameBytes, kExportInFlightBudget + c.frameBytes);
            const int depth = ExportCapacityWithinBudget(got, c.frameBytes);
            EXPECT_GE(depth, got + 2);
            EXPECT_LE(depth, kExportDepthPerWorker * got + 2);
            EXPECT_LE(uint64_t(depth) * c.frameBytes, kExportInFlightBudget + c.frameBytes);
        }
    }
    struct Depth {
        int threads;
        uint64_t frameBytes;
        int want;
    } const depths[] = {
        {8, 0, 34}, {8, 1 * mb, 34}, {8, 8 * mb, 33}, {7, 30 * mb, 9}, {3, 64 * mb, 5}, {1, 128 * mb, 3}, {2, 1 * mb, 10},
    };
    for (const Depth& d : depths)
        EXPECT_EQ(ExportCapacityWithinBudget(d.threads, d.frameBytes), d.want) << d.threads << " threads, "
                                                                               << d.frameBytes << " bytes";
}

// A frame's estimate covers what it holds while it is rendered -- the
// sample or decoder picture handed over, the decoder's picture, the source
// bitmap, the 8-bit render and its bytes -- and by less than half: a Cinepak
// movie (the decoder's picture handed over) and a Motion JPEG AVI (the sample
// handed over, decoded by the worker), at their size and at 200 %.
TEST(ParallelExport, AFramesEstimateCoversWhatItsRenderHolds) {
    for (const char* in : {"mov/cvid.mov", "codec/mjpeg.avi"}) {
        for (int zoom : {100, 200}) {
            SCOPED_TRACE(std::string(in) + " at " + std::to_string(zoom) + " %");
            auto doc = CreateDocument(DocTypeForFile(DataPath(in)));
            ASSERT_TRUE(doc->OnOpenDocument(DataPath(in)));
            CHeadlessWindow wnd;
            CViewCore view(*doc, wnd);
            wnd.Attach(&view);
            view.OnInitialUpdate();
            if (zoom != 100) view.ZoomTo(zoom);
            doc->m_nFrameRange = 0;
            CSaveLoop* loop = StartSaveLoop(view, TempPath("estimate.gif"), false, nullptr);
            ASSERT_TRUE(loop && loop->IsRunning());
            const uint64_t estimate = ExportFrameBytes(view);
            SaveFrameSource frame;
            SaveFrameHandoff handoff;
            ASSERT_TRUE(loop->LoadSaveFrame(frame, &handoff));
            ASSERT_TRUE(!handoff.sample.empty() || !handoff.picture.IsNull());
            const uint64_t handed = handoff.sample.size() + handoff.picture.Bytes();
            SaveFrameCopy copy;
            copy.TakeHandoff(frame, std::move(handoff));
            SaveRenderScratch scratch;
            CVideoPicture decoded;
            ASSERT_TRUE(copy.MakeSource(scratch, &decoded));
            SaveFrameResult result;
            CSaveLoop::RenderFrame(loop->RenderSettings(), nullptr, copy.frame, nullptr, scratch, result);
            ASSERT_TRUE(result.ok);
            const uint64_t held =
                handed + decoded.Bytes() + scratch.source.SizeBytes() + scratch.pic.SizeBytes() + result.bytes.size();
            EXPECT_LE(held, estimate);
            EXPECT_LT(2 * estimate, 3 * held);
            view.DestroySaveLoop();
        }
    }
    // The quality mode holds more of each frame: two 32-bit sources, four 32-bit pictures of the view.
    auto doc = CreateDocument(DocTypeForPath("x.mov"));
    ASSERT_TRUE(doc->OnOpenDocument(DataPath("mov/cvid.mov")));
    CHeadlessWindow wnd;
    CViewCore view(*doc, wnd);
    wnd.Attach(&view);
    view.OnInitialUpdate();
    doc->m_bDither = 1;
    EXPECT_EQ(ExportFrameBytes(view), 6u * 64 * 48 * 4);
}

TEST(ParallelExport, ThreadCountFromTheEnvironment) {
    const char* saved = std::getenv("ZENT_EXPORT_THREADS");
    const std::string keep = saved ? saved : "";
    setenv("ZENT_EXPORT_THREADS", "3", 1);
    EXPECT_EQ(ExportThreadCount(), 3);
    setenv("ZENT_EXPORT_THREADS", "0", 1);
    EXPECT_EQ(ExportThreadCount(), 0);
    setenv("ZENT_EXPORT_THREADS", "lots", 1);
    const int fallback = ExportThreadCount();
    EXPECT_EQ(fallback, std::max(1, int(std::thread::hardware_concurrency())));
    if (saved)
        setenv("ZENT_EXPORT_THREADS", keep.c_str(), 1);
    else
        unsetenv("ZENT_EXPORT_THREADS");
}

}  // namespace
}  // namespace zent

namespace zent {
namespace {

// Which codecs' samples go to the workers undecoded: the intra-only ones'
// key samples (and Motion JPEG's, tested above); the others' pictures.
TEST(ParallelExport, IntraOnlySamplesAreHandedOverUndecoded) {
    struct Case {
        const char* input;
        bool sample;
    } cases[] = {
        {"avi/codecs/huffyuv.avi", true}, {"avi/codecs/utvideo.avi", true}, {"avi/codecs/ffv1.avi", true},
        {"avi/codecs/png.avi", true},     {"avi/codecs/prores.avi", true},  {"avi/cinepak.avi", false},       {"avi/reorder/x264_bf3_g5.avi", false},
        {"avi/codecs/zmbv.avi", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        auto doc = CreateDocument(DocTypeForPath(DataPath(c.input)));
        ASSERT_TRUE(doc->OnOpenDocument(DataPath(c.input)));
        CHeadlessWindow wnd;
        CViewCore view(*doc, wnd);
        wnd.Attach(&view);
        view.OnInitialUpdate();
        doc->m_nFrameRange = 0;
        CSaveLoop* loop = StartSaveLoop(view, TempPath("handoff.gif"), false, nullptr);
        ASSERT_TRUE(loop && loop->IsRunning());
        SaveFrameSource frame;
        SaveFrameHandoff handoff;
        ASSERT_TRUE(loop->LoadSaveFrame(frame, &handoff));
        EXPECT_EQ(!handoff.sample.empty(), c.sample);
        EXPECT_EQ(handoff.picture.IsNull(), c.sample);
        EXPECT_EQ(frame.bits, nullptr);
        view.DestroySaveLoop();
    }
}

}  // namespace
}  // namespace zent
