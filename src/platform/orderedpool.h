// A bounded pool of worker threads that runs jobs in the order they were
// submitted and hands them back in that order. The submitting thread fills a
// job in place (Next), submits it, and takes finished jobs from the front
// (WaitOldest, Oldest, PopOldest); at most Capacity() jobs are in flight, so
// the memory a pipeline holds stays bounded whatever the length of its input.
// A job whose work throws (std::bad_alloc included) comes back failed with
// what was thrown; Cancel drops the jobs no worker has begun.
//
// The jobs live in a ring of Capacity() slots that the pool owns and reuses:
// a job's memory (buffers it grew) stays for the job that takes its slot.
// Only the submitting thread calls the pool's members.
//
// Workers start as the work needs them: one at once, another when a job is
// submitted while more jobs wait than the started workers take next (one
// each). A short or cheap run (a few small frames, a writer that is slower
// than one worker) keeps a few warm workers instead of paying for threads,
// scratch memory and cold caches it has no use for; a heavy one soon has
// them all.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zent {

template <class Job>
class COrderedPool {
public:
    // work(job, worker) runs one job; worker is 0 .. Workers() - 1 on the
    // pool's threads and Workers() on the submitting thread when it helps.
    using Work = std::function<void(Job&, int worker)>;

    // Up to workers threads, the first started here (none when the system
    // cannot start one: Workers() is then 0 and the submitting thread runs
    // every job in WaitOldest). The ring holds at least one slot.
    COrderedPool(int workers, int capacity, Work work) : m_work(std::move(work)) {
        m_slots.resize(size_t(std::max(capacity, 1)));
        m_nWorkers = std::max(workers, 0);
        if (m_nWorkers > 0 && !StartWorker()) m_nWorkers = 0;
    }
    ~COrderedPool() {
        Cancel();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    COrderedPool(const COrderedPool&) = delete;
    COrderedPool& operator=(const COrderedPool&) = delete;

    // The most workers the pool starts (their numbers are 0 .. Workers() - 1).
    int Workers() const { return m_nWorkers; }
    // The workers started so far.
    int Started() const { return int(m_threads.size()); }
    int Capacity() const { return int(m_slots.size()); }
    int InFlight() const { return int(m_nInFlight); }
    // The most jobs that were in flight at once (never more than Capacity()).
    int Peak() const { return m_nPeak; }
    bool Full() const { return m_nInFlight == m_slots.size(); }
    bool Empty() const { return m_nInFlight == 0; }

    // The job the next Submit hands over, to fill in place (not while Full()).
    Job& Next() { return m_slots[Index(m_nInFlight)].job; }
    // Hands Next() to the workers.
    void Submit() {
        Slot& s = m_slots[Index(m_nInFlight)];
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            s.state = State::Queued;
            s.error = nullptr;
            m_queue.push_back(&s);
            more = m_queue.size() > m_threads.size() && int(m_threads.size()) < m_nWorkers && !m_bNoMoreThreads;
        }
        // More jobs waiting than the started workers take next: another one.
        if (more && !StartWorker()) m_bNoMoreThreads = true;
        m_wake.notify_one();
        ++m_nInFlight;
        m_nPeak = std::max(m_nPeak, int(m_nInFlight));
    }

    // Whether the oldest job in flight has finished, without waiting.
    bool OldestDone() {
        if (Empty()) return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_slots[m_nOldest].state == State::Done;
    }
    // Waits until the oldest job in flight (there must be one) has run and
    // returns what its work threw (null when it ran through). With help, or
    // without workers, the calling thread runs queued jobs while it waits.
    std::exception_ptr WaitOldest(bool help = false) {
        Slot& s = m_slots[m_nOldest];
        help = help || m_nWorkers == 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (s.state != State::Done) {
            if (!help || m_queue.empty()) {
                m_finished.wait(lock);
                continue;
            }
            Slot* q = m_queue.front();
            m_queue.pop_front();
            q->state = State::Running;
            lock.unlock();
            Run(*q, Workers());
            lock.lock();
            q->state = State::Done;
        }
        return s.error;
    }
    // The oldest job in flight, once WaitOldest has returned.
    Job& Oldest() { return m_slots[m_nOldest].job; }
    // Frees the oldest job's slot for a new one.
    void PopOldest() {
        m_nOldest = Index(1);
        --m_nInFlight;
    }

    // Drops the jobs no worker has begun and waits for the running ones: the
    // pool is then empty.
    void Cancel() {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_queue.clear();
            m_finished.wait(lock, [this] {
                for (const Slot& s : m_slots)
                    if (s.state == State::Running) return false;
                return true;
            });
            for (Slot& s : m_slots) s.state = State::Idle;
        }
        m_nInFlight = 0;
        m_nOldest = 0;
    }

private:
    enum class State { Idle, Queued, Running, Done };
    struct Slot {
        Job job{};
        State state = State::Idle;
        std::exception_ptr error;
    };

    size_t Index(size_t fromOldest) const { return (m_nOldest + fromOldest) % m_slots.size(); }

    void Run(Slot& s, int worker) {
        try {
            m_work(s.job, worker);
        } catch (...) {
            s.error = std::current_exception();
        }
    }

    bool StartWorker() {
        try {
            const int index = int(m_threads.size());
            m_threads.emplace_back([this, index] { Worker(index); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void Worker(int index) {
        for (;;) {
            Slot* s;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
                if (m_queue.empty()) return;
                s = m_queue.front();
                m_queue.pop_front();
                s->state = State::Running;
            }
            Run(*s, index);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                s->state = State::Done;
            }
            m_finished.notify_all();
        }
    }

    Work m_work;
    std::vector<Slot> m_slots;  // ring, in submission order from m_nOldest
    size_t m_nOldest = 0;
    size_t m_nInFlight = 0;
    int m_nPeak = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;      // a job was queued, or stop
    std::condition_variable m_finished;  // a job has run
    std::deque<Slot*> m_queue;           // submitted, not begun, oldest first
    bool m_bStop = false;
    std::vector<std::thread> m_threads;  // started so far (the submitting thread's)
    int m_nWorkers = 0;                  // the most to start
    bool m_bNoMoreThreads = false;       // the system refused one
};

}  // namespace zent
