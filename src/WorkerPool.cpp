// Worker threads that sleep between loops (see WorkerPool.h).

#include "WorkerPool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace F4 {
namespace {

// Never destroyed: its workers sleep until the process ends (joining them at exit would race
// with other static destructors, and after fork() they do not exist).
class WorkerPool {
public:
    // Grows the pool to `count` workers; call with _busy held, before the next loop is
    // published.  A new worker starts from the current generation: it takes part from the
    // next loop on, however late it first runs.
    void reserve(int count) {
        std::uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            generation = _generation;
        }
        while (int(_workers.size()) < count) {
            const int index = int(_workers.size()) + 1;
            _workers.emplace_back([this, index, generation] { work(index, generation); });
        }
    }

    int run(int threads, const std::function<void(int)>& job) {
        std::unique_lock<std::mutex> busy(_busy, std::try_to_lock);
        if (!busy.owns_lock() || threads <= 1) {
            job(0);
            return 1;
        }
        try {
            reserve(threads - 1);
        } catch (...) {
            // No thread to be had (resource limits): the calling thread does the work.
            threads = int(_workers.size()) + 1;
            if (threads <= 1) {
                job(0);
                return 1;
            }
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _job = &job;
            _requested = threads;
            _running.store(threads - 1, std::memory_order_relaxed);
            ++_generation;
        }
        _wake.notify_all();
        job(0);
        // The workers finish within one item of the caller: spin a little before sleeping.
        for (int spin = 0; spin < 2000 && _running.load(std::memory_order_acquire) > 0; ++spin)
            std::this_thread::yield();
        std::unique_lock<std::mutex> lock(_mutex);
        _done.wait(lock, [this] { return _running.load(std::memory_order_acquire) == 0; });
        _job = nullptr;
        return threads;
    }

private:
    void work(int index, std::uint64_t seen) {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [&] { return _generation != seen && index < _requested; });
            seen = _generation;
            const std::function<void(int)>* job = _job;
            lock.unlock();
            (*job)(index);
            lock.lock();
            if (_running.fetch_sub(1, std::memory_order_acq_rel) == 1) _done.notify_one();
        }
    }

    std::mutex _busy;   // held by the caller of the loop that runs
    std::mutex _mutex;  // guards the fields below
    std::condition_variable _wake, _done;
    std::vector<std::thread> _workers;  // worker i runs as thread i + 1
    const std::function<void(int)>* _job = nullptr;
    int _requested = 0;
    std::uint64_t _generation = 0;
    std::atomic<int> _running{0};
};

WorkerPool& pool() {
    // A forked child has none of its parent's threads: it makes a pool of its own and leaves
    // the parent's (whose workers do not exist there) untouched.
    static std::mutex guard;
    static WorkerPool* current = nullptr;
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(guard);
    const pid_t self = getpid();
    if (current == nullptr || owner != self) {
        current = new WorkerPool;  // a parent's pool is left as it is: its workers are not here
        owner = self;
    }
    return *current;
}

}  // namespace

int runOnThreads(int threads, const std::function<void(int)>& job) {
    if (threads <= 1) {
        job(0);
        return 1;
    }
    return pool().run(threads, job);
}

void parallelFor(int threads, std::size_t begin, std::size_t end,
                 const std::function<void(int, std::size_t)>& body) {
    if (begin >= end) return;
    if (threads <= 1 || end - begin == 1) {
        for (std::size_t i = begin; i < end; ++i) body(0, i);
        return;
    }
    // Indices go out in blocks, about 32 per thread: small items (a row of ten terms) would
    // otherwise spend their time passing the counter's cache line between the threads.
    const std::size_t block = std::max<std::size_t>(1, (end - begin) / (std::size_t(threads) * 32));
    std::atomic<std::size_t> next{begin};
    std::exception_ptr failure;
    std::mutex failureMutex;
    runOnThreads(int(std::min<std::size_t>(std::size_t(threads), end - begin)), [&](int thread) {
        try {
            for (std::size_t from; (from = next.fetch_add(block, std::memory_order_relaxed)) < end;)
                for (std::size_t i = from; i < std::min(from + block, end); ++i) body(thread, i);
        } catch (...) {
            next.store(end, std::memory_order_relaxed);  // no more indices for anyone
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    });
    if (failure) std::rethrow_exception(failure);
}

}  // namespace F4
