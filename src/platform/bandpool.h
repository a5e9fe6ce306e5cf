// A few threads that share one step's bands with the thread that asks for
// it: Run(bands, work) calls work(b) once for every band b, on the caller
// or a helper, and returns when every band is done. Which thread runs a band
// is left to chance, so a band's work must depend on the band alone (its
// rows of a picture) and write only what belongs to it; then the result is
// the same for any number of helpers, none included.
//
// The caller takes bands too, so a step never waits for a helper to wake:
// a helper that is late (or never starts) leaves its bands to the others.
// Every band runs even when another's work throws; the first thing thrown
// comes back from Run on the caller once all are done.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zent {

class CBandPool {
public:
    // Up to helpers threads besides the caller (fewer when the system
    // cannot start them).
    explicit CBandPool(int helpers) {
        for (int i = 0; i < helpers; ++i) {
            try {
                m_threads.emplace_back([this] { Help(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~CBandPool() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads) t.join();
    }
    CBandPool(const CBandPool&) = delete;
    CBandPool& operator=(const CBandPool&) = delete;

    int Helpers() const { return int(m_threads.size()); }

    void Run(int bands, const std::function<void(int)>& work) {
        if (bands <= 0) return;
        if (m_threads.empty() || bands == 1) {
            std::exception_ptr error;
            for (int b = 0; b < bands; ++b) {
                try {
                    work(b);
                } catch (...) {
                    if (!error) error = std::current_exception();
                }
            }
            if (error) std::rethrow_exception(error);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pWork = &work;
            m_nBands = bands;
            m_nNext = 0;
            m_nDone = 0;
            m_error = nullptr;
            ++m_nStep;
            m_nPosted.store(m_nStep, std::memory_order_release);
        }
        m_wake.notify_all();
        while (RunOne(m_nStep)) {
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_finished.wait(lock, [this] { return m_nDone == m_nBands; });
        m_pWork = nullptr;
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    // Takes and runs one band of step; false when none is left.
    bool RunOne(uint64_t step) {
        const std::function<void(int)>* work;
        int band;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (step != m_nStep || m_nNext >= m_nBands) return false;
            band = m_nNext++;
            work = m_pWork;
        }
        std::exception_ptr error;
        try {
            (*work)(band);
        } catch (...) {
            error = std::current_exception();
        }
        bool last;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (error && !m_error) m_error = std::move(error);
            // Let go of it here, under the lock: the caller may free it as
            // soon as it sees the step done.
            error = nullptr;
            last = ++m_nDone == m_nBands;
        }
        if (last) m_finished.notify_one();
        return true;
    }
    void Help() {
        uint64_t seen = 0;
        for (;;) {
            // A step often follows the last one within microseconds: a
            // helper looks for it a little while before it sleeps.
            const auto until = std::chrono::steady_clock::now() + kSpin;
            for (int k = 0; m_nPosted.load(std::memory_order_acquire) == seen; ++k) {
                if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) break;
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
            uint64_t step;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [&] { return m_bStop || m_nStep != seen; });
                if (m_bStop) return;
                step = seen = m_nStep;
            }
            while (RunOne(step)) {
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake, m_finished;
    std::vector<std::thread> m_threads;
    const std::function<void(int)>* m_pWork = nullptr;
    int m_nBands = 0, m_nNext = 0, m_nDone = 0;
    uint64_t m_nStep = 0;
    std::atomic<uint64_t> m_nPosted{0};  // m_nStep, for the helpers to look at without the lock
    static constexpr std::chrono::microseconds kSpin{50};
    std::exception_ptr m_error;
    bool m_bStop = false;
};

}  // namespace zent
