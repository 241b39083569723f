// The helper threads of the Boolean engine and its parallel loops.

#include <velmora/BooleanWorkers.h>

namespace F4 {

namespace {
bool smallLoopsSerial = true;
}  // namespace

bool booleanSmallLoopsSerial() { return smallLoopsSerial; }
void setBooleanSmallLoopsSerial(bool serial) { smallLoopsSerial = serial; }

BooleanWorkers::~BooleanWorkers() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stop = true;
    }
    _wake.notify_all();
    for (std::thread& t : _helpers) t.join();
}

void BooleanWorkers::work(int worker) {
    while (!_failed.load(std::memory_order_relaxed)) {
        const std::int64_t task = _next.fetch_add(1, std::memory_order_relaxed);
        if (task >= _tasks) return;
        try {
            (*_body)(task, worker);
        } catch (...) {
            std::lock_guard<std::mutex> lock(_mutex);
            if (!_error) _error = std::current_exception();
            _failed.store(true, std::memory_order_relaxed);
        }
    }
}

void BooleanWorkers::helper(int worker) {
    std::uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(_mutex);
    for (;;) {
        // A loop is open while _body is set; each helper joins it at most once, and only while
        // the caller has not closed it.
        _wake.wait(lock, [&] { return _stop || (_body && _generation != seen && worker < _team); });
        if (_stop) return;
        seen = _generation;
        ++_busy;
        lock.unlock();
        work(worker);
        lock.lock();
        if (--_busy == 0) _done.notify_one();
    }
}

void BooleanWorkers::run(std::int64_t tasks, int team, const std::function<void(std::int64_t, int)>& body) {
    if (tasks <= 0) return;
    team = teamFor(tasks, team);
    if (team == 1) {
        for (std::int64_t t = 0; t < tasks; ++t) body(t, 0);
        return;
    }
    while (int(_helpers.size()) < team - 1) {
        const int worker = int(_helpers.size()) + 1;
        _helpers.emplace_back([this, worker] { helper(worker); });
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _body = &body;
        _tasks = tasks;
        _team = team;
        _next.store(0, std::memory_order_relaxed);
        _failed.store(false, std::memory_order_relaxed);
        _error = nullptr;
        ++_generation;
    }
    _wake.notify_all();
    work(0);
    std::exception_ptr error;
    {
        // Every task is taken; the loop closes once the helpers in it have finished theirs.
        std::unique_lock<std::mutex> lock(_mutex);
        _done.wait(lock, [&] { return _busy == 0; });
        _body = nullptr;
        error = _error;
        _error = nullptr;
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace F4
