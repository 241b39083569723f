// The worker threads of the sparse engine's loops: every index exactly once at every thread
// count, loops inside loops and loops from several threads at once (which find the pool
// busy and run on their own thread) complete, and the pool keeps working after all of it.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../src/WorkerPool.h"

namespace {

// Runs a loop over [begin, end) and checks that each index was visited once, by a thread
// number below the count asked for.
void expectEveryIndexOnce(int threads, std::size_t begin, std::size_t end) {
    std::vector<std::atomic<int>> visits(end);
    std::atomic<bool> badThread{false};
    F4::parallelFor(threads, begin, end, [&](int thread, std::size_t i) {
        if (thread < 0 || thread >= std::max(threads, 1)) badThread = true;
        visits[i].fetch_add(1);
    });
    EXPECT_FALSE(badThread) << threads << " threads";
    for (std::size_t i = 0; i < end; ++i)
        ASSERT_EQ(visits[i].load(), i >= begin ? 1 : 0) << "index " << i << ", " << threads << " threads";
}

}  // namespace

TEST(WorkerPool, EveryIndexOnceAtEveryThreadCount) {
    for (int threads : {0, 1, 2, 3, 8, 16})
        for (std::size_t end : {0, 1, 2, 7, 1000, 20000}) {
            expectEveryIndexOnce(threads, 0, end);
            if (end > 3) expectEveryIndexOnce(threads, 3, end);
        }
}

TEST(WorkerPool, NestedAndConcurrentLoopsComplete) {
    // A loop inside a loop: the inner one finds the pool busy and runs on its caller's thread.
    std::atomic<long> sum{0};
    F4::parallelFor(8, 0, 64, [&](int, std::size_t i) {
        F4::parallelFor(8, 0, 100, [&](int, std::size_t j) { sum += long(i * 100 + j); });
    });
    EXPECT_EQ(sum.load(), 6400L * 6399L / 2);
    // Several threads start loops at once; each loop is complete whoever runs it.
    std::vector<std::thread> callers;
    std::vector<long> sums(6, 0);
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                std::atomic<long> s{0};
                F4::parallelFor(3 + t, 0, 500, [&](int, std::size_t i) { s += long(i); });
                sums[std::size_t(t)] += s.load();
            }
        });
    for (std::thread& c : callers) c.join();
    for (long s : sums) EXPECT_EQ(s, 50L * 500L * 499L / 2);
    expectEveryIndexOnce(8, 0, 5000);
}

TEST(WorkerPool, AnExceptionEndsTheLoopAndIsRethrown) {
    for (int threads : {1, 8}) {
        std::atomic<int> visited{0};
        EXPECT_THROW(F4::parallelFor(threads, 0, 100000,
                                     [&](int, std::size_t i) {
                                         if (i == 500) throw std::runtime_error("row 500");
                                         ++visited;
                                     }),
                     std::runtime_error);
        EXPECT_LT(visited.load(), 99999) << threads << " threads";
        expectEveryIndexOnce(threads, 0, 1000);
    }
}
