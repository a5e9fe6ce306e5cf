/*
 * Decodes a stretch of movie frames on a background thread and queues the pictures for a reader
 * that polls. The constructor starts Decode, which passes each frame to Put; Take removes them in
 * frame order without waiting for one. Put blocks while the queue is full until Take makes room.
 * The reader can sleep on the CRunSignal, while m_mutex guards the queue, end marks and stop flag.
 */
#include "docs/framerun.h"

#include <new>

namespace zent {

void CRunSignal::Notify() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nCount;
    }
    m_cv.notify_all();
}

// Comparing counts means a notification that came after seen was read makes this return at once.
// Read Seen before polling the runs, or a wake-up can be missed.
void CRunSignal::Wait(uint64_t& seen) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_nCount != seen; });
    seen = m_nCount;
}

uint64_t CRunSignal::Seen() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nCount;
}

CFrameRun::CFrameRun(const FormatBlock& fmt, FrameRunSource source, int32_t from, int32_t last, int threads,
                     int ahead, CRunSignal& signal)
    : m_fmt(fmt),
      m_source(std::move(source)),
      m_nFirst(from),
      m_nLast(last),
      m_nThreads(threads < 1 ? 1 : threads),
      m_nAhead(size_t(ahead < 1 ? 1 : ahead)),
      m_signal(signal) {
    m_thread = std::thread([this] { Decode(); });
}

CFrameRun::~CFrameRun() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
    }
    // Put may be waiting for room that no reader will make; without this wake-up the join would
    // hang.
    m_room.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

int32_t CFrameRun::PlannedEnd() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nPlannedEnd;
}

int32_t CFrameRun::End() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nEnd;
}

void CFrameRun::SetPlannedEnd(int32_t end) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_nPlannedEnd = end;
    }
    m_signal.Notify();
}

CFrameRun::Got CFrameRun::Take(int32_t& frame, CVideoPicture& picture) {
    Item item;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The end or a failure is reported only once the queue is empty, so pictures decoded
        // before it still reach the reader.
        if (m_items.empty()) return !m_bEnded ? Got::Nothing : m_bFailed ? Got::Failed : Got::End;
        item = std::move(m_items.front());
        m_items.pop_front();
    }
    m_room.notify_all();
    frame = item.frame;
    picture = std::move(item.pic);
    return item.picture ? Got::Frame : Got::NoPicture;
}

bool CFrameRun::Put(Item&& item) {
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [this] { return m_bStop || m_items.size() < m_nAhead; });
        if (m_bStop) return false;
        m_items.push_back(std::move(item));
    }
    m_signal.Notify();
    return true;
}

void CFrameRun::Decode() {
    HDRAWDIB h = nullptr;
    int32_t end = m_nLast + 1;
    bool failed = false;
    try {
        const IDrawDibSource& src = *m_source.samples;
        const int32_t next = m_source.nextStart(m_nFirst, m_nLast);
        end = next < 0 ? m_nLast + 1 : next;
        SetPlannedEnd(end);
        h = DrawDibOpen();
        DrawDibLimitThreads(h, m_nThreads);
        // What the stream's start tells a decoder, as the document's own
        // decoder learnt it.
        DrawDibPrime(h, &m_fmt, src);
        CVideoPicture last;  // the last picture the run had
        uint64_t serial = 0;
        for (int32_t n = m_nFirst; n <= m_nLast; ++n) {
            const bool ok = DrawDibDecodeFrame(h, &m_fmt, src, n, ++serial);
            // With a first frame of 0 and an end of 48, frames 0 to 47 are queued. Frame 48 is
            // left to the next run if its picture came from sample 48; otherwise it is queued here
            // and the end moves on.
            if (n == end) {
                // The decode goes on afresh here: the next run's frames are its own.
                if (ok && DrawDibDecodedSample(h) == n) break;
                const int32_t further = m_source.nextStart(n, m_nLast);
                end = further < 0 ? m_nLast + 1 : further;
                SetPlannedEnd(end);
            }
            Item item{n, false, CVideoPicture()};
            if (ok) DrawDibShareDecoded(h, last);
            // After a failed decode, last still holds the earlier picture, which is queued again.
            if (!last.IsNull() && !(item.picture = last.ShareInto(item.pic))) throw std::bad_alloc();
            if (!Put(std::move(item))) break;
        }
    } catch (const std::bad_alloc&) {
        // No memory for the run's pictures: the save fails there.
        failed = true;
    }
    DrawDibClose(h);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnded = true;
        m_bFailed = failed;
        m_nEnd = end;
    }
    m_signal.Notify();
}

}  // namespace zent
