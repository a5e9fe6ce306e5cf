#include "docs/avidoc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <new>
#include <system_error>

#include "docs/framerun.h"

namespace zent {

namespace {

// The samples of one stream for DrawDib's decoding ahead, read into buffers
// of the frame buffer's size (a sample that does not fit has no data, as in
// ReadFrame).
class StreamSamples : public IDrawDibSource {
public:
    StreamSamples(PAVISTREAM s, int32_t id, int32_t count, size_t bufferSize, std::function<int32_t(int32_t)> key)
        : m_s(s), m_nId(id), m_nCount(count), m_nBufferSize(bufferSize), m_key(std::move(key)) {}
    int32_t StreamId() const override { return m_nId; }
    int32_t SampleCount() const override { return m_nCount; }
    int32_t KeyAtOrBefore(int32_t n) const override { return m_key(n); }
    int64_t SampleBytes(int32_t n) const override {
        int32_t bytes = 0;
        const bool ok = AVIStreamRead(m_s, n, 1, nullptr, 0, &bytes, nullptr) == AVIERR_OK;
        return ok && bytes > 0 && size_t(bytes) <= m_nBufferSize ? bytes : 0;
    }
    bool ReadSample(int32_t n, std::vector<uint8_t>& data) const override {
        data.resize(m_nBufferSize);
        uint8_t none = 0;
        int32_t bytes = 0;
        const int32_t r = AVIStreamRead(m_s, n, 1, data.empty() ? &none : data.data(), int32_t(data.size()),
                                        &bytes, nullptr);
        if (r != AVIERR_OK || bytes < 0 || size_t(bytes) > data.size()) {
            data.clear();
            return false;
        }
        data.resize(size_t(bytes));
        return true;
    }

private:
    PAVISTREAM m_s;
    int32_t m_nId;
    int32_t m_nCount;
    size_t m_nBufferSize;
    std::function<int32_t(int32_t)> m_key;
};

// The first key sample after n, at most last, that starts the decoding
// afresh (an IDR picture), read into buf (-1: none). Reads only, so any
// thread may ask.
int32_t NextFreshKey(PAVISTREAM s, const BITMAPINFOHEADER& h, size_t bufferSize, int32_t n, int32_t last,
                     std::vector<uint8_t>& buf) {
    if (bufferSize == 0) return -1;
    for (int32_t k = AVIStreamFindSample(s, n + 1, FIND_KEY | FIND_NEXT); k > n && k <= last;
         k = AVIStreamFindSample(s, k + 1, FIND_KEY | FIND_NEXT)) {
        buf.resize(bufferSize);
        int32_t bytes = 0;
        if (AVIStreamRead(s, k, 1, buf.data(), int32_t(buf.size()), &bytes, nullptr) == AVIERR_OK && bytes > 0 &&
            SampleStartsAfresh(h, buf.data(), size_t(bytes)))
            return k;
    }
    return -1;
}

}  // namespace

CAviDoc::~CAviDoc() { OnCloseDocument(); }

void CAviDoc::ResetReader() {
    // The file and the streams are left alone: the close releases exactly
    // what was obtained.
    m_nMaxSampleSize = 0;
}

void CAviDoc::CloseReader() { CloseStreams(); }

bool CAviDoc::ReadDocument(const std::string& path) {
    if (!OpenStreams(path)) return false;
    m_nCurTrack = 0;
    return ReadStreamFormat();
}

bool CAviDoc::OpenStreams(const std::string& path) {
    CloseStreams();
    AVIFileInit();
    m_bServicesStarted = true;
    if (AVIFileOpenA(&m_pAviFile, path.c_str(), 0, nullptr) != AVIERR_OK) {
        m_pAviFile = nullptr;
        return false;
    }
    for (int32_t i = 0; i < kMaxAviVideoStreams; ++i) {
        m_aStreams[size_t(i)] = nullptr;
        if (AVIFileGetStream(m_pAviFile, &m_aStreams[size_t(i)], streamtypeVIDEO, i) != AVIERR_OK ||
            !m_aStreams[size_t(i)])
            break;
        m_nStreamCount = i + 1;
    }
    if (m_nStreamCount == 0) {
        AVIFileRelease(m_pAviFile);
        m_pAviFile = nullptr;
        return false;
    }
    m_nFirstTrack = 0;
    m_nLastTrack = m_nStreamCount - 1;
    return true;
}

void CAviDoc::CloseStreams() {
    for (int32_t i = 0; i < m_nStreamCount; ++i) {
        AVIStreamRelease(m_aStreams[size_t(i)]);
        m_aStreams[size_t(i)] = nullptr;
    }
    m_nStreamCount = 0;
    if (m_pAviFile) AVIFileRelease(m_pAviFile);
    m_pAviFile = nullptr;
    if (m_bServicesStarted) AVIFileExit();
    m_bServicesStarted = false;
}

bool CAviDoc::ReadStreamFormat() {
    if (m_nCurTrack < 0 || m_nCurTrack >= m_nStreamCount) return false;
    PAVISTREAM s = m_aStreams[size_t(m_nCurTrack)];
    std::unique_ptr<FormatBlock> format(new (std::nothrow) FormatBlock);
    std::unique_ptr<FormatBlock> temp(new (std::nothrow) FormatBlock);
    if (!format || !temp) return false;
    std::memset(static_cast<void*>(temp.get()), 0, sizeof(FormatBlock));

    AVISTREAMINFOA si;
    AVIStreamInfoA(s, &si, sizeof si);
    int32_t size = sizeof(FormatBlock);
    AVIStreamReadFormat(s, 0, temp.get(), &size);
    // A format that does not fit the format block, or is no bitmap header,
    // cannot be shown; neither can a stream without frames or with a picture
    // size beyond what the program can hold.
    if (size < int32_t(sizeof(BITMAPINFOHEADER)) || size > int32_t(sizeof(FormatBlock))) return false;
    if (si.dwLength == 0 || si.dwLength > uint32_t(INT32_MAX)) return false;
    const int64_t width = temp->hdr.biWidth, height = temp->hdr.biHeight < 0 ? -int64_t(temp->hdr.biHeight)
                                                                            : int64_t(temp->hdr.biHeight);
    if (width <= 0 || height <= 0 || width > kMaxDimension || height > kMaxDimension ||
        DibImageSize(32, width, height) > kMaxImageBytes)
        return false;

    if (si.dwSuggestedBufferSize > m_nMaxSampleSize) m_nMaxSampleSize = si.dwSuggestedBufferSize;
    m_nFrameCount = int32_t(si.dwLength);
    // Frame duration in ms; a stream without a rate keeps the default.
    // A stream too fast for a timer plays at 1 ms a frame.
    uint64_t interval = 100;
    if (si.dwRate != 0) interval = std::max<uint64_t>(uint64_t(si.dwScale) * 1000u / si.dwRate, 1);
    m_nPlayInterval = m_nDelay = int32_t(std::min<uint64_t>(interval, INT32_MAX));
    if (si.dwRate != 0 && si.dwScale != 0) {
        m_nTimeScale = si.dwRate;
        m_nFrameDuration = si.dwScale;
    }

    temp->hdr.biSizeImage = m_nMaxSampleSize;
    m_bPaletteChanges = AVIStreamChangesPalette(s);
    if (m_bPaletteChanges) {
        // A change may set any entry the depth has.
        temp->hdr.biClrUsed = 0;
        std::copy(std::begin(temp->colors), std::end(temp->colors), m_aFormatColors.begin());
    }
    *format = *temp;
    m_hFormat = std::move(format);
    try {
        // The buffer of the stream shown before is taken over when a stream
        // is switched: its bytes are never read before a sample replaces them.
        m_hFrameBits.swap(m_hSpareBits);
        std::vector<uint8_t>().swap(m_hSpareBits);
        m_hFrameBits.resize(m_nMaxSampleSize);
    } catch (const std::bad_alloc&) {
        m_hFormat.reset();
        return false;
    }
    m_bHaveFrame = false;
    m_bFeedAhead = DrawDibHoldsBack(m_hFormat.get());
    m_aKeyVerdict.assign(size_t(m_nFrameCount), 0);
    m_keyCheck.Close();
    // One sample decoded alone: threads would only cost their start.
    m_keyCheck.LimitThreads(1);
    SetupWorkBlocks();
    return true;
}

bool CAviDoc::LoadCurrentFrame(const char*) {
    m_bDecodedAhead = false;
    if (!m_hFormat || m_nCurTrack < 0 || m_nCurTrack >= m_nStreamCount) return false;
    PAVISTREAM s = m_aStreams[size_t(m_nCurTrack)];
    const int32_t n = m_nFrameCount;
    const int32_t c = m_nCurFrame;
    if (m_bFirstLoadPending) {
        m_bFirstLoadPending = false;
        // A load that decodes from frame 0 does what the open would have.
        const bool searchesBack = m_bSeekBackward != 0 || m_bKeyFrameSeek != 1;
        if (c > 0 && !(searchesBack && AVIStreamFindSample(s, c, FIND_KEY | FIND_PREV) <= 0)) PrimeDecoders(s);
    }
    uint32_t flags = 0;
    auto moveTo = [&](int32_t k) {
        if (k >= 0 && k < n) m_nCurFrame = k;
    };
    if (AVIStreamFindSample(s, c, FIND_KEY | FIND_PREV) == c && ConfirmsKey(c)) {
        flags = 0;
    } else if (m_bSeekBackward != 0) {
        int32_t k = KeyAtOrBefore(c - 1);
        if (k == -1) k = KeyAtOrAfter(c + 1);
        moveTo(k);
    } else if (m_bKeyFrameSeek != 1) {
        flags = DDF_NOTKEYFRAME;
    } else {
        int32_t k = KeyAtOrAfter(c + 1);
        if (k == -1) k = KeyAtOrBefore(c - 1);
        moveTo(k);
    }
    if (!ReadFrame(s, flags)) return false;
    // A decoder that holds pictures back gets its samples here, around the
    // frame; the view's draw of this load then shows the picture.
    m_bDecodedAhead = m_bFeedAhead && FeedAhead(s, false);
    return true;
}

bool CAviDoc::FeedAhead(PAVISTREAM s, bool prime) {
    const StreamSamples samples(s, m_nCurTrack, m_nFrameCount, m_hFrameBits.size(),
                                [this](int32_t n) { return KeyAtOrBefore(n); });
    if (!prime) return DrawDibDecodeFrame(m_hDrawDib, m_hFormat.get(), samples, m_nCurFrame, m_nLoadSerial);
    DrawDibPrime(m_hDrawDib, m_hFormat.get(), samples);
    return false;
}

void CAviDoc::PrimeDecoders(PAVISTREAM s) {
    // In the open's order: the key check of frame 0, then the samples from
    // the start (which the reordering decoder's threads go on decoding while
    // the load searches its key frame).
    if (AVIStreamFindSample(s, 0, FIND_KEY | FIND_PREV) == 0) static_cast<void>(ConfirmsKey(0));
    if (m_bFeedAhead) static_cast<void>(FeedAhead(s, true));
}

bool CAviDoc::ConfirmsKey(int32_t n) {
    if (n < 0 || size_t(n) >= m_aKeyVerdict.size() || !m_hFormat) return false;
    int8_t& verdict = m_aKeyVerdict[size_t(n)];
    if (verdict == 0) {
        PAVISTREAM s = m_aStreams[size_t(m_nCurTrack)];
        int32_t bytes = 0;
        m_keySample.resize(m_hFrameBits.size());
        uint8_t none = 0;
        const int32_t r = AVIStreamRead(s, n, 1, m_keySample.empty() ? &none : m_keySample.data(),
                                        int32_t(m_keySample.size()), &bytes, nullptr);
        // A sample that cannot be read, or has no bytes, starts nothing.
        const int said = r == AVIERR_OK && bytes > 0
                             ? m_keyCheck.KeyVerdict(*m_hFormat, m_keySample.data(), size_t(bytes))
                             : 0;
        verdict = said == 0 ? -1 : 1;
    }
    return verdict > 0;
}

int32_t CAviDoc::KeyAtOrBefore(int32_t n) {
    PAVISTREAM s = m_aStreams[size_t(m_nCurTrack)];
    int32_t k = AVIStreamFindSample(s, n, FIND_KEY | FIND_PREV);
    if (k < 0) return k;
    while (k > 0 && !ConfirmsKey(k)) k = AVIStreamFindSample(s, k - 1, FIND_KEY | FIND_PREV);
    // Every key frame before denied: the stream's start stands in.
    return std::max(k, 0);
}

int32_t CAviDoc::KeyAtOrAfter(int32_t n) {
    PAVISTREAM s = m_aStreams[size_t(m_nCurTrack)];
    int32_t k = AVIStreamFindSample(s, n, FIND_KEY | FIND_NEXT);
    while (k >= 0 && !ConfirmsKey(k)) k = AVIStreamFindSample(s, k + 1, FIND_KEY | FIND_NEXT);
    return k;
}

// Reads the current frame into the frame buffer. A frame without data (a
// dropped frame of no bytes, or one the index places outside the file)
// repeats the picture before it and is never handed to DrawDib as a new
// picture: a compressed stream gets a size of 0, which DrawDib answers with
// the picture it holds; an uncompressed one keeps the previous frame's bytes,
// size and flags. A read that failed part-way leaves nothing valid in the
// buffer, so its size becomes 0 as well.
bool CAviDoc::ReadFrame(PAVISTREAM s, uint32_t flags) {
    ++m_nLoadSerial;
    if (m_bPaletteChanges && !AVIStreamPaletteAt(s, m_nCurFrame, m_hFormat->colors))
        std::copy(m_aFormatColors.begin(), m_aFormatColors.end(), m_hFormat->colors);
    int32_t bytes = 0;
    uint8_t none = 0;  // a stream whose frames are all empty has no buffer
    void* buf = m_hFrameBits.empty() ? &none : m_hFrameBits.data();
    const int32_t r = AVIStreamRead(s, m_nCurFrame, 1, buf, int32_t(m_hFrameBits.size()), &bytes, nullptr);
    BITMAPINFOHEADER& h = m_hFormat->hdr;
    if (r == AVIERR_OK && bytes > 0 && size_t(bytes) <= m_hFrameBits.size()) {
        h.biSizeImage = uint32_t(bytes);
        m_dwDrawFlags = flags;
        m_bHaveFrame = true;
        return true;
    }
    const bool uncompressed = h.biCompression == BI_RGB;
    if (uncompressed && m_bHaveFrame && r != AVIERR_FILEREAD) return true;
    h.biSizeImage = 0;
    m_dwDrawFlags = DDF_NOTKEYFRAME;
    if (r == AVIERR_FILEREAD || uncompressed) m_bHaveFrame = false;
    // A sample that was in the file when it was opened and cannot be read
    // now (the file was cut short, a read error): the load fails.
    return r != AVIERR_FILEREAD;
}

void CAviDoc::ExpectOnlyFrame(int n) {
    if (m_nCurTrack < 0 || m_nCurTrack >= m_nStreamCount || n < 0) return;
    const int32_t key = AVIStreamFindSample(m_aStreams[size_t(m_nCurTrack)], n, FIND_KEY | FIND_PREV);
    DrawDibExpectOneWalk(m_hDrawDib, n - std::max(key, 0) + 1);
}

int32_t CAviDoc::RunAheadStart(int32_t n, int32_t last) const {
    // Streams whose decoder holds pictures back and has IDR pictures (H.264,
    // HEVC), with one colour table.
    if (!m_hFormat || !m_bFeedAhead || m_bPaletteChanges || !HasIdrPictures(m_hFormat->hdr) || m_nCurTrack < 0 ||
        m_nCurTrack >= m_nStreamCount)
        return -1;
    std::vector<uint8_t> buf;
    return NextFreshKey(m_aStreams[size_t(m_nCurTrack)], m_hFormat->hdr, m_hFrameBits.size(),
                        n, std::min(last, m_nFrameCount - 1), buf);
}

std::unique_ptr<CFrameRun> CAviDoc::StartFrameRun(int32_t from, int32_t last, int threads, int ahead,
                                                  CRunSignal& signal) {
    last = std::min(last, m_nFrameCount - 1);
    if (from <= 0 || from > last || RunAheadStart(from - 1, from) != from) return nullptr;
    PAVISTREAM s = m_aStreams[size_t(m_nCurTrack)];
    const BITMAPINFOHEADER hdr = m_hFormat->hdr;
    const size_t bufferSize = m_hFrameBits.size();
    try {
        FrameRunSource source;
        // The index's key frames: the run's decoder starts at its first
        // frame, an IDR picture, and never needs one before it.
        source.samples = std::make_unique<StreamSamples>(
            s, m_nCurTrack, m_nFrameCount, bufferSize,
            [s](int32_t n) { return AVIStreamFindSample(s, n, FIND_KEY | FIND_PREV); });
        auto buf = std::make_shared<std::vector<uint8_t>>();
        source.nextStart = [s, hdr, bufferSize, buf](int32_t n, int32_t to) {
            return NextFreshKey(s, hdr, bufferSize, n, to, *buf);
        };
        return std::make_unique<CFrameRun>(*m_hFormat, std::move(source), from, last, threads, ahead, signal);
    } catch (const std::bad_alloc&) {
        return nullptr;
    } catch (const std::system_error&) {
        return nullptr;  // no thread for it
    }
}

bool CAviDoc::HandsOverAt(int32_t n) {
    if (!m_hFormat || !m_bFeedAhead || n <= 0 || n >= m_nFrameCount || m_nCurFrame != n - 1 || m_nCurTrack < 0 ||
        m_nCurTrack >= m_nStreamCount)
        return false;
    PAVISTREAM s = m_aStreams[size_t(m_nCurTrack)];
    const StreamSamples samples(s, m_nCurTrack, m_nFrameCount, m_hFrameBits.size(),
                                [this](int32_t k) { return KeyAtOrBefore(k); });
    if (!DrawDibDecodeFrame(m_hDrawDib, m_hFormat.get(), samples, n, m_nLoadSerial) ||
        DrawDibDecodedSample(m_hDrawDib) != n)
        return false;
    DrawDibCloseDecoder(m_hDrawDib);
    // No picture until the next load, which primes the decoder it opens
    // again, as after an open that left its load for later.
    m_bFirstLoadPending = true;
    return true;
}

void CAviDoc::NextTrack() {
    const int32_t previous = m_nCurTrack;
    if (m_nCurTrack < m_nLastTrack) ++m_nCurTrack;
    SwitchStream(previous);
}

void CAviDoc::PrevTrack() {
    const int32_t previous = m_nCurTrack;
    if (m_nFirstTrack < m_nCurTrack) --m_nCurTrack;
    SwitchStream(previous);
}

// Rebuilds everything that depends on the stream. When the new stream cannot
// be set up the document goes back to the stream it showed, at the same
// frame (a reload of the frame DrawDib last decoded); should even that fail,
// the document has no blocks and refuses frame loads.
void CAviDoc::SwitchStream(int32_t previous) {
    const int32_t frame = m_nCurFrame;
    m_hSpareBits.swap(m_hFrameBits);
    FreeFrameBlocks();
    if (ReadStreamFormat()) {
        m_nCurFrame = 0;
        LoadCurrentFrame();
        return;
    }
    m_nCurTrack = previous;
    FreeFrameBlocks();
    if (!ReadStreamFormat()) {
        FreeFrameBlocks();
        return;
    }
    m_nCurFrame = std::clamp(frame, 0, m_nFrameCount - 1);
    const int32_t keySeek = m_bKeyFrameSeek, backward = m_bSeekBackward;
    m_bKeyFrameSeek = m_bSeekBackward = 0;
    LoadCurrentFrame();
    m_bKeyFrameSeek = keySeek;
    m_bSeekBackward = backward;
}

}  // namespace zent
