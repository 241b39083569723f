#ifndef VELMORA_WORKER_POOL_H
#define VELMORA_WORKER_POOL_H

// The threads of the engines' parallel loops.  A loop runs for a few milliseconds to a few
// seconds, and serial work of similar length comes between two loops.  OpenMP's idle threads
// spin for a while after every parallel region (with the default wait policy, milliseconds
// per thread), which between short loops costs more processor time than the loops save and,
// on a busy machine, takes processors from the threads that work; and an OpenMP region ends
// at a barrier that waits for every thread of its team, scheduled or not.  The workers here
// sleep on a condition variable as soon as a loop has no work left for them, and a loop is
// over when its work is done: a worker that has not woken up by then (on a busy machine a new
// thread often waits for the processor of the thread that woke it) sits the loop out, and
// delays it by nothing.
//
// The pool is process-wide and created on first use; it grows to the largest thread count
// asked for.  One loop runs at a time: a caller that finds the pool busy (another computation
// in another thread, or a loop inside a loop) runs its loop on its own thread, which gives the
// same result.  After fork() the child builds a pool of its own.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace F4 {

// Calls job(0) on the calling thread and job(thread) on each pool worker, thread in
// [1, threads), that wakes up while a call of the loop still runs; returns when every call
// has returned.  job(0) must therefore be able to do the whole work alone, which a job that
// takes its work from a shared counter does; the thread numbers of the calls at one time are
// distinct, for per-thread scratch.  The first exception a call throws is rethrown here once
// every call has returned.
void runOnThreads(int threads, const std::function<void(int thread)>& job);

// The same for a job that takes its work from a shared store: workLeft() says whether any is
// left to take, and workers are woken only while it is.
void runOnThreads(int threads, const std::function<void(int thread)>& job, const std::function<bool()>& workLeft);

// Runs BODY on the calling thread with the loops it starts on a second process-wide pool, so
// that a computation there has threads of its own while another one, in another thread, runs
// its loops on the first pool.  (A loop of one pool inside a loop of the other runs on its
// own thread, as a loop inside a loop does.)
void runWithSecondPool(const std::function<void()>& body);

// Runs body(thread, index) once for every index in [begin, end) on up to `threads` threads
// (thread in [0, min(threads, end - begin)), distinct at any one time), the indices handed out
// in increasing order in blocks of about 1/32 of a thread's share (a dynamic schedule).  An
// exception from body ends the loop (indices not yet handed out are skipped) and is rethrown
// here.
void parallelFor(int threads, std::size_t begin, std::size_t end,
                 const std::function<void(int thread, std::size_t index)>& body);

// body(thread, index) once for every index in [0, count) on up to `threads` threads, index i
// offered first to thread i % team (team = threadsFor(count, threads)).  A thread number is the
// same thread from loop to loop, so while every thread joins, each index is handled by one
// thread loop after loop (data it grows stays in that thread's memory arena); the indices of a
// thread that has not joined are taken by the others once their own are done.  An exception
// from body ends the loop (indices not yet taken are skipped) and is rethrown here.
void parallelForByThread(int threads, std::size_t count, const std::function<void(int thread, std::size_t index)>& body);

// The same for `tasks` tasks large enough to be handed out one at a time: body(thread, task)
// for every task in [0, tasks), thread in [0, threadsFor(tasks, threads)).
void parallelTasks(int threads, std::int64_t tasks, const std::function<void(int thread, std::int64_t task)>& body);

// The threads a loop of `tasks` tasks runs on with `threads` asked for: the smaller, at least 1.
inline int threadsFor(std::int64_t tasks, int threads) {
    const std::int64_t n = tasks < threads ? tasks : threads;
    return n > 1 ? int(n) : 1;
}

// The threads worth waking for `work` units when each thread is worth `perThread` of them: one
// per perThread, at least 1, at most `most`; perThread 0: `most`.
inline int threadsPer(std::size_t work, std::size_t perThread, int most) {
    if (perThread == 0) return most;
    return int(std::max<std::size_t>(1, std::min<std::size_t>(std::size_t(std::max(most, 1)), work / perThread)));
}

// std::sort(v, less) on up to `threads` threads once v has at least 2 * smallest elements: parts
// of at least `smallest` sorted side by side, then merged pairwise in rounds.  For a strict
// order on distinct elements the result is that of std::sort.
template <typename T, class Less>
void sortOnThreads(int threads, std::vector<T>& v, Less less, std::size_t smallest = std::size_t(1) << 14) {
    if (smallest == 0) smallest = 1;
    if (threads <= 1 || v.size() < 2 * smallest) {
        std::sort(v.begin(), v.end(), less);
        return;
    }
    std::size_t parts = 1;
    while (parts < std::size_t(threads) && v.size() / (2 * parts) >= smallest) parts *= 2;
    std::vector<std::size_t> bound(parts + 1);
    for (std::size_t p = 0; p <= parts; ++p) bound[p] = v.size() * p / parts;
    const auto at = [&v](std::size_t k) { return v.begin() + std::ptrdiff_t(k); };
    parallelFor(threads, 0, parts, [&](int, std::size_t p) { std::sort(at(bound[p]), at(bound[p + 1]), less); });
    for (std::size_t width = 1; width < parts; width *= 2)
        parallelFor(threads, 0, parts / (2 * width), [&](int, std::size_t q) {
            std::inplace_merge(at(bound[2 * q * width]), at(bound[(2 * q + 1) * width]),
                               at(bound[(2 * q + 2) * width]), less);
        });
}

// Something each thread of a loop writes, on cache lines of its own: threads that write
// neighbouring objects (the ends of two vectors, two small buffers) slow each other down.
template <class T>
struct alignas(64) PerThread {
    T value;
};

}  // namespace F4

#endif
