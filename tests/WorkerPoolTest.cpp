// The worker threads of both engines' loops: every index or task exactly once, on a thread
// number below the loop's thread count, at every count and loop after loop; loops inside loops
// and loops from several threads at once (which find the pool busy and run on their own
// thread) complete; the second pool runs loops beside the first; the sort on threads sorts; a
// loop does not wait for workers that are not in it, and wakes every worker it may take; a
// loop by thread offers each index to its own thread first;
// exceptions reach the caller from any thread; a forked child has a working pool; and the pool
// keeps working after all of it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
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

// Tasks one at a time, loop after loop on the same workers (loops that open and close back to
// back, thread counts that grow and shrink): each task once, on a thread below threadsFor, and
// no two calls with the same thread number at once (the number indexes per-thread scratch).
TEST(WorkerPool, EveryTaskOnceOnADistinctThreadOfTheLoop) {
    struct Loop {
        std::int64_t tasks;
        int threads;
    };
    const Loop loops[] = {{1, 8}, {7, 8}, {1000, 8}, {3, 2}, {500, 3}, {64, 1}, {0, 8}, {9, 100}, {-1, 4}};
    EXPECT_EQ(F4::threadsFor(5, 8), 5);
    EXPECT_EQ(F4::threadsFor(100, 20), 20);
    EXPECT_EQ(F4::threadsFor(0, 8), 1);
    EXPECT_EQ(F4::threadsFor(100, 0), 1);
    for (int round = 0; round < 50; ++round)
        for (const Loop& loop : loops) {
            SCOPED_TRACE(std::to_string(loop.tasks) + " tasks, " + std::to_string(loop.threads) + " threads");
            const int team = F4::threadsFor(loop.tasks, loop.threads);
            std::vector<std::atomic<int>> runs(std::size_t(std::max<std::int64_t>(loop.tasks, 0)));
            std::vector<std::atomic<int>> inside(std::size_t(team) + 1);
            std::atomic<int> bad{0};
            F4::parallelTasks(loop.threads, loop.tasks, [&](int thread, std::int64_t task) {
                if (thread < 0 || thread >= team || task < 0 || task >= loop.tasks) {
                    bad.fetch_add(1);
                    return;
                }
                if (inside[std::size_t(thread)].fetch_add(1) != 0) bad.fetch_add(1);
                runs[std::size_t(task)].fetch_add(1);
                inside[std::size_t(thread)].fetch_sub(1);
            });
            ASSERT_EQ(bad.load(), 0);
            for (std::size_t t = 0; t < runs.size(); ++t) ASSERT_EQ(runs[t].load(), 1) << "task " << t;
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
                if (t % 2 == 0)
                    F4::parallelFor(3 + t, 0, 500, [&](int, std::size_t i) { s += long(i); });
                else
                    F4::parallelTasks(3 + t, 500, [&](int, std::int64_t i) { s += long(i); });
                sums[std::size_t(t)] += s.load();
            }
        });
    for (std::thread& c : callers) c.join();
    for (long s : sums) EXPECT_EQ(s, 50L * 500L * 499L / 2);
    expectEveryIndexOnce(8, 0, 5000);
}

TEST(WorkerPool, TheSecondPoolRunsLoopsBesideTheFirst) {
    // Two threads each hold a loop open until both loops have had two threads in them: with
    // the second pool for one of them, both get workers at once (on one pool, the loop that
    // found it busy would run alone and wait for ever, so the wait is bounded).  Inside the
    // second pool a nested loop finds it busy and runs on its caller's thread.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> inFirst{0}, inSecond{0};
        std::atomic<bool> nestedAlone{true};
        auto hold = [](std::atomic<int>& mine, std::atomic<int>& other) {
            mine.fetch_add(1);
            const auto start = std::chrono::steady_clock::now();
            while ((mine.load() < 2 || other.load() < 2) && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
                std::this_thread::yield();
        };
        std::thread second([&] {
            F4::runWithSecondPool([&] {
                F4::runOnThreads(3, [&](int) {
                    hold(inSecond, inFirst);
                    F4::runOnThreads(3, [&](int thread) {
                        if (thread != 0) nestedAlone = false;
                    });
                });
            });
        });
        F4::runOnThreads(3, [&](int) { hold(inFirst, inSecond); });
        second.join();
        ASSERT_GE(inFirst.load(), 2) << "round " << round;
        ASSERT_GE(inSecond.load(), 2) << "round " << round;
        EXPECT_TRUE(nestedAlone.load());
    }
    expectEveryIndexOnce(8, 0, 5000);
    F4::runWithSecondPool([] { expectEveryIndexOnce(8, 0, 5000); });
}

// When the calling thread has done the whole work the loop is over: it does not wait for
// workers to wake up.  Over many loops whose work the caller finishes at once, some worker
// misses some loop (were every worker waited for, every loop would have all of them).
// Distinct keys in random order, sorted on several threads with parts as small as one
// element: the order std::sort gives, at every size around the part boundaries.
TEST(WorkerPool, SortOnThreadsGivesTheOrderOfStdSort) {
    std::uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state >> 17;
    };
    for (std::size_t size : {0, 1, 2, 3, 7, 8, 9, 31, 100, 1000, 4097}) {
        std::vector<std::uint64_t> keys(size);
        for (std::size_t k = 0; k < size; ++k) keys[k] = next() * 4096 + k;  // distinct
        std::vector<std::uint64_t> expected = keys;
        std::sort(expected.begin(), expected.end(), std::greater<std::uint64_t>());
        for (int threads : {1, 2, 3, 8})
            for (std::size_t smallest : {1, 2, 5, 16384}) {
                std::vector<std::uint64_t> v = keys;
                F4::sortOnThreads(threads, v, std::greater<std::uint64_t>(), smallest);
                EXPECT_EQ(v, expected) << size << " keys, " << threads << " threads, parts of " << smallest;
            }
    }
}

TEST(WorkerPool, ALoopDoesNotWaitForWorkersThatAreNotInIt) {
    constexpr int THREADS = 8, LOOPS = 300;
    int fewer = 0;
    for (int loop = 0; loop < LOOPS; ++loop) {
        std::atomic<int> calls{0};
        F4::runOnThreads(THREADS, [&](int) { calls.fetch_add(1); });
        ASSERT_GE(calls.load(), 1);
        ASSERT_LE(calls.load(), THREADS);
        if (calls.load() < THREADS) ++fewer;
    }
    EXPECT_GT(fewer, 0);
    expectEveryIndexOnce(THREADS, 0, 5000);
}

// Each worker is woken on its own: a loop of fewer threads than the pool holds must still
// wake every worker it may take.  Each call waits until the loop's whole team has arrived,
// so a worker left asleep shows as a team that never completes (within a generous bound).
TEST(WorkerPool, ALoopWakesEveryWorkerItMayTake) {
    F4::runOnThreads(16, [](int) {});  // the pool has (at least) 15 workers from here on
    for (int threads : {2, 4, 7, 16, 3})
        for (int round = 0; round < 20; ++round) {
            std::atomic<int> arrived{0};
            std::atomic<bool> complete{true}, badThread{false};
            F4::runOnThreads(threads, [&](int thread) {
                if (thread < 0 || thread >= threads) badThread = true;
                arrived.fetch_add(1);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (arrived.load() < threads)
                    if (std::chrono::steady_clock::now() > until) {
                        complete = false;
                        break;
                    } else {
                        std::this_thread::yield();
                    }
            });
            ASSERT_FALSE(badThread) << threads << " threads";
            ASSERT_TRUE(complete) << threads << " threads, round " << round << ": " << arrived.load() << " arrived";
            ASSERT_EQ(arrived.load(), threads);
        }
    // A loop of as many indices as threads, each index waiting for the whole team: the workers
    // that wake others see indices left until every thread has one.
    for (int threads : {2, 5, 16})
        for (int round = 0; round < 10; ++round) {
            std::atomic<int> arrived{0};
            std::atomic<bool> complete{true};
            F4::parallelFor(threads, 0, std::size_t(threads), [&](int, std::size_t) {
                arrived.fetch_add(1);
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (arrived.load() < threads && complete.load())
                    if (std::chrono::steady_clock::now() > until) complete = false;
                    else std::this_thread::yield();
            });
            ASSERT_TRUE(complete) << threads << " threads, round " << round << ": " << arrived.load() << " arrived";
        }
}

// parallelForByThread: every index once, on a thread of the team, at every count; index i is
// first offered to thread i % team (seen while each thread's first call waits for the whole
// team: thread t's first index is t); and an exception reaches the caller.
TEST(WorkerPool, ParallelForByThreadKeepsEachIndexOnItsThread) {
    for (int threads : {0, 1, 2, 3, 8})
        for (std::size_t count : {0, 1, 2, 7, 1000}) {
            SCOPED_TRACE(std::to_string(count) + " indices, " + std::to_string(threads) + " threads");
            const int team = F4::threadsFor(std::int64_t(count), threads);
            std::vector<std::atomic<int>> visits(count), by(count);
            std::vector<std::atomic<bool>> started(static_cast<std::size_t>(team));
            std::atomic<int> arrived{0};
            std::atomic<bool> bad{false}, together{true};
            F4::parallelForByThread(threads, count, [&](int thread, std::size_t i) {
                if (thread < 0 || thread >= team) {
                    bad = true;
                    return;
                }
                if (!started[std::size_t(thread)].exchange(true)) {
                    arrived.fetch_add(1);
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (arrived.load() < team && std::chrono::steady_clock::now() < until) std::this_thread::yield();
                    if (arrived.load() < team) together = false;
                }
                visits[i].fetch_add(1);
                by[i].store(thread);
            });
            ASSERT_FALSE(bad);
            ASSERT_TRUE(together) << arrived.load() << " of " << team << " threads joined";
            for (std::size_t i = 0; i < count; ++i) {
                ASSERT_EQ(visits[i].load(), 1) << "index " << i;
                // No thread is done with its own indices before all have started.
                if (i < std::size_t(team)) {
                    ASSERT_EQ(by[i].load(), int(i)) << "index " << i;
                }
            }
        }
    std::atomic<int> calls{0};
    EXPECT_THROW(F4::parallelForByThread(8, 1000, [&](int, std::size_t i) {
                     calls.fetch_add(1);
                     if (i == 500) throw std::runtime_error("index 500");
                 }),
                 std::runtime_error);
    EXPECT_LE(calls.load(), 1000);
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
        EXPECT_THROW(F4::parallelTasks(threads, 100,
                                       [](int, std::int64_t task) {
                                           if (task == 37) throw std::runtime_error("task 37");
                                       }),
                     std::runtime_error);
        expectEveryIndexOnce(threads, 0, 1000);
    }
    // Thrown on a worker: the caller keeps the loop open until a worker has joined, which then
    // throws.
    std::atomic<bool> joined{false};
    EXPECT_THROW(F4::runOnThreads(4,
                                  [&](int thread) {
                                      if (thread != 0) {
                                          joined = true;
                                          throw std::length_error("worker");
                                      }
                                      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                                      while (!joined && std::chrono::steady_clock::now() < until)
                                          std::this_thread::yield();
                                  }),
                 std::length_error);
    EXPECT_TRUE(joined.load());
    expectEveryIndexOnce(4, 0, 1000);
}

// A forked child has none of its parent's worker threads: its loops run on a pool of its own.
TEST(WorkerPool, AForkedChildRunsLoops) {
    expectEveryIndexOnce(8, 0, 5000);  // the parent's pool has its workers
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<std::atomic<int>> visits(20000);
        std::atomic<int> badThread{0};
        F4::parallelFor(8, 0, visits.size(), [&](int thread, std::size_t i) {
            if (thread < 0 || thread >= 8) badThread.fetch_add(1);
            visits[i].fetch_add(1);
        });
        std::atomic<long> tasks{0};
        F4::parallelTasks(8, 300, [&](int, std::int64_t t) { tasks += long(t); });
        bool ok = badThread.load() == 0 && tasks.load() == 300L * 299L / 2;
        for (const std::atomic<int>& v : visits) ok = ok && v.load() == 1;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child's loops did not finish";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectEveryIndexOnce(8, 0, 5000);  // and the parent's still works
}
