// DrawDib over CVideoDecoder (libavcodec, and our own Cinepak decoder). A
// handle keeps its decoder and the last decompressed picture; a frame that
// cannot be decoded leaves that picture as it was.
#include "platform/drawdib.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <iterator>

#include "platform/jpegsample.h"
#include "platform/stretch.h"
#include "platform/videodecoder.h"

namespace zent {

// Frames in presentation order from a decoder that holds pictures back.
// Every sample goes in tagged with its index and every picture comes out
// tagged with the sample that coded it. A run starts on a key sample S with
// a flushed decoder and is counted from the key sample K after it (or S
// itself at the start of the stream): the pictures that come out before K's
// own from samples after K are K's leading pictures (B-frames sent after it
// and shown before it), frames K, K+1, ...; K's picture follows them, and
// each later picture is the next frame. Starting from the key frame before K
// gives those leading pictures their references; a stream known to show its
// pictures in sample order has none, and an IDR picture's reference nothing
// before it: their runs start on K itself. A sample without data (a dropped
// frame) keeps its own frame number, showing the picture of the frame before
// it: the pictures' numbers pass over it.
class CReorderFeed {
public:
    bool DecodeFrame(CVideoDecoder& dec, const FormatBlock& fmt, const IDrawDibSource& src, int32_t n,
                     CVideoPicture& picture);
    // Sends samples from the stream's start until the decoder has a picture
    // ready (what a first DecodeFrame of frame 0 would have fed), and leaves
    // no run: the next DecodeFrame starts one, flushing these.
    void Prime(CVideoDecoder& dec, const FormatBlock& fmt, const IDrawDibSource& src);
    // The picture last handed out is gone: asked for again, it is decoded again.
    void PictureReleased() { m_nShown = -1; }
    // The sample that coded the picture the last DecodeFrame gave (-1: none).
    int64_t ShownSample() const { return m_nShownSample; }

private:
    struct Held {
        int64_t frame;  // the frame number, or the sample's tag until the run is counted
        bool ok;        // false: the decoder marked the picture damaged
        CVideoPicture pic;
        int64_t sample;  // the sample that coded it
    };
    // Pictures held before the count: a codec's leading pictures are a few.
    static constexpr size_t kMaxLeading = 32;
    // Samples fed past the frame asked for before giving up on it.
    static constexpr int32_t kMaxLead = 64;

    void Start(CVideoDecoder& dec, int32_t start, int32_t key);
    // Forgets what it knew when the decoder was opened again or the stream changed.
    void Follow(const CVideoDecoder& dec, const IDrawDibSource& src);
    bool Collect(CVideoDecoder& dec);
    void Feed(CVideoDecoder& dec, const FormatBlock& fmt, const IDrawDibSource& src);
    // The lowest frame this run can still give (INT64_MAX when none).
    int64_t Lowest() const;
    // Whether key sample k starts the decoding afresh (an IDR picture): its
    // run needs nothing before it.
    bool StartsAfresh(const FormatBlock& fmt, const IDrawDibSource& src, int32_t k);
    // Whether sample j has no data (or cannot be read), as far as it is known
    // (the source's index tells it when it is not).
    bool Empty(int64_t j) const { return j >= 0 && size_t(j) < m_kind.size() && m_kind[size_t(j)] == kEmpty; }
    bool SampleEmpty(const IDrawDibSource& src, int32_t j);
    // The frame number a picture gets: the first at or after f that is not an empty sample.
    int64_t Slot(int64_t f) const {
        while (Empty(f)) ++f;
        return f;
    }
    static constexpr uint8_t kUnknown = 0, kData = 1, kEmpty = 2;
    std::vector<uint8_t> m_kind;  // per sample of the stream

    int32_t m_nNextSample = -1;  // next sample to send; -1: no run
    bool m_bEnded = false;       // the end of the stream was sent
    int32_t m_nKey = 0;          // the key sample the run is counted from
    bool m_bCounted = false;     // K's picture has come out
    int64_t m_nNextFrame = 0;    // the frame of the next picture, once counted
    int64_t m_nShown = -1;       // the frame last handed out
    int64_t m_nShownSample = -1;  // the sample of its picture
    uint64_t m_nOpens = 0;       // the decoder open this state belongs to
    int32_t m_nStream = -1;      // and the stream
    bool m_bSawPicture = false;  // the decoder has given a picture of this stream
    std::deque<Held> m_held;
    std::vector<uint8_t> m_sample;
    CVideoPicture m_spare;
    int32_t m_nAfreshKey = -1, m_nAfreshStream = -1;  // the key sample StartsAfresh last read
    bool m_bAfresh = false;
};

void CReorderFeed::Start(CVideoDecoder& dec, int32_t start, int32_t key) {
    dec.Flush();
    m_held.clear();
    m_nNextSample = start;
    m_bEnded = false;
    m_nKey = key;
    m_bCounted = false;
    m_nNextFrame = 0;
    m_nShown = -1;
    m_nShownSample = -1;
}

int64_t CReorderFeed::Lowest() const {
    if (m_nNextSample < 0) return INT64_MAX;
    if (!m_bCounted) return m_nKey;
    return m_held.empty() ? m_nNextFrame : m_held.front().frame;
}

// Takes every picture the decoder has ready. False when the run cannot be
// counted (more leading pictures than any codec makes).
bool CReorderFeed::Collect(CVideoDecoder& dec) {
    for (;;) {
        int64_t tag = 0;
        bool corrupt = false;
        if (!dec.Receive(m_spare, tag, corrupt)) return true;
        m_bSawPicture = true;
        if (m_bCounted) {
            m_nNextFrame = Slot(m_nNextFrame);
            m_held.push_back(Held{m_nNextFrame++, !corrupt, std::move(m_spare), tag});
        } else if (tag == m_nKey) {
            // K's picture: the held ones (from samples after K) are shown before it.
            int64_t frame = m_nKey;
            for (Held& h : m_held) {
                frame = Slot(frame);
                h.frame = frame++;
            }
            frame = Slot(frame);
            m_held.push_back(Held{frame, !corrupt, std::move(m_spare), tag});
            m_nNextFrame = frame + 1;
            m_bCounted = true;
        } else if (tag > m_nKey) {
            if (m_held.size() >= kMaxLeading) return false;
            m_held.push_back(Held{tag, !corrupt, std::move(m_spare), tag});
        }
        // Pictures from samples before K are shown before every frame the
        // run gives: they are dropped (m_spare is reused).
    }
}

bool CReorderFeed::StartsAfresh(const FormatBlock& fmt, const IDrawDibSource& src, int32_t k) {
    if (k <= 0 || !HasIdrPictures(fmt.hdr)) return false;
    // Asked for every frame of a walk: the key sample is read once.
    if (k != m_nAfreshKey || src.StreamId() != m_nAfreshStream) {
        m_nAfreshKey = k;
        m_nAfreshStream = src.StreamId();
        m_bAfresh = src.ReadSample(k, m_sample) && SampleStartsAfresh(fmt.hdr, m_sample.data(), m_sample.size());
    }
    return m_bAfresh;
}

void CReorderFeed::Feed(CVideoDecoder& dec, const FormatBlock& fmt, const IDrawDibSource& src) {
    if (m_nNextSample >= src.SampleCount()) {
        dec.Send(fmt, nullptr, 0, false, 0);
        m_bEnded = true;
        return;
    }
    const int32_t j = m_nNextSample++;
    // A sample without data, or one that cannot be read, gives no picture.
    const bool read = src.ReadSample(j, m_sample) && !m_sample.empty();
    if (size_t(j) < m_kind.size()) m_kind[size_t(j)] = read ? kData : kEmpty;
    if (!read) return;
    dec.Send(fmt, m_sample.data(), m_sample.size(), src.KeyAtOrBefore(j) == j, j);
}

bool CReorderFeed::SampleEmpty(const IDrawDibSource& src, int32_t j) {
    if (m_kind[size_t(j)] == kUnknown) {
        const int64_t bytes = src.SampleBytes(j);
        if (bytes < 0) return false;  // learnt when it is fed
        m_kind[size_t(j)] = bytes > 0 ? kData : kEmpty;
    }
    return m_kind[size_t(j)] == kEmpty;
}

void CReorderFeed::Follow(const CVideoDecoder& dec, const IDrawDibSource& src) {
    if (dec.Opens() != m_nOpens || src.StreamId() != m_nStream) {
        m_nOpens = dec.Opens();
        m_nStream = src.StreamId();
        m_nNextSample = -1;
        m_held.clear();
        m_bSawPicture = false;
        m_kind.assign(size_t(src.SampleCount()), kUnknown);
    }
    if (m_kind.size() != size_t(src.SampleCount())) m_kind.assign(size_t(src.SampleCount()), kUnknown);
}

void CReorderFeed::Prime(CVideoDecoder& dec, const FormatBlock& fmt, const IDrawDibSource& src) {
    Follow(dec, src);
    Start(dec, 0, 0);
    // A decoder with frame threads decodes these on its threads while the
    // caller goes on; it refuses a sample once a picture waits to be taken.
    for (int32_t j = 0; j < src.SampleCount() && j <= kMaxLead; ++j) {
        if (!src.ReadSample(j, m_sample) || m_sample.empty()) continue;
        if (!dec.Send(fmt, m_sample.data(), m_sample.size(), src.KeyAtOrBefore(j) == j, j)) break;
    }
    m_nNextSample = -1;
}

bool CReorderFeed::DecodeFrame(CVideoDecoder& dec, const FormatBlock& fmt, const IDrawDibSource& src, int32_t n,
                               CVideoPicture& picture) {
    if (n < 0 || n >= src.SampleCount()) return false;
    Follow(dec, src);
    // An empty sample's frame is the picture of the frame before it.
    while (n > 0 && SampleEmpty(src, n)) --n;
    if (m_nNextSample >= 0 && m_nShown == n) return !picture.IsNull();
    // Where a fresh run for n would start: the key frame before the one at or
    // before n, whose leading pictures may be frame n; the key frame itself
    // when the stream has no leading pictures.
    int32_t key = src.KeyAtOrBefore(n), start;
    if (key < 0) {
        key = start = 0;
    } else if ((m_bSawPicture && dec.ShowsInSampleOrder()) || StartsAfresh(fmt, src, key)) {
        start = key;
    } else {
        const int32_t before = key > 0 ? src.KeyAtOrBefore(key - 1) : -1;
        start = before >= 0 ? before : key;
    }
    // A run not yet counted from another key frame may never be (its key
    // sample gave no picture): it starts again from this one.
    if (Lowest() > n || start > m_nNextSample || (!m_bCounted && m_nKey != key)) Start(dec, start, key);
    for (;;) {
        if (!Collect(dec)) {
            m_nNextSample = -1;
            return false;
        }
        while (m_bCounted && !m_held.empty() && m_held.front().frame < n) m_held.pop_front();
        if (m_bCounted && !m_held.empty()) {
            Held& h = m_held.front();
            if (h.frame != n) return false;
            m_nShown = n;
            m_nShownSample = h.ok ? h.sample : -1;
            const bool ok = h.ok;
            if (ok) std::swap(picture, h.pic);
            m_held.pop_front();
            return ok;
        }
        if (m_bEnded || m_nNextSample > n + kMaxLead) return false;
        Feed(dec, fmt, src);
    }
}

class CDrawDib {
public:
    bool Draw(Canvas* dc, int x, int y, int w, int h, const FormatBlock& fmt, const uint8_t* bits, uint32_t flags,
              uint64_t serial, bool onTheWay = false);
    const uint8_t* GetBuffer(FormatBlock* fmt);
    bool ShareDecoded(CVideoPicture& out) const { return m_decoded.ShareInto(out); }
    std::string DecoderName() const { return m_decoder.DecoderName(); }
    void ExpectOneWalk(int samples) { m_decoder.ExpectOneWalk(samples); }
    void LimitThreads(int n) { m_decoder.LimitThreads(n); }
    void CloseDecoder() {
        ReleasePicture();
        DropAside();
        m_bPictureIsLast = m_bLastValid = m_bClosedForMemory = false;
        m_decoder.Close();
    }
    int64_t DecodedSample() const { return m_feed.ShownSample(); }
    bool SamplesDecodeAnywhere(const FormatBlock& fmt) const {
        if (IsIntraOnly(fmt.hdr)) return true;
        return IsMotionJpeg(fmt.hdr) && (!m_decoder.IsOpenFor(fmt) || m_decoder.KeptNoState());
    }
    bool DecodeFrame(const FormatBlock& fmt, const IDrawDibSource& src, int32_t n, uint64_t serial);
    void Prime(const FormatBlock& fmt, const IDrawDibSource& src) {
        if (m_decoder.Prepare(fmt, true)) m_feed.Prime(m_decoder, fmt, src);
    }
    void ReleasePicture() {
        if (m_bPictureIsLast && HasPicture()) {
            // Set aside: the same sample again gets it back without a decode.
            m_asideDecoded = std::move(m_decoded);
            m_asidePicture = std::move(m_picture);
            m_bAsideConverted = m_bConverted;
            m_nAsideId = m_nPictureId;
            m_bAside = true;
        } else {
            DropAside();
            m_decoded.Reset();
            m_picture.Reset();
            m_bPictureIsLast = false;
        }
        m_decoded.Reset();
        m_picture.Reset();
        m_bConverted = false;
        m_nSerial = 0;
        m_nPictureId = NewPictureId();
        m_feed.PictureReleased();
    }
    bool MissSample(int32_t frame, uint16_t tables);
    bool IsBehind() const { return m_nBehindFrom >= 0; }
    uint64_t PictureId() const { return m_nPictureId; }
    bool CatchUp(int32_t n, const std::function<bool(int32_t)>& decode);

private:
    bool TakeUncompressed(const FormatBlock& fmt, const uint8_t* bits);
    bool Decompress(const FormatBlock& fmt, const uint8_t* bits, bool keyFrame, bool onTheWay);
    // Whether fmt's sample is the last one decoded and the picture held (or
    // set aside) is still the one it gave.
    bool IsLastSample(const FormatBlock& fmt, const uint8_t* bits) const;
    // Keeps the sample just decoded when it gives the same picture on any
    // decoder (see m_lastSample).
    void RememberSample(const FormatBlock& fmt, const uint8_t* bits, bool keyFrame);
    // The picture set aside by ReleasePicture goes (its bitmap's memory into
    // spare, when given, for the next conversion to reuse).
    void DropAside(Dib* spare = nullptr);
    // A decoder closed to free its picture (CloseLargeDecoder) is opened
    // again for fmt with the tables the closed one held.
    void ReopenClosedDecoder(const FormatBlock& fmt, const uint8_t* bits);
    // Once a large picture is converted, closes the decoder when that loses
    // nothing: libavcodec's MJPEG decoder holds its last picture until the
    // next sample starts, which for one 8192 x 8192 frame is 96 MiB.
    void CloseLargeDecoder();
    // Converts the decoded picture into m_picture if that has not been done.
    bool Convert();
    bool HasPicture() const { return !m_decoded.IsNull() || !m_picture.IsNull(); }
    int PictureWidth() const { return m_decoded.IsNull() ? m_picture.Width() : m_decoded.Width(); }
    int PictureHeight() const { return m_decoded.IsNull() ? m_picture.Height() : m_decoded.Height(); }

    CVideoDecoder m_decoder;
    CReorderFeed m_feed;
    // The last decompressed image: the decoder's picture, converted into
    // m_picture only when somebody draws or reads it (frames decoded to
    // reach another one never are). An uncompressed frame goes straight to
    // m_picture, with m_decoded empty.
    CVideoPicture m_decoded;
    bool m_bConverted = false;  // m_picture holds m_decoded's bitmap
    CPictureConverter m_converter;
    Dib m_picture;
    uint64_t m_nSerial = 0;  // load serial of the last sample taken (0: none)
    // The last sample the decoder decoded, when it decodes alike on any
    // decoder (a Motion JPEG sample that stands alone, on a decoder that has
    // kept no state; an intra-only codec's key sample): the same bytes again
    // (an index that lists one sample for many frames, or a frame reloaded)
    // give the picture it gave without a decode. With the decoder's opens and
    // samples right after it: a decoder that took anything since has moved on.
    std::vector<uint8_t> m_lastSample;
    BITMAPINFOHEADER m_lastHdr{};
    bool m_bLastValid = false;      // m_lastSample holds such a sample
    bool m_bPictureIsLast = false;  // the picture held (or set aside) is its picture
    uint64_t m_nLastOpens = 0, m_nLastTaken = 0;
    // ReleasePicture's picture, when it is m_lastSample's.
    CVideoPicture m_asideDecoded;
    Dib m_asidePicture;
    bool m_bAsideConverted = false, m_bAside = false;
    uint64_t m_nAsideId = 0;
    // See DrawDibPictureId.
    static uint64_t NewPictureId() {
        static std::atomic<uint64_t> last{0};
        return last.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    uint64_t m_nPictureId = NewPictureId();
    // The decoder was closed after the last sample to free its picture; it
    // had defined these tables (JpegSampleInfo::tables), all of them by that sample.
    bool m_bClosedForMemory = false;
    uint16_t m_nClosedTables = 0;
    // Samples decoded elsewhere (MissSample): the first frame missed (-1:
    // none), and the last missed frame that defined each table (-1: none).
    int32_t m_nBehindFrom = -1;
    int32_t m_aTableFrame[kJpegTableCount] = {};
};

bool CDrawDib::MissSample(int32_t frame, uint16_t tables) {
    const bool first = m_nBehindFrom < 0;
    if (first) {
        m_nBehindFrom = frame;
        std::fill(std::begin(m_aTableFrame), std::end(m_aTableFrame), -1);
    }
    for (int t = 0; t < kJpegTableCount; ++t)
        if (tables & (1u << t)) m_aTableFrame[t] = frame;
    return first;
}

bool CDrawDib::CatchUp(int32_t n, const std::function<bool(int32_t)>& decode) {
    // A missed sample whose every table a later one defined again left
    // nothing the decoder still uses; the one before n is its picture.
    int32_t from = n - 1;
    for (int32_t f : m_aTableFrame)
        if (f >= 0) from = std::min(from, f);
    m_nBehindFrom = -1;
    for (int32_t i = std::max(from, 0); i < n; ++i)
        if (!decode(i)) return false;
    return true;
}

namespace {

constexpr uint32_t kRawTag = FourCC('r', 'a', 'w', ' ');

}  // namespace

bool CDrawDib::TakeUncompressed(const FormatBlock& fmt, const uint8_t* bits) {
    FormatBlock f = fmt;
    f.hdr.biCompression = BI_RGB;
    f.hdr.biSize = 40;
    if (!IsDrawableDib(f.hdr)) return false;
    const bool topDown = f.hdr.biHeight < 0;
    if (topDown) f.hdr.biHeight = -f.hdr.biHeight;
    const uint64_t need = DibImageSize(f.hdr.biBitCount, f.hdr.biWidth, f.hdr.biHeight);
    if (fmt.hdr.biSizeImage < need) return false;
    f.hdr.biSizeImage = uint32_t(need);
    DropAside();
    m_bPictureIsLast = false;
    m_nPictureId = NewPictureId();
    if (m_picture.IsNull() || m_picture.Width() != f.hdr.biWidth || m_picture.Height() != f.hdr.biHeight ||
        m_picture.BitCount() != f.hdr.biBitCount) {
        // One picture at a time: the old one goes before the new one is made.
        m_picture.Reset();
        if (!m_picture.Create(f)) {
            m_decoded.Reset();  // no memory: no picture at all
            m_bConverted = false;
            return false;
        }
    }
    m_decoded.Reset();
    m_bConverted = false;
    m_picture.Format() = f;
    if (!topDown) {
        std::memcpy(m_picture.Bits(), bits, size_t(need));
        return true;
    }
    // The picture is kept bottom-up, like every decompressed image.
    const size_t stride = m_picture.Stride();
    for (int r = 0; r < f.hdr.biHeight; ++r)
        std::memcpy(m_picture.Row(f.hdr.biHeight - 1 - r), bits + size_t(r) * stride, stride);
    return true;
}

bool CDrawDib::IsLastSample(const FormatBlock& fmt, const uint8_t* bits) const {
    const BITMAPINFOHEADER &h = fmt.hdr, &last = m_lastHdr;
    if (!m_bLastValid || !m_bPictureIsLast || m_lastSample.size() != h.biSizeImage ||
        h.biCompression != last.biCompression || h.biWidth != last.biWidth || h.biHeight != last.biHeight ||
        h.biBitCount != last.biBitCount)
        return false;
    if (!m_bClosedForMemory && (m_decoder.Opens() != m_nLastOpens || m_decoder.SamplesTaken() != m_nLastTaken))
        return false;
    return std::memcmp(m_lastSample.data(), bits, m_lastSample.size()) == 0;
}

void CDrawDib::RememberSample(const FormatBlock& fmt, const uint8_t* bits, bool keyFrame) {
    m_bLastValid = m_bPictureIsLast = false;
    const size_t size = fmt.hdr.biSizeImage;
    const bool alone = IsMotionJpeg(fmt.hdr) ? m_decoder.KeptNoState() : SampleStandsAlone(fmt.hdr, bits, size, keyFrame);
    if (!alone) return;
    try {
        m_lastSample.assign(bits, bits + size);
    } catch (const std::bad_alloc&) {
        return;  // not kept: the same sample again is decoded again
    }
    m_lastHdr = fmt.hdr;
    m_nLastOpens = m_decoder.Opens();
    m_nLastTaken = m_decoder.SamplesTaken();
    m_bLastValid = m_bPictureIsLast = true;
}

void CDrawDib::DropAside(Dib* spare) {
    if (!m_bAside) return;
    m_asideDecoded.Reset();
    if (spare) *spare = std::move(m_asidePicture);
    m_asidePicture.Reset();
    m_bAside = false;
}

void CDrawDib::ReopenClosedDecoder(const FormatBlock& fmt, const uint8_t* bits) {
    if (!m_bClosedForMemory) return;
    m_bClosedForMemory = false;
    // Another stream starts afresh anyway.
    const BITMAPINFOHEADER& h = fmt.hdr;
    if (!m_bLastValid || h.biCompression != m_lastHdr.biCompression || h.biWidth != m_lastHdr.biWidth ||
        h.biHeight != m_lastHdr.biHeight || h.biBitCount != m_lastHdr.biBitCount)
        return;
    // The last sample defined every table the closed decoder had; decoded
    // again, it gives them back. A sample that stands alone and defines them
    // all itself needs none of them.
    const int height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    const JpegSampleInfo next = InspectJpegSample(bits, h.biSizeImage, h.biWidth, height);
    if (next.standsAlone && (next.tables & m_nClosedTables) == m_nClosedTables) return;
    FormatBlock last = fmt;
    last.hdr.biSizeImage = uint32_t(m_lastSample.size());
    CVideoPicture discard;
    (void)m_decoder.Decode(last, m_lastSample.data(), m_lastSample.size(), true, discard);
}

void CDrawDib::CloseLargeDecoder() {
    // Below this size the decoder keeps its picture (and its buffer pool).
    constexpr size_t kLargePicture = size_t(64) << 20;
    if (m_picture.SizeBytes() < kLargePicture || !m_bLastValid || !m_bPictureIsLast || !m_decoder.KeptNoState() ||
        m_decoder.Opens() != m_nLastOpens || m_decoder.SamplesTaken() != m_nLastTaken ||
        (m_decoder.TablesDefined() & ~m_decoder.LastSampleTables()) != 0)
        return;
    m_nClosedTables = m_decoder.TablesDefined();
    m_decoded.Reset();
    m_decoder.Close();
    m_bClosedForMemory = true;
}

bool CDrawDib::Decompress(const FormatBlock& fmt, const uint8_t* bits, bool keyFrame, bool onTheWay) {
    if (fmt.hdr.biSizeImage != 0 && IsLastSample(fmt, bits)) {
        // The same sample again: the picture it gave stands.
        if (m_bAside) {
            m_decoded = std::move(m_asideDecoded);
            m_picture = std::move(m_asidePicture);
            m_bConverted = m_bAsideConverted;
            m_nPictureId = m_nAsideId;
            m_bAside = false;
        }
        if (HasPicture()) return true;
    }
    // A picture set aside is not this sample's: its bitmap's memory is
    // reused by the conversion once the sample has decoded.
    Dib spare;
    if (fmt.hdr.biSizeImage != 0) DropAside(&spare);
    if (!m_decoder.Prepare(fmt)) return false;
    if (fmt.hdr.biSizeImage != 0) ReopenClosedDecoder(fmt, bits);
    if (onTheWay && fmt.hdr.biSizeImage != 0) {
        // Nobody needs the picture before: the decoder may draw over it.
        m_decoded.Reset();
        m_picture.Reset();
        m_bConverted = false;
        m_bPictureIsLast = false;
        m_nPictureId = NewPictureId();
    }
    const int height = fmt.hdr.biHeight < 0 ? -fmt.hdr.biHeight : fmt.hdr.biHeight;
    const bool repeats = HasPicture() && PictureWidth() == fmt.hdr.biWidth && PictureHeight() == height;
    // An empty sample (a dropped frame in an AVI file), and one the decoder
    // takes without giving a picture (a screen codec's "no change"), repeat
    // the picture.
    if (fmt.hdr.biSizeImage == 0) return repeats;
    // A picture already converted is kept as its bitmap: the decoder's
    // picture goes first, so the decoder takes its buffer back (or draws a
    // delta frame in place) instead of a second picture-sized one.
    if (m_bConverted && !m_picture.IsNull()) m_decoded.Reset();
    if (!m_decoder.Decode(fmt, bits, fmt.hdr.biSizeImage, keyFrame, m_decoded))
        return m_decoder.ChangedNothing() && repeats;
    m_bConverted = false;
    m_nPictureId = NewPictureId();
    if (m_picture.IsNull()) m_picture = std::move(spare);
    RememberSample(fmt, bits, keyFrame);
    return true;
}

bool CDrawDib::Convert() {
    if (m_decoded.IsNull() || m_bConverted) return !m_picture.IsNull();
    // Straight into the picture: it is rewritten whole (a failure leaves none).
    if (!m_converter.Convert(m_decoded, m_picture)) {
        m_nPictureId = NewPictureId();
        return false;
    }
    m_bConverted = true;
    CloseLargeDecoder();
    return true;
}

bool CDrawDib::Draw(Canvas* dc, int x, int y, int w, int h, const FormatBlock& fmt, const uint8_t* bits,
                    uint32_t flags, uint64_t serial, bool onTheWay) {
    if (!bits) return false;
    if (serial == 0 || serial != m_nSerial) {
        // A new sample: it reaches the decoder once, whether or not it decodes.
        m_nSerial = serial;
        const uint32_t c = fmt.hdr.biCompression;
        const bool ok = c == BI_RGB || c == kRawTag ? TakeUncompressed(fmt, bits)
                                                    : Decompress(fmt, bits, !(flags & DDF_NOTKEYFRAME), onTheWay);
        if (!ok) return false;
    } else if (!HasPicture()) {
        return false;
    }
    if (flags & DDF_DONTDRAW) return true;
    if (!dc || !Convert()) return false;
    if (w < 0) w = m_picture.Width();
    if (h < 0) h = m_picture.Height();
    return StretchToCanvas(m_picture.Format(), m_picture.Bits(), m_picture.SizeBytes(), *dc, x, y, w, h);
}

bool CDrawDib::DecodeFrame(const FormatBlock& fmt, const IDrawDibSource& src, int32_t n, uint64_t serial) {
    m_nSerial = serial;
    DropAside();
    m_bPictureIsLast = m_bClosedForMemory = false;
    if (!m_decoder.Prepare(fmt, true)) return false;
    m_nPictureId = NewPictureId();
    if (!m_feed.DecodeFrame(m_decoder, fmt, src, n, m_decoded)) return false;
    m_bConverted = false;
    return true;
}

const uint8_t* CDrawDib::GetBuffer(FormatBlock* fmt) {
    if (!Convert()) {
        if (fmt) *fmt = FormatBlock{};
        return nullptr;
    }
    return PictureBuffer(m_picture, fmt);
}

const uint8_t* PictureBuffer(const Dib& picture, FormatBlock* fmt) {
    if (picture.IsNull()) {
        if (fmt) *fmt = FormatBlock{};
        return nullptr;
    }
    if (fmt) {
        *fmt = FormatBlock{};
        fmt->hdr = picture.Header();
        fmt->hdr.biSizeImage = uint32_t(picture.SizeBytes());
        std::memcpy(fmt->colors, picture.Format().colors, sizeof(RGBQUAD) * size_t(PaletteEntries(fmt->hdr)));
    }
    return picture.Bits();
}

HDRAWDIB DrawDibOpen() { return new CDrawDib; }

void DrawDibClose(HDRAWDIB h) { delete h; }

// The source rectangle is always the whole image (the callers pass 0, 0, -1, -1).
bool DrawDibDraw(HDRAWDIB h, Canvas* dc, int xDst, int yDst, int dxDst, int dyDst, const FormatBlock* fmt,
                 const void* bits, int, int, int, int, uint32_t flags, uint64_t loadSerial) {
    if (!h || !fmt) return false;
    return h->Draw(dc, xDst, yDst, dxDst, dyDst, *fmt, static_cast<const uint8_t*>(bits), flags, loadSerial);
}

bool DrawDibDecodeOnTheWay(HDRAWDIB h, const FormatBlock* fmt, const void* bits, uint32_t flags,
                           uint64_t loadSerial) {
    if (!h || !fmt) return false;
    return h->Draw(nullptr, 0, 0, -1, -1, *fmt, static_cast<const uint8_t*>(bits), flags | DDF_DONTDRAW, loadSerial,
                   true);
}

void DrawDibReleasePicture(HDRAWDIB h) {
    if (h) h->ReleasePicture();
}

bool DrawDibHoldsBack(const FormatBlock* fmt) { return fmt && DecoderHoldsBack(fmt->hdr); }

bool DrawDibDecodeFrame(HDRAWDIB h, const FormatBlock* fmt, const IDrawDibSource& src, int32_t n,
                        uint64_t loadSerial) {
    return h && fmt && h->DecodeFrame(*fmt, src, n, loadSerial);
}

void DrawDibExpectOneWalk(HDRAWDIB h, int samples) {
    if (h) h->ExpectOneWalk(samples);
}

void DrawDibCloseDecoder(HDRAWDIB h) {
    if (h) h->CloseDecoder();
}

void DrawDibLimitThreads(HDRAWDIB h, int threads) {
    if (h) h->LimitThreads(threads);
}

int64_t DrawDibDecodedSample(HDRAWDIB h) { return h ? h->DecodedSample() : -1; }

void DrawDibPrime(HDRAWDIB h, const FormatBlock* fmt, const IDrawDibSource& src) {
    if (h && fmt) h->Prime(*fmt, src);
}

const uint8_t* DrawDibGetBuffer(HDRAWDIB h, FormatBlock* fmt) {
    if (!h) {
        if (fmt) *fmt = FormatBlock{};
        return nullptr;
    }
    return h->GetBuffer(fmt);
}

bool DrawDibShareDecoded(HDRAWDIB h, CVideoPicture& out) {
    if (!h) {
        out.Reset();
        return false;
    }
    return h->ShareDecoded(out);
}

std::string DrawDibDecoderName(HDRAWDIB h) { return h ? h->DecoderName() : ""; }

uint64_t DrawDibPictureId(HDRAWDIB h) { return h ? h->PictureId() : 0; }

bool DrawDibSamplesDecodeAnywhere(HDRAWDIB h, const FormatBlock* fmt) {
    return h && fmt && h->SamplesDecodeAnywhere(*fmt);
}

bool DrawDibMissSample(HDRAWDIB h, int32_t frame, uint16_t tables) { return h && h->MissSample(frame, tables); }

bool DrawDibIsBehind(HDRAWDIB h) { return h && h->IsBehind(); }

bool DrawDibCatchUp(HDRAWDIB h, int32_t n, const std::function<bool(int32_t frame)>& decode) {
    return !h || h->CatchUp(n, decode);
}

}  // namespace zent
