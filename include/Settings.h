#ifndef VELMORA_SETTINGS_H
#define VELMORA_SETTINGS_H

namespace F4 {

// Process-wide settings, written by the entry functions before a computation starts and
// read by the parallel code without locking (one computation runs at a time).
//
// NB_THREAD: threads for the parallel regions (1 at load).  It is stored as requested;
//   code that opens a region uses at least one thread.
// VERBOSE: 0 at load; > 0 progress reports, > 1 timings and memory reports, > 2
//   product-table details, > 3 debug dumps.
extern int NB_THREAD;
extern int VERBOSE;

}  // namespace F4

#endif
