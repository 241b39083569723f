#ifndef VELMORA_STEP_OBSERVER_H
#define VELMORA_STEP_OBSERVER_H

#include <cstdint>

namespace F4 {

// What the engine tells an observer after each matrix step of F4 (and once more after the
// final inter-reduction, with `final` set).  Observing changes nothing in the results or the
// reports of the library; no observer is installed by default.
struct StepInfo {
    int step = 0;              // step number, from 1; for the final reduction, the last step + 1
    int degree = 0;            // lcm degree of the pairs of the step (0 for the final reduction)
    int height = 0;            // matrix rows
    int width = 0;             // matrix columns
    int rank = 0;              // rank found by the reduction
    int basisLength = 0;       // basis elements after the step
    std::int64_t pairsLeft = 0;  // pairs still queued after the step
    double elapsedSeconds = 0;   // wall time since the computation started
    bool final = false;          // true for the final inter-reduction
};

using StepCallback = void (*)(const StepInfo& info, void* userData);

// Installs the observer (nullptr removes it).  The callback runs on the thread that
// called the entry function, between steps; it must not call an entry function itself.
// Over Q with several threads the primes computed at once report from the library's worker
// threads, each prime its own steps from 1: one call at a time, never two at once.
void setStepCallback(StepCallback callback, void* userData);

// The observer currently installed, or nullptr.
StepCallback getStepCallback();
void* getStepCallbackData();

}  // namespace F4

#endif
