#include <velmora/StepObserver.h>

#include <mutex>

#include "StepReport.h"

namespace F4 {

namespace {
// The callback and its data change together: an engine that reports while another thread
// installs an observer (over Q, the primes computed at once) must never call one with the
// other's data.
std::mutex observerLock;
StepCallback stepCallback = nullptr;
void* stepCallbackData = nullptr;
}  // namespace

void setStepCallback(StepCallback callback, void* userData) {
    std::lock_guard<std::mutex> guard(observerLock);
    stepCallback = callback;
    stepCallbackData = userData;
}

StepCallback getStepCallback() {
    std::lock_guard<std::mutex> guard(observerLock);
    return stepCallback;
}

void* getStepCallbackData() {
    std::lock_guard<std::mutex> guard(observerLock);
    return stepCallbackData;
}

InstalledObserver currentStepObserver() {
    std::lock_guard<std::mutex> guard(observerLock);
    return InstalledObserver{stepCallback, stepCallbackData};
}

}  // namespace F4
