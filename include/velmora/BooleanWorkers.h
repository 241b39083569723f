#ifndef VELMORA_BOOLEAN_WORKERS_H
#define VELMORA_BOOLEAN_WORKERS_H

// The threads of the Boolean engine.  A parallel loop is a number of tasks that the calling
// thread and the helpers take one at a time from a shared counter; the loop is over when every
// task is done, whether or not every helper has woken up by then.  Helpers that find no task
// left sleep on a condition variable instead of spinning.  On a machine where other work holds
// some processors, a thread that is not scheduled therefore delays a loop only by the task it
// holds, and waiting threads take no processor time from the threads that work (an OpenMP
// region ends at a barrier that waits for every thread of its team, and with the default wait
// policy its threads spin between regions).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace F4 {

class BooleanWorkers {
public:
    // At most `threads` threads in any loop, the calling thread included; the helpers start
    // with the first loop that needs them.
    explicit BooleanWorkers(int threads) : _threads(threads > 1 ? threads : 1) {}
    ~BooleanWorkers();
    BooleanWorkers(const BooleanWorkers&) = delete;
    BooleanWorkers& operator=(const BooleanWorkers&) = delete;

    int threads() const { return _threads; }

    // Calls body(task, worker) for every task in [0, tasks), on at most min(team, threads())
    // threads; worker is in [0, that number) and no two threads run with the same worker at
    // once, so that it can index per-thread scratch.  The first exception a task throws is
    // thrown here once every task has finished or been skipped.  Not reentrant: a body must not
    // run a loop of the same workers.
    void run(std::int64_t tasks, int team, const std::function<void(std::int64_t task, int worker)>& body);

    // The number of threads run() uses for `tasks` tasks with `team` wanted.
    int teamFor(std::int64_t tasks, int team) const {
        std::int64_t n = team < _threads ? team : _threads;
        if (tasks < n) n = tasks;
        return n > 1 ? int(n) : 1;
    }

private:
    void helper(int worker);
    // Takes and runs tasks of the current loop until none is left.
    void work(int worker);

    int _threads;
    std::vector<std::thread> _helpers;
    std::mutex _mutex;
    std::condition_variable _wake, _done;
    // The current loop, written under _mutex while no helper works on it.
    const std::function<void(std::int64_t, int)>* _body = nullptr;
    std::int64_t _tasks = 0;
    int _team = 0;
    std::uint64_t _generation = 0;  // counts loops
    bool _stop = false;
    int _busy = 0;  // helpers inside the current loop
    std::exception_ptr _error;
    // The next task of the current loop, and whether a task failed (the others are skipped),
    // each on a cache line of its own.
    alignas(64) std::atomic<std::int64_t> _next{0};
    alignas(64) std::atomic<bool> _failed{false};
};

// Whether loops too small to gain from threads (and steps below the engine's one-thread size)
// run on the calling thread alone: true by default.  The tests switch it off, so that small
// inputs take every parallel path.
bool booleanSmallLoopsSerial();
void setBooleanSmallLoopsSerial(bool serial);

// The threads for a loop of `work` units of which `worthwhile` pay for waking the helpers:
// `threads`, or 1 for a smaller loop.
inline int booleanTeamForWork(std::int64_t work, std::int64_t worthwhile, int threads) {
    return work >= worthwhile || !booleanSmallLoopsSerial() ? threads : 1;
}

}  // namespace F4

#endif
