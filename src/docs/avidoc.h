// AVI documents: the file's video streams are the tracks; frames are read
// through the AVI file services one compressed sample at a time and handed to
// DrawDib, with key-frame handling for every codec.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "docs/document.h"
#include "platform/avifile.h"

namespace zent {

constexpr int kMaxAviVideoStreams = 100;

class CAviDoc : public CDocumentBase {
public:
    CAviDoc() = default;
    ~CAviDoc() override;
    DocType Type() const override { return DocType::Avi; }

    // Always succeeds while the document has a stream set up (the path is not
    // used). A frame without data (dropped, or unreadable) repeats the
    // previous picture (see ReadFrame).
    bool LoadCurrentFrame(const char* path = nullptr) override;
    void NextTrack() override;
    void PrevTrack() override;
    // The walk from the index's key frame at or before n.
    void ExpectOnlyFrame(int n) override;
    int32_t RunAheadStart(int32_t n, int32_t last) const override;
    std::unique_ptr<CFrameRun> StartFrameRun(int32_t from, int32_t last, int threads, int ahead,
                                             CRunSignal& signal) override;
    bool HandsOverAt(int32_t n) override;

    // The reading steps.
    bool OpenStreams(const std::string& path);  // file and its video streams
    // Format block, frame buffer, frame count, interval and work blocks of
    // stream m_nCurTrack. Refuses a stream without frames or whose format is
    // not a bitmap header that fits the format block.
    bool ReadStreamFormat();
    void CloseStreams();  // releases streams and file, balances AVIFileInit
    using CDocumentBase::FreeFrameBlocks;

    // --- reader state ---
    PAVIFILE m_pAviFile = nullptr;
    std::array<PAVISTREAM, kMaxAviVideoStreams> m_aStreams{};
    int32_t m_nStreamCount = 0;
    // Size of the frame buffer: the largest suggested buffer size of the
    // streams read so far; only grows while the document is open.
    uint32_t m_nMaxSampleSize = 0;
    // The frame buffer of the stream shown before a switch, reused by the next.
    std::vector<uint8_t> m_hSpareBits;

protected:
    bool ReadDocument(const std::string& path) override;
    void ResetReader() override;
    void CloseReader() override;
    // A stream whose decoder holds pictures back: the open's load decodes
    // frame 0 ahead, through the decoder's threads, only to position it. The
    // first load then primes the decoders as that load would have (see
    // PrimeDecoders). Other streams' open reads a sample and decodes nothing.
    bool CanDeferFirstLoad() const override { return m_bFeedAhead; }
    bool LoadDecodedItsFrame() const override { return m_bDecodedAhead; }

private:
    void SwitchStream(int32_t previous);
    // Before a first load (after a deferred open) that starts its decoding
    // past frame 0: what the open's load of frame 0 would have done to the
    // decoders, without waiting for its picture. Both have then seen the
    // stream's first samples, whose headers some streams carry only there.
    void PrimeDecoders(PAVISTREAM s);
    // Frame m_nCurFrame decoded ahead (DrawDibDecodeFrame: whether it gave
    // the picture), or the decoder primed (DrawDibPrime).
    bool FeedAhead(PAVISTREAM s, bool prime);
    bool ReadFrame(PAVISTREAM s, uint32_t flags);
    bool m_bServicesStarted = false;  // AVIFileInit called and not yet balanced
    bool m_bHaveFrame = false;        // the frame buffer holds a frame's data
    // The stream's decoder holds pictures back: each load has DrawDib decode
    // the frame from the samples around it (see DrawDibDecodeFrame).
    bool m_bFeedAhead = false;
    bool m_bDecodedAhead = false;  // the last load's frame decoded so, to DrawDib's picture
    // Key frames as the decoder confirms them (see KeyVerdict): the index's
    // key frames may be delta frames (old tools mark every frame a key
    // frame). The searches skip what the decoder denies; frame 0 stands in
    // when it denies every key frame before.
    bool ConfirmsKey(int32_t n);
    int32_t KeyAtOrBefore(int32_t n);  // -1: the index names none
    int32_t KeyAtOrAfter(int32_t n);   // -1: none
    std::vector<int8_t> m_aKeyVerdict;  // per sample: 0 not asked yet, 1 confirmed, -1 denied
    CVideoDecoder m_keyCheck;
    std::vector<uint8_t> m_keySample;
    // The stream changes its palette: each load sets the colour table in
    // force at its frame, the format's own (kept here) before any change.
    bool m_bPaletteChanges = false;
    std::array<RGBQUAD, 256> m_aFormatColors{};
};

}  // namespace zent
