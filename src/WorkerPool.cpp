// Worker threads that sleep between loops (see WorkerPool.h).

#include "WorkerPool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace F4 {
namespace {

class WorkerPool;

// The pool of the loops the calling thread starts: a worker's own (so that a loop inside one
// of its loops finds it busy), the second pool inside runWithSecondPool, otherwise (null)
// the first.
thread_local WorkerPool* currentPool = nullptr;

// Never destroyed: its workers sleep until the process ends (joining them at exit would race
// with other static destructors, and after fork() they do not exist).
class WorkerPool {
public:
    void run(int threads, const std::function<void(int)>& job, const std::function<bool()>* workLeft) {
        bool idle = false;
        if (threads <= 1 || !_inUse.compare_exchange_strong(idle, true, std::memory_order_acquire)) {
            job(0);
            return;
        }
        struct Release {
            std::atomic<bool>& inUse;
            ~Release() { inUse.store(false, std::memory_order_release); }
        } release{_inUse};
        try {
            reserve(threads - 1);
        } catch (...) {
            // No thread to be had (resource limits): the workers there are do the work.
            threads = int(_workers.size()) + 1;
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _job = &job;
            _workLeft = workLeft;
            _requested = threads;
            _open = true;
            _error = nullptr;
            ++_generation;
        }
        // Only the workers the loop may take are woken, each on its own condition variable:
        // waking every worker of a larger pool costs each a context switch and a turn on the
        // mutex, for nothing.  They wake each other as a tree (thread t wakes FAN t + 1 to
        // FAN t + FAN), each only while the loop still has work to hand out: the calling thread
        // starts on its own share after FAN wake-ups instead of one per worker, and a loop that
        // is over within a few wake-ups (a wave of a step's symbolic work takes a millisecond
        // or two) wakes no more threads than could still find work in it.  (fourvar-4 at 15
        // threads: processor time 2.36 against 2.54 s woken all at once, 2.41 s with FAN 2.)
        wakeChildren(0, threads, workLeft);
        std::exception_ptr error;
        try {
            job(0);
        } catch (...) {
            error = std::current_exception();
        }
        // The workers in the loop finish within one item of the caller: spin a little (about
        // as long as a wake-up takes, some 50 microseconds) before sleeping.  A longer spin
        // burns the caller's processor for as long as the last item takes (2000 yields were
        // 2 ms here).  Workers that have not joined by the time it closes stay out of it.
        for (int spin = 0; spin < 50 && _busy.load(std::memory_order_acquire) > 0; ++spin)
            std::this_thread::yield();
        {
            std::unique_lock<std::mutex> lock(_mutex);
            _done.wait(lock, [this] { return _busy.load(std::memory_order_relaxed) == 0; });
            _open = false;
            _job = nullptr;
            if (!error) error = _error;
            _error = nullptr;
        }
        if (error) std::rethrow_exception(error);
    }

private:
    // Grows the pool to `count` workers, before the next loop is published.  A new worker
    // starts from the current generation: it may join any loop from the next one on, however
    // late it first runs.
    void reserve(int count) {
        std::uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            generation = _generation;
        }
        while (int(_workers.size()) < count) {
            const int index = int(_workers.size()) + 1;
            _workers.emplace_back();
            std::condition_variable* wake = &_workers.back().wake;  // stays where it is as the deque grows
            try {
                _workers.back().thread = std::thread([this, index, generation, wake] { work(index, generation, *wake); });
            } catch (...) {
                _workers.pop_back();
                throw;
            }
        }
    }

    void work(int index, std::uint64_t seen, std::condition_variable& wake) {
        currentPool = this;
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            // Each worker joins a loop at most once, and only while its caller has not closed it.
            wake.wait(lock, [&] { return _open && _generation != seen && index < _requested; });
            seen = _generation;
            const std::function<void(int)>* job = _job;
            const std::function<bool()>* workLeft = _workLeft;
            const int requested = _requested;
            _busy.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            wakeChildren(index, requested, workLeft);
            std::exception_ptr error;
            try {
                (*job)(index);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            if (error && !_error) _error = error;
            if (_busy.fetch_sub(1, std::memory_order_acq_rel) == 1) _done.notify_one();
        }
    }

    static constexpr int FAN = 4;

    // Wakes the workers below thread `parent` in the tree of a loop of `threads` threads, unless
    // workLeft says that nothing is left to take.  The pool does not grow while a loop runs, and
    // a worker woken after its loop has closed finds it closed and sleeps again.
    void wakeChildren(int parent, int threads, const std::function<bool()>* workLeft) {
        for (int child = FAN * parent + 1; child <= FAN * parent + FAN && child < threads; ++child)
            if (workLeft == nullptr || (*workLeft)()) _workers[std::size_t(child - 1)].wake.notify_one();
    }

    std::atomic<bool> _inUse{false};  // set by the caller of the loop that runs
    std::mutex _mutex;                // guards the fields below (_busy changes under it)
    struct Worker {
        std::thread thread;
        std::condition_variable wake;  // notified when a loop takes this worker
    };
    std::condition_variable _done;
    std::deque<Worker> _workers;  // worker i runs as thread i + 1; a deque: a worker never moves
    const std::function<void(int)>* _job = nullptr;
    const std::function<bool()>* _workLeft = nullptr;  // null: the loop's threads are all worth waking
    int _requested = 0;
    bool _open = false;
    std::uint64_t _generation = 0;  // counts loops
    std::exception_ptr _error;      // the first a worker's call threw in the current loop
    std::atomic<int> _busy{0};      // workers inside the current loop
};

// A process-wide pool, made on first use.  A forked child has none of its parent's threads:
// it makes a pool of its own and leaves the parent's (whose workers do not exist there)
// untouched.
template <int WHICH>
WorkerPool& processPool() {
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

WorkerPool& pool() { return currentPool != nullptr ? *currentPool : processPool<0>(); }

// Hands out [begin, end) in blocks of `block` indices from a shared counter on up to
// `threads` threads; the first exception stops the handing out.
template <class Index, class Body>
void shareIndices(int threads, Index begin, Index end, Index block, const Body& body) {
    // The counter has a cache line of its own, and each thread reads the bounds into its own
    // registers: beside the counter they would share its line, which every claim by another
    // thread takes away, and the loop would wait for it at every index.
    struct alignas(64) Counter {
        std::atomic<Index> value;
    } next{{begin}};
    const std::function<bool()> workLeft = [&next, end] { return next.value.load(std::memory_order_relaxed) < end; };
    runOnThreads(threadsFor(std::int64_t(end - begin), threads), [&next, end, block, &body](int thread) {
        try {
            for (Index from; (from = next.value.fetch_add(block, std::memory_order_relaxed)) < end;) {
                const Index last = std::min(from + block, end);
                for (Index i = from; i < last; ++i) body(thread, i);
            }
        } catch (...) {
            next.value.store(end, std::memory_order_relaxed);  // no more indices for anyone
            throw;
        }
    }, workLeft);
}

}  // namespace

void runWithSecondPool(const std::function<void()>& body) {
    WorkerPool* const saved = currentPool;
    currentPool = &processPool<1>();
    struct Restore {
        WorkerPool* saved;
        ~Restore() { currentPool = saved; }
    } restore{saved};
    body();
}

void runOnThreads(int threads, const std::function<void(int)>& job) {
    if (threads <= 1) {
        job(0);
        return;
    }
    pool().run(threads, job, nullptr);
}

void runOnThreads(int threads, const std::function<void(int)>& job, const std::function<bool()>& workLeft) {
    if (threads <= 1) {
        job(0);
        return;
    }
    pool().run(threads, job, &workLeft);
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
    shareIndices(threads, begin, end, block, body);
}

void parallelForByThread(int threads, std::size_t count, const std::function<void(int, std::size_t)>& body) {
    const int team = threadsFor(std::int64_t(count), threads);
    if (team == 1) {
        for (std::size_t i = 0; i < count; ++i) body(0, i);
        return;
    }
    std::unique_ptr<std::atomic<bool>[]> taken(new std::atomic<bool>[count]);
    for (std::size_t i = 0; i < count; ++i) taken[i].store(false, std::memory_order_relaxed);
    std::atomic<bool> failed{false};
    std::atomic<std::size_t> takenCount{0};
    const auto take = [&](std::size_t i) {
        if (failed.load(std::memory_order_relaxed) || taken[i].load(std::memory_order_relaxed) ||
            taken[i].exchange(true, std::memory_order_relaxed))
            return false;
        takenCount.fetch_add(1, std::memory_order_relaxed);
        return true;
    };
    const std::function<bool()> workLeft = [&] {
        return !failed.load(std::memory_order_relaxed) && takenCount.load(std::memory_order_relaxed) < count;
    };
    runOnThreads(team, [&](int thread) {
        try {
            for (std::size_t i = std::size_t(thread); i < count; i += std::size_t(team))
                if (take(i)) body(thread, i);
            for (std::size_t i = 0; i < count; ++i)
                if (take(i)) body(thread, i);
        } catch (...) {
            failed.store(true, std::memory_order_relaxed);  // no more indices for anyone
            throw;
        }
    }, workLeft);
}

void parallelTasks(int threads, std::int64_t tasks, const std::function<void(int, std::int64_t)>& body) {
    if (tasks <= 0) return;
    if (threadsFor(tasks, threads) == 1) {
        for (std::int64_t t = 0; t < tasks; ++t) body(0, t);
        return;
    }
    shareIndices(threads, std::int64_t(0), tasks, std::int64_t(1), body);
}

}  // namespace F4
