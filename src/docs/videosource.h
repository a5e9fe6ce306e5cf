// A movie file read through libavformat and libavcodec (MP4, Matroska,
// WebM, MPEG-TS, ...): its video streams, a table of one stream's frames in
// presentation order built without decoding, and a decoder that reaches any
// frame exactly: from the key frame at or before it, decoding forward
// without converting the pictures on the way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zent {

// One frame of the table: its presentation timestamp (in the stream's time
// base) and whether its packet is a key frame.
// Bytes a frame buffer holds beyond its picture for ReadFrame.
constexpr size_t kVideoFrameSlack = 64;

struct VideoFrameEntry {
    int64_t pts = 0;
    bool key = false;
};

// Turns a decoded picture upright into a bottom-up 24-bit bitmap of the
// upright width x height (rows padded to 4 bytes, kVideoFrameSlack bytes
// more after them), with the picture's colour matrix and range as ffmpeg's
// scaler takes them. It keeps its scaler while the pictures stay alike. One
// per thread: a movie's source has one, and so has each export worker that
// converts the source's pictures; all give the same bytes.
class CVideoFrameConverter {
public:
    CVideoFrameConverter() = default;
    ~CVideoFrameConverter();
    CVideoFrameConverter(const CVideoFrameConverter&) = delete;
    CVideoFrameConverter& operator=(const CVideoFrameConverter&) = delete;
    // rotation: the clockwise turn, 0, 90, 180 or 270.
    bool Convert(const AVFrame& frame, int rotation, int width, int height, uint8_t* bits);
    void Reset();

private:
    AVFrame* m_turned = nullptr;  // the rotated picture, before conversion
    SwsContext* m_sws = nullptr;
    int m_swsFormat = -1, m_swsWidth = 0, m_swsHeight = 0, m_swsSpace = -1, m_swsRange = -1;
    int m_swsOutWidth = 0, m_swsOutHeight = 0;
    std::vector<uint8_t> m_rgb;
};

// A decoded picture of a movie handed to the thread that converts it, and
// how: CVideoFrameConverter::Convert(*frame, rotation, width, height, ...).
struct VideoFramePicture {
    std::shared_ptr<const AVFrame> frame;  // null: none
    int rotation = 0, width = 0, height = 0;
};

class CVideoSource {
public:
    struct FileIo;  // the file the container is read from, and the read position
    CVideoSource();
    ~CVideoSource();
    CVideoSource(const CVideoSource&) = delete;
    CVideoSource& operator=(const CVideoSource&) = delete;

    // Whether libavformat demuxes the file and libavcodec has a decoder for
    // one of its video streams (what Open needs), by content.
    static bool Probe(const std::string& path);

    // Opens the container and lists its video streams (cover art and other
    // attached pictures are not among them). No stream is selected yet.
    // Without analyse the streams are not analysed further when the
    // container's header describes them fully (enough to know the tracks).
    bool Open(const std::string& path, bool analyse = true);
    void Close();
    int TrackCount() const { return int(m_tracks.size()); }
    // Makes video stream `track` (0-based among TrackCount) the one read:
    // scans its packets once for the frame table and opens its decoder.
    // Nothing changes unless it succeeds.
    bool SelectTrack(int track);
    int Track() const { return m_track; }

    int FrameCount() const { return int(m_frames.size()); }
    const std::vector<VideoFrameEntry>& Frames() const { return m_frames; }
    // The upright picture's size (the coded size turned by the rotation).
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Clockwise turn applied to the coded picture: 0, 90, 180 or 270.
    int Rotation() const { return m_rotation; }
    // Frame n's time from frame 0 in ticks of TicksPerSecond() (-1, and 0,
    // when the stream has no timestamps); frames past the last follow it at
    // the average frame duration.
    int64_t FrameTicks(int n) const;
    int64_t TicksPerSecond() const;
    // The stream's average frame duration in ms (at least 1).
    int IntervalMs() const { return m_intervalMs; }
    std::string ContainerName() const;
    std::string CodecName() const;

    // Decodes frame n (0-based, presentation order) and converts its upright
    // picture into a bottom-up 24-bit bitmap of Width() x Height() at bits
    // (rows padded to 4 bytes, kVideoFrameSlack bytes more after them for
    // converters that write whole blocks). When frame n has no good picture (a damaged
    // or missing packet), the last good picture before it is written
    // instead. False when no picture at all could be had.
    bool ReadFrame(int n, uint8_t* bits);
    // ReadFrame in two steps: DecodeOnly reaches frame n (or the picture that
    // stands for it) without converting it; ConvertDecoded converts that
    // picture into bits, or ShareDecoded hands it out for a converter of its
    // own (another thread's). False when no picture could be had.
    bool DecodeOnly(int n);
    bool ConvertDecoded(uint8_t* bits);
    bool ShareDecoded(VideoFramePicture& out) const;

    // Counters for tests and benchmarks: packets handed to the decoder, and
    // pictures converted.
    uint64_t PacketsDecoded() const { return m_nPacketsSent; }
    uint64_t PicturesConverted() const { return m_nConverted; }

private:
    struct TrackInfo {
        int stream = -1;
    };
    bool OpenContainer(bool analyse);
    void CloseContainer();
    void DiscardOthers(int stream);
    bool ScanFrames(int stream, std::vector<VideoFrameEntry>& frames, bool& timestamps, bool& cutShort);
    void DropUndecodableTail();
    bool OpenDecoder(int stream);
    void CloseDecoder();
    void ComputeGeometry(int stream);
    // Starts decoding afresh: from key frame `key` of the table, or from the
    // stream's start (key <= 0, or a stream without timestamps).
    bool SeekTo(int key);
    // Reopens the container at its start, ready to read m_stream.
    bool Restart();
    // Decodes until the picture of frame n (or what stands for it) is m_good.
    bool Reach(int n);
    void ForgetPictures();
    // The next picture the decoder gives, with its frame number (-1 when the
    // decoder gave a picture that is no frame of the table). False at the
    // end of the stream.
    bool NextPicture(int& index, bool& good);
    int IndexOf(int64_t pts) const;
    int KeyAtOrBefore(int n) const;

    std::string m_path;
    std::unique_ptr<FileIo> m_io;
    AVIOContext* m_pb = nullptr;
    AVFormatContext* m_fmt = nullptr;
    std::vector<TrackInfo> m_tracks;
    int m_track = -1;
    int m_stream = -1;
    std::vector<VideoFrameEntry> m_frames;
    // Timestamps of the frames sorted; ordered false: the stream's packets
    // lack timestamps and frames are counted as the decoder gives them.
    bool m_bTimestamps = true;
    int m_width = 0, m_height = 0, m_rotation = 0, m_intervalMs = 100;

    AVCodecContext* m_ctx = nullptr;
    AVPacket* m_pkt = nullptr;
    AVFrame* m_frame = nullptr;
    AVFrame* m_good = nullptr;     // the last good picture decoded (a reference)
    int m_nGoodIndex = -1;         // its frame number
    int m_nLast = -1;              // frame number of the last picture the decoder gave
    bool m_bDemuxEnded = false;    // the end of the stream was sent to the decoder
    bool m_bDecoderEnded = false;  // and it has given its last picture
    bool m_bPositioned = false;    // decoding on from here gives the frames after m_nLast
    bool m_bSkipToKey = false;     // after a seek: packets before the first key frame are dropped
    int m_nConvertedIndex = -1;    // the frame whose picture bits last received

    CVideoFrameConverter m_converter;

    uint64_t m_nPacketsSent = 0, m_nConverted = 0;
};

}  // namespace zent
