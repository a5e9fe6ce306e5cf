#include "platform/bandpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace zent {
namespace {

// Every band runs exactly once per step, on any number of helpers, step
// after step; what a band throws comes back from Run once every band of the
// step is done, and the pool goes on working afterwards.
TEST(BandPool, RunsEveryBandOnceAndHandsBackWhatOneThrew) {
    for (int helpers : {0, 1, 3, 8}) {
        SCOPED_TRACE(helpers);
        CBandPool pool(helpers);
        EXPECT_LE(pool.Helpers(), helpers);
        for (int bands : {1, 2, 7, 64}) {
            for (int step = 0; step < 20; ++step) {
                std::vector<std::atomic<int>> runs(static_cast<size_t>(bands));
                pool.Run(bands, [&](int b) { runs[size_t(b)].fetch_add(1); });
                for (int b = 0; b < bands; ++b) ASSERT_EQ(runs[size_t(b)].load(), 1) << bands << " " << b;
            }
        }
        pool.Run(0, [](int) { FAIL() << "no band to run"; });
        std::atomic<int> ran{0};
        try {
            pool.Run(16, [&](int b) {
                ran.fetch_add(1);
                if (b == 5) throw std::runtime_error("band 5");
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "band 5");
        }
        EXPECT_EQ(ran.load(), 16);
        std::atomic<int> after{0};
        pool.Run(4, [&](int) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 4);
    }
}

}  // namespace
}  // namespace zent
