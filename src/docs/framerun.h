// A run of a movie's frames decoded ahead on a thread of its own, for a save
// that takes every frame in turn: the run starts at a sample where a fresh
// decoder gives exactly the pictures a decoder that went through the frames
// before gives (an H.264 or HEVC IDR picture), so several runs can be decoded
// at once, each with its own decoder, and their pictures are the ones a
// single decode of the whole stream gives.
//
// A run ends at the next such sample (or after the last frame asked for),
// once its own decoder has shown that the decode does go on there afresh:
// the picture it counts as that frame is that sample's own. When it is not
// (a damaged sample that gave no picture, say, so that the count of pictures
// no longer follows the samples), the run goes on through the next run's
// frames, as the single decode would, and ends at the next such sample
// after them; the reader drops what it had from a run started there.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/drawdib.h"

namespace zent {

// What wakes the reader of several runs: each run notifies it when it has
// something new.
class CRunSignal {
public:
    void Notify();
    // Waits until a notification after the one seen was last (seen is updated).
    void Wait(uint64_t& seen);
    uint64_t Seen() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    uint64_t m_nCount = 0;
};

// Where the run's samples come from: read on the run's thread (the source
// must allow that), and where the next run may start after frame n (the
// next sample that starts the decoding afresh, -1 none up to last).
struct FrameRunSource {
    std::unique_ptr<IDrawDibSource> samples;
    std::function<int32_t(int32_t n, int32_t last)> nextStart;
};

class CFrameRun {
public:
    // Decodes frames from (a sample that starts afresh) up to last at most,
    // with a decoder of at most threads threads, holding at most ahead
    // pictures that the reader has not taken.
    CFrameRun(const FormatBlock& fmt, FrameRunSource source, int32_t from, int32_t last, int threads, int ahead,
              CRunSignal& signal);
    ~CFrameRun();  // stops the decoding and waits for its thread
    CFrameRun(const CFrameRun&) = delete;
    CFrameRun& operator=(const CFrameRun&) = delete;

    int32_t First() const { return m_nFirst; }
    // Where the run ends as far as it knows now: the next run may start
    // there (-1: not known yet). It moves on when the decode does not go on
    // afresh there; End() is its final place once Take has said so.
    int32_t PlannedEnd() const;

    enum class Got {
        Nothing,    // nothing ready yet
        Frame,      // the next frame's picture (a frame without one of its own: the last one the run had)
        NoPicture,  // the next frame has no picture, and the run had none before it
        End,        // every frame of the run has been taken: it ends at End()
        Failed,     // the run ran out of memory before the next frame
    };
    // The next frame, in order, without waiting: its number into frame.
    Got Take(int32_t& frame, CVideoPicture& picture);
    int32_t End() const;

private:
    struct Item {
        int32_t frame;
        bool picture;
        CVideoPicture pic;
    };
    void Decode();
    // Hands one item to the reader, waiting while it holds enough; false
    // when the run is stopped.
    bool Put(Item&& item);
    void SetPlannedEnd(int32_t end);

    FormatBlock m_fmt;
    FrameRunSource m_source;
    const int32_t m_nFirst, m_nLast;
    const int m_nThreads;
    const size_t m_nAhead;
    CRunSignal& m_signal;

    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<Item> m_items;
    int32_t m_nPlannedEnd = -1;
    bool m_bEnded = false;  // every item is in m_items
    bool m_bFailed = false;  // and the frames after them are missing
    int32_t m_nEnd = -1;
    bool m_bStop = false;
    std::thread m_thread;
};

}  // namespace zent
