// Movie documents over libavformat: every file another reader does not
// take whose container FFmpeg demuxes and whose video FFmpeg decodes (MP4,
// Matroska, WebM, MPEG-TS, ...). The video streams are the tracks; each
// load decodes the frame exactly and hands its upright 24-bit picture to
// DrawDib as an uncompressed frame.
#pragma once

#include <string>

#include "docs/document.h"
#include "docs/videosource.h"

namespace zent {

class CVideoDoc : public CDocumentBase {
public:
    CVideoDoc() = default;
    ~CVideoDoc() override;
    DocType Type() const override { return DocType::Video; }

    // Frame m_nCurFrame exactly, whatever the seek flags say. A frame
    // without a good picture of its own shows the last good one.
    bool LoadCurrentFrame(const char* path = nullptr) override;
    void NextTrack() override;
    void PrevTrack() override;
    bool SeeksExactly() const override { return true; }
    // The document's own picture, converted at the load (DrawDib is not
    // handed a copy of it to export from).
    const uint8_t* GetSourceFrame(FormatBlock& fmt) const override;
    // Frame times from the frames' own timestamps (a variable frame rate kept).
    int64_t FrameTicks(int n) const override;
    int64_t TicksPerSecond() const override;

    const CVideoSource& Source() const { return m_source; }

    // For a save whose frames no one sees before it ends (zent-export's):
    // while on, loads decode the frame but leave its conversion to whoever
    // takes the picture (SharePicture), and the document's own picture keeps
    // the frame loaded before; turned off, it is the current frame's again.
    void ConvertLater(bool later);
    bool ConvertsLater() const { return m_bConvertLater; }
    // The loaded frame's picture, unconverted, and how to convert it.
    bool SharePicture(VideoFramePicture& out) const { return m_bHavePicture && m_source.ShareDecoded(out); }

protected:
    bool ReadDocument(const std::string& path) override;
    void CloseReader() override { m_source.Close(); }

private:
    // Format block and frame buffer for the selected track's picture size,
    // frame count and interval.
    bool SetUpTrack();
    bool SwitchTrack(int track);

    CVideoSource m_source;
    bool m_bHavePicture = false;  // the frame buffer holds a picture of this track
    bool m_bConvertLater = false;
};

}  // namespace zent
