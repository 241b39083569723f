#ifndef VELMORA_SETTINGS_H
#define VELMORA_SETTINGS_H

namespace F4 {

// Process-wide settings, written by every entry function before it computes.
// NB_THREAD: threads of the parallel regions (load-time value 1; a value below 1 is
// stored as requested, but regions still open with one thread).
// VERBOSE: report level (load-time value 0).
extern int NB_THREAD;
extern int VERBOSE;

}  // namespace F4

#endif
