#ifndef VELMORA_STAT_H
#define VELMORA_STAT_H

#include <cstdint>

namespace F4 {

// Counters of one F4 run.  The three times are processor time in ticks of clock()
// (microseconds), recorded only when VERBOSE > 1.
struct Stat {
    int _pairsQueueLength = 0;
    int _nbSelectedPairs = 0;
    int _nbPurged = 0;
    int _nbNewGen = 0;
    std::int64_t _timePurgePairs = 0;
    std::int64_t _timeUpdatePairs = 0;
    std::int64_t _timeUpdateBasis = 0;
};

}  // namespace F4

#endif
