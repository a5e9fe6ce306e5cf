#include "platform/orderedpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zent {
namespace {

struct Job {
    int input = 0;
    int output = 0;
};

// Later jobs finish first: a job's time falls with its number.
void SlowEarly(Job& j, int) {
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (8 - j.input % 8)));
    j.output = j.input * j.input;
}

// Submits 0 .. count - 1 and takes them back; the outputs in the order taken.
std::vector<int> RunAll(COrderedPool<Job>& pool, int count, bool help) {
    std::vector<int> got;
    for (int i = 0; i < count; ++i) {
        if (pool.Full()) {
            EXPECT_EQ(pool.WaitOldest(help), nullptr);
            got.push_back(pool.Oldest().output);
            pool.PopOldest();
        }
        pool.Next().input = i;
        pool.Submit();
    }
    while (!pool.Empty()) {
        EXPECT_EQ(pool.WaitOldest(help), nullptr);
        got.push_back(pool.Oldest().output);
        pool.PopOldest();
    }
    return got;
}

struct Shape {
    int workers, capacity;
    bool help;
};

void PrintTo(const Shape& s, std::ostream* os) {
    *os << s.workers << " workers, " << s.capacity << " slots" << (s.help ? ", helped" : "");
}

class OrderedPoolShapes : public testing::TestWithParam<Shape> {};

TEST_P(OrderedPoolShapes, GivesJobsBackInSubmissionOrderWithinTheBound) {
    const Shape s = GetParam();
    COrderedPool<Job> pool(s.workers, s.capacity, SlowEarly);
    EXPECT_EQ(pool.Workers(), s.workers);
    const std::vector<int> got = RunAll(pool, 40, s.help);
    ASSERT_EQ(got.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(got[size_t(i)], i * i) << i;
    EXPECT_EQ(pool.Peak(), std::max(s.capacity, 1));
}

INSTANTIATE_TEST_SUITE_P(Shapes, OrderedPoolShapes,
                         testing::Values(Shape{0, 3, false}, Shape{1, 1, false}, Shape{1, 3, true},
                                         Shape{4, 6, false}, Shape{4, 6, true}, Shape{8, 16, false}),
                         [](const testing::TestParamInfo<Shape>& p) {
                             return std::to_string(p.param.workers) + "workers" +
                                    std::to_string(p.param.capacity) + "slots" + (p.param.help ? "Helped" : "");
                         });

TEST(OrderedPool, NeverRunsMoreJobsAtOnceThanItsWorkersAndTheHelper) {
    std::atomic<int> running{0}, most{0};
    COrderedPool<Job> pool(3, 8, [&](Job& j, int worker) {
        EXPECT_GE(worker, 0);
        EXPECT_LE(worker, 3);
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        j.output = j.input + 1;
        --running;
    });
    const std::vector<int> got = RunAll(pool, 30, true);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(got[size_t(i)], i + 1);
    EXPECT_LE(most.load(), 4);
    EXPECT_LE(pool.Peak(), pool.Capacity());
}

// Workers start as the backlog needs them: one job at a time, each taken
// back before the next, keeps one worker; a backlog of slow jobs starts them
// all, and all of them run at once.
TEST(OrderedPool, StartsWorkersOnlyForABacklog) {
    std::atomic<int> running{0}, most{0};
    auto work = [&](Job& j, int worker) {
        EXPECT_GE(worker, 0);
        EXPECT_LT(worker, 6);
        const int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (j.input == 0) {
            // Held until six jobs run at once (or 10 s have passed).
            for (int waited = 0; most.load() < 6 && waited < 10000; ++waited)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(j.input));
        }
        j.output = j.input;
        --running;
    };
    COrderedPool<Job> oneAtATime(6, 8, work);
    for (int i = 0; i < 10; ++i) {
        oneAtATime.Next().input = 1;
        oneAtATime.Submit();
        EXPECT_EQ(oneAtATime.WaitOldest(), nullptr);
        oneAtATime.PopOldest();
    }
    EXPECT_EQ(oneAtATime.Started(), 1);
    EXPECT_EQ(oneAtATime.Workers(), 6);

    most = 0;
    COrderedPool<Job> backlog(6, 16, work);
    for (int i = 0; i < 16; ++i) {
        backlog.Next().input = 0;
        backlog.Next().output = -1;
        backlog.Submit();
    }
    EXPECT_EQ(backlog.Started(), 6);
    while (!backlog.Empty()) {
        EXPECT_EQ(backlog.WaitOldest(), nullptr);
        EXPECT_EQ(backlog.Oldest().output, 0);
        backlog.PopOldest();
    }
    EXPECT_EQ(most.load(), 6);
}

TEST(OrderedPool, AFailedJobComesBackFailedWithWhatItThrewAndTheOthersRunOn) {
    COrderedPool<Job> pool(2, 4, [](Job& j, int) {
        if (j.input == 2) throw std::bad_alloc();
        if (j.input == 3) throw std::runtime_error("frame 4 is damaged");
        j.output = 10 + j.input;
    });
    for (int i = 0; i < 4; ++i) {
        pool.Next().input = i;
        pool.Next().output = -1;
        pool.Submit();
    }
    std::vector<std::string> what;
    for (int i = 0; i < 4; ++i) {
        const std::exception_ptr e = pool.WaitOldest();
        if (!e) {
            EXPECT_EQ(pool.Oldest().output, 10 + i);
            what.push_back("ok");
        } else {
            EXPECT_EQ(pool.Oldest().output, -1);  // the work did not get as far
            try {
                std::rethrow_exception(e);
            } catch (const std::bad_alloc&) {
                what.push_back("bad_alloc");
            } catch (const std::exception& x) {
                what.push_back(x.what());
            }
        }
        pool.PopOldest();
    }
    EXPECT_EQ(what, (std::vector<std::string>{"ok", "ok", "bad_alloc", "frame 4 is damaged"}));
}

TEST(OrderedPool, CancelDropsTheJobsNotBegunAndWaitsForTheRunningOnes) {
    std::atomic<int> started{0}, finished{0};
    std::atomic<bool> release{false};
    COrderedPool<Job> pool(2, 10, [&](Job&, int) {
        ++started;
        while (!release) std::this_thread::sleep_for(std::chrono::microseconds(100));
        ++finished;
    });
    for (int i = 0; i < 10; ++i) {
        pool.Next().input = i;
        pool.Submit();
    }
    while (started < 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        release = true;
    });
    pool.Cancel();
    releaser.join();
    // The two running jobs ran to their end before Cancel returned; no other began.
    EXPECT_EQ(finished.load(), 2);
    EXPECT_EQ(started.load(), 2);
    EXPECT_TRUE(pool.Empty());
    // The pool takes new jobs after a cancel, in order again.
    const std::vector<int> got = [&] {
        std::vector<int> out;
        for (int i = 0; i < 3; ++i) {
            pool.Next().input = i;
            pool.Submit();
        }
        while (!pool.Empty()) {
            EXPECT_EQ(pool.WaitOldest(), nullptr);
            out.push_back(pool.Oldest().input);
            pool.PopOldest();
        }
        return out;
    }();
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(started.load(), 5);
}

TEST(OrderedPool, DestroyingAPoolWithJobsInFlightEndsTheBegunOnesAndBeginsNoMore) {
    std::atomic<int> started{0}, ran{0};
    std::atomic<bool> leaving{false};
    {
        // A begun job holds its worker until the scope is being left, and
        // then long enough for the destructor to stop the pool, so on a busy
        // machine, too, no worker gets to a queued job first.
        COrderedPool<Job> pool(3, 6, [&](Job&, int) {
            ++started;
            while (!leaving) std::this_thread::sleep_for(std::chrono::microseconds(100));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++ran;
        });
        for (int i = 0; i < 6; ++i) pool.Submit();
        while (started == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        leaving = true;
    }
    const int after = ran.load();
    EXPECT_EQ(after, started.load());  // every job begun had ended when the pool was gone
    EXPECT_LT(after, 6);               // the queued ones were dropped, not run
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ran.load(), after);
}

}  // namespace
}  // namespace zent
