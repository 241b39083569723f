#ifndef VELMORA_STEP_REPORT_H
#define VELMORA_STEP_REPORT_H

// The engines' side of the step observer: the callback and its data as installed together.

#include <velmora/StepObserver.h>

namespace F4 {

struct InstalledObserver {
    StepCallback callback = nullptr;
    void* data = nullptr;
};

InstalledObserver currentStepObserver();

}  // namespace F4

#endif
