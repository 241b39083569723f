#ifndef VELMORA_WORKER_POOL_H
#define VELMORA_WORKER_POOL_H

// The threads of the sparse engine's parallel loops.  A loop of the engine runs for a few
// milliseconds to a few seconds, and serial work of similar length comes between two loops.
// OpenMP's idle threads spin for a while after every parallel region (with the default wait
// policy, milliseconds per thread), which between short loops costs more processor time than
// the loops save and, on a busy machine, takes processors from the threads that work.  The
// workers here sleep on a condition variable as soon as a loop has no work left for them, so
// a thread costs processor time only while it works.
//
// The pool is process-wide and created on first use; it grows to the largest thread count
// asked for.  One loop runs at a time: a caller that finds the pool busy (another computation
// in another thread, or a loop inside a loop) runs its loop on its own thread, which gives the
// same result.  After fork() the child builds a pool of its own.

#include <cstddef>
#include <functional>

namespace F4 {

// Calls job(thread) once for every thread in [0, threads): thread 0 on the calling thread,
// the others on pool workers, and returns when every call has returned.  Returns the number
// of threads that took part (1 when the pool was busy: then only job(0) ran, and it must do
// the whole work, which a loop that shares its work through a counter does).  job must not
// throw.
int runOnThreads(int threads, const std::function<void(int)>& job);

// Runs body(thread, index) for every index in [begin, end) on up to `threads` threads, the
// indices handed out in increasing order, in blocks of about 1/32 of a thread's share (a
// dynamic schedule).  An exception
// from body ends the loop (indices not yet handed out are skipped) and is rethrown here.
void parallelFor(int threads, std::size_t begin, std::size_t end,
                 const std::function<void(int, std::size_t)>& body);

// Something each thread of a loop writes, on cache lines of its own: threads that write
// neighbouring objects (the ends of two vectors, two small buffers) slow each other down.
template <class T>
struct alignas(64) PerThread {
    T value;
};

}  // namespace F4

#endif
