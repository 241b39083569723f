#ifndef VELMORA_RATIONAL_F4_H
#define VELMORA_RATIONAL_F4_H

// Reduced Groebner bases over the rationals by F4 modulo many word-size primes: the
// generators are made integral, their reduced basis is computed modulo a sequence of primes
// by the sparse prime-field engine, the images are combined by Chinese remaindering and every
// coefficient is reconstructed as a fraction.  With n threads, n primes are computed at once,
// each in its own engine context on one thread.
//
// Primes: a prime that divides a leading coefficient or a denominator of a generator is
// never used.  Images are grouped by their sets of leading monomials; the largest group is
// the one combined (on a tie the group that came first), so that an unlucky prime, whose
// image has other leading monomials, is outvoted and discarded.  A coefficient counts when
// its reconstruction agrees with the image of one more prime; an image that contradicts
// values confirmed so far is held back, and rejected when the next prime agrees with them
// again (a prime dividing a denominator of the answer, whose image has the right leading
// monomials but other coefficients); when such an image came early, it shows as the one
// image without which a coefficient that fails reconstructs, and it is dropped.  The basis
// found is then checked modulo a fresh pseudo-random prime: its image must be the reduced
// basis computed there, or the computation goes on.
//
// Traces: the first prime is computed and its computation recorded; the images modulo the
// next primes replay that record (<velmora/F4Trace.h>), n at once with n threads, and a
// replay that meets another leading monomial computes its prime in full.  The check is
// always a full computation; the prime of the first one is drawn right after the first prime,
// and from 4 threads on its image is computed beside the first prime (3/8 of the threads for
// it, the rest for the first prime and the replays).  A trace whose image loses the vote is
// dropped and the next prime records a new one; when the check shows other leading
// monomials than the images had, the trace may be the culprit (its prime unlucky in a way
// its replays repeat): every replayed image is discarded with it.  On request, it is also checked exactly
// over Q: every generator and every S-polynomial reduces to zero (Buchberger's criteria
// spare some).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RationalPolynomial.h"

namespace F4 {

// The reduced basis modulo a prime: each polynomial as (monomial number, residue in [0, p))
// from the leading term (residue 1) down; polynomials by leading monomial, largest first.
struct ModularBasis {
    std::uint32_t _prime = 0;
    std::vector<std::vector<std::pair<int, std::uint32_t>>> _polynomials;
    int _trace = -1;  // the number of the trace whose replay gave it; -1: a full computation
};

struct RationalF4Options {
    // 1: a report of the primes, their times and the coefficient size on standard output;
    // the engine's own reports for every prime from level 2 (at level - 1; those of primes
    // computed at once interleave).
    int _verbose = 0;
    // Check the result exactly over Q as well.
    bool _exactCheck = false;
    // Range of the primes: 32 for [2^31, 2^32), 31 for [2^30, 2^31), 16 for [2^15, 2^16).
    int _primeBits = 32;
    // Tried first, in this order, before the pseudo-random primes of the range (tests); the
    // check always takes a pseudo-random prime.
    std::vector<std::uint32_t> _firstPrimes;
    // Called with every image computed; may change it (tests).
    std::function<void(ModularBasis&)> _afterImage;
    // Called with every basis found before it is checked; may change it (tests).
    std::function<void(std::vector<RationalPolynomial>&)> _beforeCheck;
    // The computation gives up (std::runtime_error) after this many primes.
    int _maxPrimes = 4000;
    // The images are combined lazily (a sample of the coefficients first) when the first
    // image has at least this many terms; smaller bases combine every image as it comes (0:
    // always lazily, for tests).
    std::size_t _lazyFrom = 4096;
    // About how many coefficients the sample that decides when to combine holds.
    std::size_t _sampleSize = 2048;
    // Replay the trace of the first prime for the others (false: every prime in full, in
    // batches of n primes with n threads).
    bool _replay = true;
};

struct RationalF4Report {
    std::vector<std::uint32_t> _usedPrimes;      // combined into the result, check prime last
    std::vector<std::uint32_t> _rejectedPrimes;  // images discarded
    std::vector<std::uint32_t> _skippedPrimes;   // dividing a leading coefficient or denominator
    std::vector<std::uint32_t> _spareImages;     // computed in the last batch, not needed
    int _failedChecks = 0;                       // bases refused by the check modulo a fresh prime
    bool _exactChecked = false;
    double _firstPrimeSeconds = 0;
    double _laterPrimeSeconds = 0;  // mean over the primes after the first
    int _traces = 0;                // traces recorded
    int _replayedPrimes = 0;        // images that a replay gave
    int _fallbacks = 0;             // replays that met a mismatch, their primes computed in full
    double _replaySeconds = 0;      // mean time of a replayed image
    std::size_t _traceBytes = 0;    // memory of the largest trace
    std::size_t _largestCoefficientBits = 0;
};

// The reduced Groebner basis over Q of the generators (monic, by leading monomial, smallest
// first), with NB_THREAD threads.  The monomial context must hold nbVariable variables and
// nobody else may use it meanwhile (it numbers the monomials of every image).
std::vector<RationalPolynomial> rationalGroebnerBasis(const std::vector<RationalPolynomial>& generators,
                                                      int nbVariable, const RationalF4Options& options,
                                                      RationalF4Report* report = nullptr);

// The reduced basis modulo p (prime, at most 4294967291) of the generators, which must be
// integral and must not have leading coefficients divisible by p, through the sparse engine
// with NB_THREAD threads; the monomial context must hold nbVariable variables.
ModularBasis modularImage(const std::vector<RationalPolynomial>& integralGenerators, int nbVariable,
                          std::uint32_t p);

// A computation modulo one prime recorded for replays (opaque).
struct ModularTrace;

// The image modulo p as modularImage gives it, its computation recorded; null when it could
// not be recorded.
std::shared_ptr<const ModularTrace> recordedImage(const std::vector<RationalPolynomial>& integralGenerators,
                                                  int nbVariable, std::uint32_t p, ModularBasis& image);

// The image modulo p by a replay of TRACE, which was recorded for the same generators; false
// when the replay met a mismatch (IMAGE is then left as it was).
bool replayedImage(const ModularTrace& trace, const std::vector<RationalPolynomial>& integralGenerators,
                   int nbVariable, std::uint32_t p, ModularBasis& image);

// The report printed at verbose level 1.
std::string describeReport(const RationalF4Report& report);

}  // namespace F4

#endif
