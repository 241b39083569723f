#include <velmora/StepObserver.h>

namespace F4 {

namespace {
StepCallback stepCallback = nullptr;
void* stepCallbackData = nullptr;
}  // namespace

void setStepCallback(StepCallback callback, void* userData) {
    stepCallback = callback;
    stepCallbackData = userData;
}

StepCallback getStepCallback() { return stepCallback; }
void* getStepCallbackData() { return stepCallbackData; }

}  // namespace F4
