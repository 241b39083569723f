#include <velmora/RationalF4.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <velmora/ChineseRemainder.h>
#include <velmora/ElementPrime.h>
#include <velmora/F4Context.h>
#include <velmora/F4Trace.h>
#include <velmora/Monomial.h>
#include <velmora/RationalReconstruction.h>
#include <velmora/Settings.h>
#include <velmora/StepObserver.h>

#include "StepReport.h"
#include "WorkerPool.h"

namespace F4 {

namespace {

using ImagePolynomial = std::vector<std::pair<int, std::uint32_t>>;

// The generators made integral, their terms by monomial number, largest first.
struct IntegerSystem {
    std::vector<std::vector<std::pair<int, mpz_class>>> _generators;
    std::vector<mpz_class> _denominators;  // the factor each generator was multiplied by
    std::vector<std::vector<std::uint8_t>> _exponents;  // of each generator's terms, back to back
};

int numberOf(const RationalMonomial& m) { return Monomial::varlistToInt(m._exponents.data()); }

RationalMonomial monomialOf(int number, int nbVariable) {
    Monomial m;
    m.allocate();
    m.intToMonomial(number);
    RationalMonomial r;
    r._exponents.assign(m._varlist, m._varlist + nbVariable);
    r._degree = m._degree;
    m.erase();
    return r;
}

IntegerSystem integralSystem(const std::vector<RationalPolynomial>& generators, int nbVariable) {
    IntegerSystem system;
    for (const RationalPolynomial& f : generators) {
        if (f.isZero()) continue;
        mpz_class d = 1;
        for (const RationalTerm& t : f._terms) mpz_lcm(d.get_mpz_t(), d.get_mpz_t(), t._coefficient.get_den_mpz_t());
        std::vector<std::pair<int, mpz_class>> g;
        g.reserve(f._terms.size());
        for (const RationalTerm& t : f._terms)
            g.emplace_back(numberOf(t._monomial), t._coefficient.get_num() * (d / t._coefficient.get_den()));
        std::sort(g.begin(), g.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<std::uint8_t> exponents;
        exponents.reserve(g.size() * std::size_t(nbVariable));
        for (const auto& term : g) {
            const RationalMonomial m = monomialOf(term.first, nbVariable);
            exponents.insert(exponents.end(), m._exponents.begin(), m._exponents.end());
        }
        system._generators.push_back(std::move(g));
        system._denominators.push_back(d);
        system._exponents.push_back(std::move(exponents));
    }
    return system;
}

}  // namespace

struct ModularTrace;

namespace {

// An image as the engine gives it, before its monomials get their numbers (which only the
// calling thread may hand out): per polynomial, the exponents of its terms back to back (or,
// for a replay, their ids of the trace's table) and their residues.
struct RawImage {
    std::uint32_t _prime = 0;
    std::vector<std::vector<std::uint8_t>> _exponents;
    std::vector<std::vector<MonomialTable::Id>> _ids;
    const ModularTrace* _replayed = nullptr;  // the trace of the ids
    std::vector<std::vector<std::uint32_t>> _residues;
    double _seconds = 0;
    int _trace = -1;         // the trace replayed for it, -1: computed in full
    bool _fellBack = false;  // a replay was tried and met a mismatch
    std::unique_ptr<ModularBasis> _numbered;  // the image numbered already (by its own thread)
};

}  // namespace

// A trace with the ids its computation gave the terms of the inputs (NO_TERM for a term that
// vanished modulo its prime).
struct ModularTrace {
    static constexpr MonomialTable::Id NO_TERM = ~MonomialTable::Id(0);
    explicit ModularTrace(int nbVariable) : _trace(nbVariable) {}
    F4Trace _trace;
    std::vector<std::vector<MonomialTable::Id>> _terms;
    std::vector<int> _signature;  // of its image
    int _number = 0;

    // The monomial number of an id, found once (only on the thread that numbers monomials,
    // unless every id asked for is one of the recorded basis's, numbered by numberBasis).
    int numberOf(MonomialTable::Id id) const {
        if (_numbers.size() < _trace.table.size()) _numbers.resize(_trace.table.size(), -1);
        int& n = _numbers[id];
        if (n < 0) n = Monomial::varlistToInt(_trace.table.exponents(id));
        return n;
    }

    // Numbers the monomials a replay's basis can have (those of the recorded inter-reduction's
    // columns, or of the element 1): the images of replays can then be numbered on any
    // thread.
    void numberBasis() {
        for (MonomialTable::Id id : _trace.final.otherMonomials) numberOf(id);
        if (_trace.unit != F4Trace::NO_UNIT)
            for (MonomialTable::Id id : _trace.polynomials[_trace.unit]) numberOf(id);
        _basisNumbered = true;
    }
    bool _basisNumbered = false;

private:
    mutable std::vector<int> _numbers;
};

namespace {

// The generators modulo p, monic, as engine inputs; their terms get ids of TABLE.  With
// TERMS, the id of every term is kept there.
std::vector<SparsePolynomial<std::uint32_t>> modularInputs(const IntegerSystem& system, int nbVariable,
                                                           std::uint32_t p, MonomialTable& table,
                                                           std::vector<std::vector<MonomialTable::Id>>* terms) {
    std::vector<SparsePolynomial<std::uint32_t>> inputs;
    inputs.reserve(system._generators.size());
    if (terms) terms->assign(system._generators.size(), {});
    for (std::size_t i = 0; i < system._generators.size(); ++i) {
        const auto& g = system._generators[i];
        // The leading coefficient is not divisible by p: primes that divide one are not used.
        const std::uint64_t inverse = inverseModulo(mpz_fdiv_ui(g.front().second.get_mpz_t(), p), p);
        SparsePolynomial<std::uint32_t> poly;
        for (std::size_t k = 0; k < g.size(); ++k) {
            const std::uint64_t r = mpz_fdiv_ui(g[k].second.get_mpz_t(), p);
            if (r == 0) {
                if (terms) (*terms)[i].push_back(ModularTrace::NO_TERM);
                continue;
            }
            poly.monomials.push_back(table.insert(&system._exponents[i][k * std::size_t(nbVariable)]));
            poly.coefficients.push_back(std::uint32_t(r * inverse % p));
            if (terms) (*terms)[i].push_back(poly.monomials.back());
        }
        inputs.push_back(std::move(poly));
    }
    return inputs;
}

void fillImage(RawImage& image, const MonomialTable& table, const std::vector<SparsePolynomial<std::uint32_t>>& basis,
               int nbVariable) {
    for (const SparsePolynomial<std::uint32_t>& g : basis) {
        std::vector<std::uint8_t> exponents;
        exponents.reserve(g.monomials.size() * std::size_t(nbVariable));
        for (MonomialTable::Id id : g.monomials) {
            const std::uint8_t* e = table.exponents(id);
            exponents.insert(exponents.end(), e, e + nbVariable);
        }
        image._exponents.push_back(std::move(exponents));
        image._residues.push_back(g.coefficients);
    }
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The reduced basis modulo p by the sparse engine, in a context of its own: safe to run in
// several threads at once.  With RECORD, the computation is recorded into it.
RawImage engineImage(const IntegerSystem& system, int nbVariable, std::uint32_t p, int threads, int verbose,
                     ModularTrace* record = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    F4Context<PrimeField> ctx(PrimeField{p}, nbVariable, threads, verbose);
    std::vector<SparsePolynomial<std::uint32_t>> inputs =
        modularInputs(system, nbVariable, p, ctx.table, record ? &record->_terms : nullptr);
    if (record) ctx.trace = &record->_trace;
    RawImage image;
    image._prime = p;
    fillImage(image, ctx.table, sparseGroebnerBasis(ctx, std::move(inputs)), nbVariable);
    if (record) record->_trace.table = std::move(ctx.table);
    image._seconds = secondsSince(start);
    return image;
}

// The image modulo p by a replay of the trace; when the replay meets a mismatch, in full
// (with FALL_BACK; otherwise the image is left empty).  Either way _fellBack tells.
RawImage replayImage(const IntegerSystem& system, int nbVariable, std::uint32_t p, int threads, int verbose,
                     const ModularTrace& trace, bool fallBack = true) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<SparsePolynomial<std::uint32_t>> inputs;
    bool ok = true;
    for (std::size_t i = 0; i < system._generators.size() && ok; ++i) {
        const auto& g = system._generators[i];
        const std::uint64_t inverse = inverseModulo(mpz_fdiv_ui(g.front().second.get_mpz_t(), p), p);
        SparsePolynomial<std::uint32_t> poly;
        for (std::size_t k = 0; k < g.size() && ok; ++k) {
            const std::uint64_t r = mpz_fdiv_ui(g[k].second.get_mpz_t(), p);
            if (r == 0) continue;
            // A term that vanished modulo the trace's prime: its rows were never recorded.
            ok = trace._terms[i][k] != ModularTrace::NO_TERM;
            poly.monomials.push_back(trace._terms[i][k]);
            poly.coefficients.push_back(std::uint32_t(r * inverse % p));
        }
        inputs.push_back(std::move(poly));
    }
    std::vector<SparsePolynomial<std::uint32_t>> basis;
    if (ok && replayTrace(trace._trace, std::move(inputs), PrimeField{p}, threads, basis)) {
        RawImage image;
        image._prime = p;
        image._trace = trace._number;
        image._replayed = &trace;
        for (SparsePolynomial<std::uint32_t>& g : basis) {
            image._ids.push_back(std::move(g.monomials));
            image._residues.push_back(std::move(g.coefficients));
        }
        image._seconds = secondsSince(start);
        return image;
    }
    RawImage image;
    if (fallBack) image = engineImage(system, nbVariable, p, threads, verbose);
    image._fellBack = true;
    image._seconds = secondsSince(start);
    return image;
}

// The image with monomial numbers, polynomials by leading monomial, largest first.
ModularBasis numbered(const RawImage& raw, int nbVariable) {
    ModularBasis image;
    image._prime = raw._prime;
    image._trace = raw._trace;
    for (std::size_t i = 0; i < raw._residues.size(); ++i) {
        ImagePolynomial poly;
        poly.reserve(raw._residues[i].size());
        for (std::size_t k = 0; k < raw._residues[i].size(); ++k)
            if (raw._residues[i][k] != 0)
                poly.emplace_back(raw._replayed ? raw._replayed->numberOf(raw._ids[i][k])
                                                : Monomial::varlistToInt(&raw._exponents[i][k * std::size_t(nbVariable)]),
                                  raw._residues[i][k]);
        std::sort(poly.begin(), poly.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (!poly.empty()) image._polynomials.push_back(std::move(poly));
    }
    std::sort(image._polynomials.begin(), image._polynomials.end(),
              [](const ImagePolynomial& a, const ImagePolynomial& b) { return a.front().first > b.front().first; });
    return image;
}

// Forwards the step reports of images computed at once to the caller's observer, one at a
// time.
struct SerialObserver {
    StepCallback callback;
    void* data;
    std::mutex lock;

    static void forward(const StepInfo& info, void* self) {
        SerialObserver& o = *static_cast<SerialObserver*>(self);
        std::lock_guard<std::mutex> guard(o.lock);
        o.callback(info, o.data);
    }
};

// The images modulo several primes at once, one thread each (with the threads left shared
// among them); the first exception reaches the caller.
std::vector<RawImage> engineImages(const IntegerSystem& system, int nbVariable, const std::vector<std::uint32_t>& primes,
                                   int threads, int verbose, const ModularTrace* trace) {
    std::vector<RawImage> images(primes.size());
    auto image = [&](std::uint32_t p, int each) {
        return trace ? replayImage(system, nbVariable, p, each, verbose, *trace)
                     : engineImage(system, nbVariable, p, each, verbose);
    };
    if (primes.size() == 1) {
        images[0] = image(primes[0], threads);
        return images;
    }
    const int each = std::max(1, threads / int(primes.size()));
    // An observer that already takes one report at a time (while a check runs beside, whose
    // engine reports meanwhile) stays as it is: swapped out and back, an engine that had just
    // read the swapped one could call it after it is gone.
    const InstalledObserver installed = currentStepObserver();
    const bool serial = installed.callback == &SerialObserver::forward;
    SerialObserver observer{installed.callback, installed.data, {}};
    struct Restore {
        SerialObserver& o;
        bool swapped;
        ~Restore() {
            if (swapped) setStepCallback(o.callback, o.data);
        }
    } restore{observer, observer.callback != nullptr && !serial};
    if (restore.swapped) setStepCallback(&SerialObserver::forward, &observer);
    // One prime a task on the worker pool; the engine's own loops inside find the pool busy
    // and run on their task's thread.
    parallelTasks(threads, std::int64_t(primes.size()), [&](int, std::int64_t k) {
        RawImage& raw = images[std::size_t(k)];
        raw = image(primes[std::size_t(k)], each);
        // A replay's monomials have their numbers already: the image is numbered here, in
        // parallel, and its raw form freed.
        if (raw._replayed && raw._replayed->_basisNumbered) {
            raw._numbered.reset(new ModularBasis(numbered(raw, nbVariable)));
            raw._ids.clear();
            raw._residues.clear();
        }
    });
    return images;
}

std::vector<int> signatureOf(const ModularBasis& image) {
    std::vector<int> s;
    s.reserve(image._polynomials.size());
    for (const ImagePolynomial& p : image._polynomials) s.push_back(p.front().first);
    return s;
}

// Pseudo-random primes of a range, each once, after the caller's own.  Random rather than
// the largest of the range: a system built to defeat the usual choices meets a prime it
// could not foresee.
class PrimeSequence {
public:
    PrimeSequence(int bits, std::vector<std::uint32_t> first) : _first(std::move(first)) {
        if (bits == 16) _low = 1u << 15, _high = 65521;
        else if (bits == 31) _low = 1u << 30, _high = 2147483647u;
        else _low = 1u << 31, _high = 4294967291u;
    }

    std::uint32_t next() {
        while (_position < _first.size()) {
            const std::uint32_t p = _first[_position++];
            if (_used.insert(p).second) return p;
        }
        return nextRandom();
    }

    // The next pseudo-random prime, even while the caller's own are not all taken.
    std::uint32_t nextRandom() {
        for (int attempt = 0; attempt < 1000000; ++attempt) {
            _state += 0x9E3779B97F4A7C15ULL;
            std::uint64_t z = _state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            z ^= z >> 31;
            const std::uint32_t p = std::uint32_t(_low + z % (std::uint64_t(_high) - _low + 1)) | 1u;
            if (p > _high || !isPrimeModulus(p)) continue;
            if (_used.insert(p).second) return p;
        }
        throw std::runtime_error("rational reconstruction: no unused prime left in the range");
    }

private:
public:
    // Whether p is one of the caller's own.
    bool given(std::uint32_t p) const { return std::find(_first.begin(), _first.end(), p) != _first.end(); }

private:
    std::vector<std::uint32_t> _first;
    std::size_t _position = 0;
    std::set<std::uint32_t> _used;
    std::uint32_t _low, _high;
    std::uint64_t _state = 0x5EED2026ULL;
};

struct Coefficient {
    mpz_class _residue;  // Chinese remainder of the images, in [0, modulus)
    mpq_class _value;
    bool _known = false;      // _value reconstructed from _residue
    bool _confirmed = false;  // and since agreed with the image of one more prime
};

struct AccumulatedPolynomial {
    std::vector<int> _monomials;  // largest first
    std::vector<Coefficient> _coefficients;
    // The lcm of the denominators of the known coefficients (to be recomputed when _stale).
    mpz_class _denominator = 1;
    bool _stale = false;
};

// The combination of the images of one set of leading monomials.
class Accumulator {
public:
    int _threads = 1;  // the images are combined with the polynomials shared among this many threads
    mpz_class _modulus = 1;
    std::vector<AccumulatedPolynomial> _polynomials;
    std::size_t _cursor = 0;            // where the last reconstruction failed (one thread)
    std::size_t _cursorPolynomial = 0;  // the polynomial of the last failure (several threads)

    void clear() {
        _modulus = 1;
        _polynomials.clear();
        _cursor = _cursorPolynomial = 0;
    }

    void add(const ModularBasis& image) {
        const std::uint32_t p = image._prime;
        if (_polynomials.empty()) _polynomials.resize(image._polynomials.size());
        const ChineseRemainder crt(_modulus, p);
        // Each polynomial stays on one thread from image to image: its numbers grow in place,
        // in that thread's memory arena, without contention.
        parallelForByThread(_threads, _polynomials.size(), [&](int, std::size_t i) {
            AccumulatedPolynomial& acc = _polynomials[i];
            const ImagePolynomial& poly = image._polynomials[i];
            if (addInPlace(acc, poly, crt, p)) return;
            AccumulatedPolynomial merged;
            merged._monomials.reserve(std::max(acc._monomials.size(), poly.size()));
            merged._coefficients.reserve(merged._monomials.capacity());
            std::size_t a = 0, b = 0;
            while (a < acc._monomials.size() || b < poly.size()) {
                const bool takeOld = b >= poly.size() || (a < acc._monomials.size() && acc._monomials[a] >= poly[b].first);
                const bool takeNew = a >= acc._monomials.size() || (b < poly.size() && poly[b].first >= acc._monomials[a]);
                Coefficient c;
                if (takeOld) c = std::move(acc._coefficients[a]);
                const std::uint32_t r = takeNew ? poly[b].second : 0;
                if (!confirm(c, p, r)) merged._stale = true;
                crt.lift(c._residue, r);
                merged._monomials.push_back(takeOld ? acc._monomials[a] : poly[b].first);
                merged._coefficients.push_back(std::move(c));
                if (takeOld) ++a;
                if (takeNew) ++b;
            }
            merged._denominator = std::move(acc._denominator);
            merged._stale = merged._stale || acc._stale;
            acc = std::move(merged);
        });
        _modulus = crt.product();
        reconstruct();
    }

    // The images combined at once, reconstructing only after the last: two primes to a pass
    // over each coefficient's digits, every coefficient grown once to its final size, the
    // polynomials shared among the threads.  Gives what adding them one at a time gives, but
    // for the values tried and refuted between them.
    void addAll(const std::vector<const ModularBasis*>& images) {
        if (images.empty()) return;
        if (_polynomials.empty()) _polynomials.resize(images.front()->_polynomials.size());
        std::vector<ChineseRemainderPair> pairs;
        mpz_class modulus = _modulus;
        for (std::size_t k = 0; k + 1 < images.size(); k += 2) {
            pairs.emplace_back(modulus, images[k]->_prime, images[k + 1]->_prime);
            modulus = pairs.back().product();
        }
        std::unique_ptr<ChineseRemainder> single;
        if (images.size() % 2 == 1) {
            single.reset(new ChineseRemainder(modulus, images.back()->_prime));
            modulus = single->product();
        }
        const mp_bitcnt_t bits = mpz_sizeinbase(modulus.get_mpz_t(), 2) + 4 * 64;  // room for a few more primes
        parallelFor(_threads, 0, _polynomials.size(), [&](int, std::size_t i) {
            AccumulatedPolynomial& acc = _polynomials[i];
            for (const ModularBasis* image : images) insertMonomials(acc, image->_polynomials[i]);
            // residues[k * n + a]: image k's residue at term a of ACC.
            const std::size_t n = acc._monomials.size();
            std::vector<std::uint32_t> residues(images.size() * n, 0);
            for (std::size_t k = 0; k < images.size(); ++k) {
                const ImagePolynomial& poly = images[k]->_polynomials[i];
                std::size_t b = 0;
                for (std::size_t a = 0; a < n && b < poly.size(); ++a)
                    if (acc._monomials[a] == poly[b].first) residues[k * n + a] = poly[b++].second;
            }
            for (std::size_t a = 0; a < n; ++a) {
                Coefficient& c = acc._coefficients[a];
                mpz_realloc2(c._residue.get_mpz_t(), bits);
                for (std::size_t k = 0; k < images.size(); ++k)
                    if (!confirm(c, images[k]->_prime, residues[k * n + a])) acc._stale = true;
                for (std::size_t j = 0; j < pairs.size(); ++j)
                    pairs[j].lift(c._residue, residues[2 * j * n + a], residues[(2 * j + 1) * n + a]);
                if (single) single->lift(c._residue, residues[(images.size() - 1) * n + a]);
            }
        });
        _modulus = modulus;
        reconstruct();
    }

    // The image's residues lifted into ACC when its monomials are among ACC's (the usual case:
    // no new monomial, nothing to allocate); false, with ACC untouched, otherwise.
    static bool addInPlace(AccumulatedPolynomial& acc, const ImagePolynomial& poly, const ChineseRemainder& crt,
                           std::uint32_t p) {
        std::size_t b = 0;
        for (std::size_t a = 0; a < acc._monomials.size() && b < poly.size(); ++a)
            if (acc._monomials[a] == poly[b].first) ++b;
        if (b != poly.size()) return false;
        b = 0;
        for (std::size_t a = 0; a < acc._monomials.size(); ++a) {
            std::uint32_t r = 0;
            if (b < poly.size() && poly[b].first == acc._monomials[a]) r = poly[b++].second;
            Coefficient& c = acc._coefficients[a];
            if (!confirm(c, p, r)) acc._stale = true;
            crt.lift(c._residue, r);
        }
        return true;
    }

    // The monomials of POLY that ACC lacks, inserted with their coefficients unknown: their
    // residues are 0 modulo the primes combined so far, whose images did not have them.
    static void insertMonomials(AccumulatedPolynomial& acc, const ImagePolynomial& poly) {
        std::size_t a = 0, missing = 0;
        for (const auto& term : poly) {
            while (a < acc._monomials.size() && acc._monomials[a] > term.first) ++a;
            if (a == acc._monomials.size() || acc._monomials[a] != term.first) ++missing;
        }
        if (missing == 0) return;
        AccumulatedPolynomial merged;
        merged._monomials.reserve(acc._monomials.size() + missing);
        merged._coefficients.reserve(acc._monomials.size() + missing);
        a = 0;
        for (std::size_t b = 0; a < acc._monomials.size() || b < poly.size();) {
            if (b == poly.size() || (a < acc._monomials.size() && acc._monomials[a] >= poly[b].first)) {
                if (b < poly.size() && acc._monomials[a] == poly[b].first) ++b;
                merged._monomials.push_back(acc._monomials[a]);
                merged._coefficients.push_back(std::move(acc._coefficients[a++]));
            } else {
                merged._monomials.push_back(poly[b++].first);
                merged._coefficients.emplace_back();
            }
        }
        merged._denominator = std::move(acc._denominator);
        merged._stale = acc._stale;
        acc = std::move(merged);
    }

    // A known value confirmed by the residue R modulo p, or refuted (then false: it is
    // unknown again).
    static bool confirm(Coefficient& c, std::uint32_t p, std::uint32_t r) {
        if (!c._known) return true;
        std::uint32_t v;
        if (residueOf(c._value, p, v) && v == r) {
            c._confirmed = true;
            return true;
        }
        c._known = c._confirmed = false;
        return false;
    }

    // Whether the image agrees with every confirmed value.  Late in a computation nearly every
    // coefficient is confirmed and this is a residue of each, so the polynomials are shared
    // among the threads.
    bool agreesWithConfirmed(const ModularBasis& image) const {
        const std::uint32_t p = image._prime;
        std::atomic<bool> agrees{true};
        parallelFor(_threads, 0, _polynomials.size(), [&](int, std::size_t i) {
            if (!agrees.load(std::memory_order_relaxed)) return;
            const AccumulatedPolynomial& acc = _polynomials[i];
            const ImagePolynomial& poly = image._polynomials[i];
            std::size_t b = 0;
            for (std::size_t a = 0; a < acc._monomials.size(); ++a) {
                while (b < poly.size() && poly[b].first > acc._monomials[a]) ++b;
                const Coefficient& c = acc._coefficients[a];
                if (!c._confirmed) continue;
                const std::uint32_t r = b < poly.size() && poly[b].first == acc._monomials[a] ? poly[b].second : 0;
                std::uint32_t v;
                if (!residueOf(c._value, p, v) || v != r) {
                    agrees.store(false, std::memory_order_relaxed);
                    break;
                }
            }
        });
        return agrees.load();
    }

    bool allKnown() const {
        for (const AccumulatedPolynomial& acc : _polynomials)
            for (const Coefficient& c : acc._coefficients)
                if (!c._known) return false;
        return true;
    }

    bool complete() const {
        for (const AccumulatedPolynomial& acc : _polynomials)
            for (const Coefficient& c : acc._coefficients)
                if (!c._confirmed) return false;
        return true;
    }

    void unconfirm() {
        for (AccumulatedPolynomial& acc : _polynomials)
            for (Coefficient& c : acc._coefficients) c._confirmed = false;
    }

    // The values as a basis: each distinct monomial converted once, the polynomials shared
    // among the threads (every monomial number here has been handed out already, so the
    // conversions only read the monomial context).
    std::vector<RationalPolynomial> candidate(int nbVariable) const {
        std::vector<int> numbers;
        for (const AccumulatedPolynomial& acc : _polynomials)
            numbers.insert(numbers.end(), acc._monomials.begin(), acc._monomials.end());
        std::sort(numbers.begin(), numbers.end());
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        std::vector<RationalMonomial> monomials(numbers.size());
        parallelFor(_threads, 0, numbers.size(),
                    [&](int, std::size_t k) { monomials[k] = monomialOf(numbers[k], nbVariable); });
        std::vector<RationalPolynomial> basis(_polynomials.size());
        parallelFor(_threads, 0, _polynomials.size(), [&](int, std::size_t i) {
            const AccumulatedPolynomial& acc = _polynomials[i];
            for (std::size_t k = 0; k < acc._monomials.size(); ++k)
                if (acc._coefficients[k]._value != 0) {
                    const std::size_t at = std::size_t(
                        std::lower_bound(numbers.begin(), numbers.end(), acc._monomials[k]) - numbers.begin());
                    basis[i]._terms.push_back({acc._coefficients[k]._value, monomials[at]});
                }
        });
        return basis;
    }

private:
    // Reconstructs the coefficients not known yet, from the one that failed last time on;
    // stops at the first failure, since the basis is complete only when every one succeeds.
    void reconstruct() {
        for (AccumulatedPolynomial& acc : _polynomials) {
            if (!acc._stale) continue;
            acc._denominator = 1;
            for (const Coefficient& c : acc._coefficients)
                if (c._known) mpz_lcm(acc._denominator.get_mpz_t(), acc._denominator.get_mpz_t(), c._value.get_den_mpz_t());
            acc._stale = false;
        }
        _failed = {-1, 0};
        if (_threads > 1) {
            reconstructInParallel();
            return;
        }
        std::vector<std::pair<std::size_t, std::size_t>> all;  // (polynomial, term)
        for (std::size_t i = 0; i < _polynomials.size(); ++i)
            for (std::size_t k = 0; k < _polynomials[i]._coefficients.size(); ++k) all.emplace_back(i, k);
        if (all.empty()) return;
        const std::size_t n = all.size();
        const std::size_t start = _cursor % n;
        const Bound bound(_modulus);
        mpz_class t;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t at = (start + k) % n;
            if (!reconstructOne(_polynomials[all[at].first], all[at].second, bound, t)) {
                _cursor = at;
                _failed = {int(all[at].first), _polynomials[all[at].first]._monomials[all[at].second]};
                return;
            }
        }
    }

    // With several threads the polynomials are shared among them, each one reconstructed up to
    // its first failure: a few failed attempts more than one thread makes, for the final
    // rounds, where every coefficient reconstructs, on all threads.  The failure reported is
    // the first one from the polynomial of the last one on, as one thread would meet it.
    void reconstructInParallel() {
        const std::size_t n = _polynomials.size();
        if (n == 0) return;
        const Bound bound(_modulus);
        std::vector<long> failedTerm(n, -1);
        std::vector<PerThread<mpz_class>> scratch(std::size_t(std::max(1, _threads)));
        parallelTasks(_threads, std::int64_t(n), [&](int thread, std::int64_t task) {
            const std::size_t i = std::size_t(task);
            mpz_class& t = scratch[std::size_t(thread)].value;
            for (std::size_t k = 0; k < _polynomials[i]._coefficients.size(); ++k)
                if (!reconstructOne(_polynomials[i], k, bound, t)) {
                    failedTerm[i] = long(k);
                    break;
                }
        });
        const std::size_t first = _cursorPolynomial % n;
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = (first + j) % n;
            if (failedTerm[i] < 0) continue;
            _cursorPolynomial = i;
            _failed = {int(i), _polynomials[i]._monomials[std::size_t(failedTerm[i])]};
            return;
        }
    }

    // The modulus, half of it and its size, shared by the reconstructions of one round.
    struct Bound {
        explicit Bound(const mpz_class& modulus)
            : _modulus(modulus), _half(modulus / 2), _bits(mpz_sizeinbase(modulus.get_mpz_t(), 2)) {}
        const mpz_class& _modulus;
        const mpz_class _half;
        const std::size_t _bits;
    };

    // Reconstructs term k of ACC unless known; false when it does not reconstruct.  The
    // coefficients of a polynomial of a reduced basis mostly share their denominators: a
    // coefficient times the lcm D of the denominators already known in its polynomial is
    // usually an integer, found by one product modulo M (accepted 40 bits below M, against
    // chance) instead of a reconstruction by the extended Euclidean algorithm.
    static bool reconstructOne(AccumulatedPolynomial& acc, std::size_t k, const Bound& bound, mpz_class& t) {
        Coefficient& c = acc._coefficients[k];
        if (c._known) return true;
        t = c._residue * acc._denominator;
        mpz_mod(t.get_mpz_t(), t.get_mpz_t(), bound._modulus.get_mpz_t());
        if (t > bound._half) t -= bound._modulus;
        if (mpz_sizeinbase(t.get_mpz_t(), 2) + 40 < bound._bits) {
            c._value = mpq_class(t, acc._denominator);
            c._value.canonicalize();
        } else if (reconstructRational(c._residue, bound._modulus, c._value)) {
            mpz_lcm(acc._denominator.get_mpz_t(), acc._denominator.get_mpz_t(), c._value.get_den_mpz_t());
        } else {
            return false;
        }
        c._known = true;
        c._confirmed = false;
        return true;
    }

public:
    // The coefficient whose reconstruction failed last: (polynomial, monomial number), or
    // polynomial -1 when none did.
    std::pair<int, int> _failed{-1, 0};
};

// The images of one set of leading monomials, combined lazily.  Lifting every coefficient by
// every image and trying to reconstruct it costs about as much as a replay and is wasted
// until the modulus is large enough; so the images are kept and only a sample of the
// coefficients (some of every polynomial, the last term among them) is combined as they come.
// Once the sample is reconstructed and confirmed by one more image, the images kept are
// combined at once (Accumulator::addAll) and every later image is added as it comes.  The
// sample only decides when: the values are reconstructed and confirmed as by adding every
// image at once.
class ImageCombination {
public:
    ImageCombination(std::size_t lazyFrom, std::size_t sampleSize) : _lazyFrom(lazyFrom), _sampleSize(sampleSize) {}

    void setThreads(int threads) { _full._threads = threads; }

    void clear() {
        _full.clear();
        _sample.clear();
        _selection.clear();
        _queued.clear();
        _lazy = true;
    }

    // IMAGE must stay where it is until the images are combined (or cleared).
    void add(const ModularBasis& image) {
        if (_lazy && _selection.empty()) select(image);
        if (!_lazy) {
            _full.add(image);
            return;
        }
        _queued.push_back(&image);
        _sample.add(restricted(image));
    }

    // Combines the images kept once the sample is confirmed (or many images wait: a sample
    // that a bad image spoils must not hold the whole computation back).
    bool readyToCatchUp() const {
        return _lazy && !_queued.empty() && (_sample.complete() || _queued.size() >= FORCED_AFTER);
    }

    void catchUp() {
        if (!readyToCatchUp()) return;
        _lazy = false;
        const ModularBasis* last = _queued.back();
        _queued.pop_back();
        _full.addAll(_queued);
        _full.add(*last);
        _queued.clear();
    }

    bool agreesWithConfirmed(const ModularBasis& image) const {
        return _lazy ? _sample.agreesWithConfirmed(restricted(image)) : _full.agreesWithConfirmed(image);
    }

    bool complete() const { return !_lazy && _full.complete(); }
    // Every coefficient reconstructed, some waiting for one more image to confirm them.
    bool onlyConfirmationsMissing() const { return !_lazy && _full.allKnown(); }
    void unconfirm() { _full.unconfirm(); }
    std::vector<RationalPolynomial> candidate(int nbVariable) const { return _full.candidate(nbVariable); }
    std::pair<int, int> failed() const { return _lazy ? std::pair<int, int>(-1, 0) : _full._failed; }

private:
    static constexpr std::size_t FORCED_AFTER = 64;

    // The sample: about _sampleSize coefficients spread evenly over the polynomials of the
    // first image, the last term of each among them (large bases only; small ones are
    // combined as they come).
    void select(const ModularBasis& image) {
        std::size_t total = 0;
        for (const ImagePolynomial& poly : image._polynomials) total += poly.size();
        if (total < _lazyFrom) {
            _lazy = false;
            return;
        }
        const std::size_t stride = std::max<std::size_t>(1, total / std::max<std::size_t>(1, _sampleSize));
        _selection.assign(image._polynomials.size(), {});
        std::size_t position = 0;
        for (std::size_t i = 0; i < image._polynomials.size(); ++i) {
            const ImagePolynomial& poly = image._polynomials[i];
            for (std::size_t k = 0; k < poly.size(); ++k, ++position)
                if ((position + 1) % stride == 0 || k + 1 == poly.size()) _selection[i].push_back(poly[k].first);
        }
    }

    ModularBasis restricted(const ModularBasis& image) const {
        ModularBasis r;
        r._prime = image._prime;
        r._trace = image._trace;
        r._polynomials.resize(image._polynomials.size());
        for (std::size_t i = 0; i < image._polynomials.size() && i < _selection.size(); ++i) {
            const std::vector<int>& wanted = _selection[i];
            std::size_t w = 0;
            for (const auto& term : image._polynomials[i]) {
                while (w < wanted.size() && wanted[w] > term.first) ++w;
                if (w < wanted.size() && wanted[w] == term.first) r._polynomials[i].push_back(term);
            }
        }
        return r;
    }

    std::size_t _lazyFrom, _sampleSize;
    Accumulator _full, _sample;
    std::vector<std::vector<int>> _selection;  // the sample's monomials by polynomial, largest first
    std::vector<const ModularBasis*> _queued;  // images not combined yet
    bool _lazy = true;
};

struct ImageGroup {
    std::vector<int> _signature;
    std::deque<ModularBasis> _images;  // a deque: the combination points at them
};

// Whether the candidate's image modulo the image's prime is that image.
// The polynomials are shared among THREADS threads (their monomials have numbers already, so
// numbering them only reads the monomial context).
bool candidateMatches(const std::vector<RationalPolynomial>& candidate, const ModularBasis& image, int threads) {
    if (candidate.size() != image._polynomials.size()) return false;
    const std::uint32_t p = image._prime;
    std::atomic<bool> matches{true};
    parallelFor(threads, 0, candidate.size(), [&](int, std::size_t i) {
        if (!matches.load(std::memory_order_relaxed)) return;
        std::vector<std::pair<int, std::uint32_t>> reduced;
        reduced.reserve(candidate[i]._terms.size());
        for (const RationalTerm& t : candidate[i]._terms) {
            std::uint32_t v;
            if (!residueOf(t._coefficient, p, v)) {
                matches = false;
                return;
            }
            if (v != 0) reduced.emplace_back(numberOf(t._monomial), v);
        }
        std::sort(reduced.begin(), reduced.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (reduced != image._polynomials[i]) matches = false;
    });
    return matches.load();
}

bool dividesAnyDenominator(std::uint32_t p, const std::vector<RationalPolynomial>& basis) {
    for (const RationalPolynomial& f : basis)
        for (const RationalTerm& t : f._terms)
            if (mpz_divisible_ui_p(t._coefficient.get_den_mpz_t(), p)) return true;
    return false;
}

bool unusable(std::uint32_t p, const IntegerSystem& system) {
    for (std::size_t i = 0; i < system._generators.size(); ++i) {
        if (mpz_divisible_ui_p(system._denominators[i].get_mpz_t(), p)) return true;
        if (mpz_divisible_ui_p(system._generators[i].front().second.get_mpz_t(), p)) return true;
    }
    return false;
}

class RationalComputation {
public:
    RationalComputation(const std::vector<RationalPolynomial>& generators, int nbVariable,
                        const RationalF4Options& options, RationalF4Report& report)
        : _generators(generators), _nbVariable(nbVariable), _options(options), _report(report),
          _system(integralSystem(generators, nbVariable)), _primes(options._primeBits, options._firstPrimes),
          _accumulator(options._lazyFrom, options._sampleSize) {
        _accumulator.setThreads(std::max(1, _threads));
    }

    std::vector<RationalPolynomial> run() {
        for (;;) {
            ModularBasis image = nextImage(nullptr);
            place(std::move(image));
            // A trace whose image lost the vote: the next prime records another.
            if (_trace && _trace->_signature != _groups[_leader]._signature) _trace.reset();
            // The images of a batch are all placed before they are combined.
            if (_pending.empty() && _accumulator.readyToCatchUp()) catchUp();
            if (!_accumulator.complete()) {
                dropSpoilingImage();
                continue;
            }
            std::vector<RationalPolynomial> basis = _accumulator.candidate(_nbVariable);
            if (_options._beforeCheck) _options._beforeCheck(basis);
            ModularBasis check = nextImage(&basis);
            bool ok = signatureOf(check) == _groups[_leader]._signature && candidateMatches(basis, check, _threads);
            if (ok && _options._exactCheck) {
                ok = RationalPolynomial::isGroebnerBasisOf(basis, _generators);
                _report._exactChecked = ok;
            }
            if (ok) {
                finish(basis, check._prime);
                return basis;
            }
            ++_report._failedChecks;
            if (signatureOf(check) != _groups[_leader]._signature) discardReplays();
            _accumulator.unconfirm();
            place(std::move(check));
        }
    }

private:
    // Combines the images kept.  At least one more image is needed after that (unless the
    // values are complete at once), the next prime's: with several threads its replay runs
    // meanwhile on a thread of its own, and waits among the images.
    void catchUp() {
        std::future<RawImage> next;
        if (_threads > 1 && _options._replay && _trace) {
            const std::uint32_t p = nextPrime(false);
            const std::shared_ptr<const ModularTrace> trace = _trace;
            next = std::async(std::launch::async, [this, p, trace] {
                return replayImage(_system, _nbVariable, p, 1, _engineVerbose, *trace);
            });
        }
        _accumulator.catchUp();
        if (next.valid()) {
            RawImage raw = next.get();
            take(raw);
        }
    }

    // The next prime to try that divides no leading coefficient or denominator of the input.
    std::uint32_t nextPrime(bool random) {
        for (;;) {
            if (_tried >= _options._maxPrimes)
                throw std::runtime_error("rational reconstruction: no stable result after " + std::to_string(_tried) +
                                         " primes");
            const std::uint32_t p = random ? _primes.nextRandom() : _primes.next();
            ++_tried;
            if (!unusable(p, _system)) return p;
            _report._skippedPrimes.push_back(p);
        }
    }

    // The image modulo the next usable prime; with a basis, one computed in full whose prime
    // is pseudo-random and divides none of its denominators.  Without a trace, images are
    // computed in batches, as many primes at once as there are threads; those not taken wait
    // for the next calls.  With traces, the first prime is computed alone and recorded, the
    // batches replay it, and the check is one prime alone.
    ModularBasis nextImage(const std::vector<RationalPolynomial>* basis) {
        if (basis && _checkPrime != 0) {
            // The first check: the prime set aside when the first prime was recorded, its
            // image computed meanwhile or now.  Should it divide a denominator of the basis,
            // it waits among the others as an ordinary image.
            const std::uint32_t p = _checkPrime;
            _checkPrime = 0;
            RawImage raw = _check.valid() ? _check.get() : engineImage(_system, _nbVariable, p, _threads, _engineVerbose);
            _observer.restore();
            take(raw);
        }
        for (;;) {
            for (auto it = _pending.begin(); it != _pending.end(); ++it) {
                if (basis && (_primes.given(it->_prime) || dividesAnyDenominator(it->_prime, *basis) || it->_trace >= 0))
                    continue;
                ModularBasis image = std::move(*it);
                _pending.erase(it);
                if (_options._afterImage) _options._afterImage(image);
                return image;
            }
            std::vector<std::uint32_t> primes;
            const ModularTrace* trace = nullptr;
            if (_options._replay && basis) {
                // A replayed image waiting unused has the prime the check would take with
                // fewer threads: that prime is computed again, in full.
                auto it = std::find_if(_pending.begin(), _pending.end(), [&](const ModularBasis& m) {
                    return !_primes.given(m._prime) && !dividesAnyDenominator(m._prime, *basis);
                });
                if (it != _pending.end()) {
                    primes.push_back(it->_prime);
                    _pending.erase(it);
                } else {
                    primes.push_back(nextPrime(true));
                }
            } else if (_options._replay && !_trace && !_untraceable) {
                const std::uint32_t p = nextPrime(false);
                if (!_checkSetAside) setCheckAside();
                record(p);
                continue;
            } else {
                // The check takes a pseudo-random prime, never one of the caller's: a run of
                // given primes that agree on a wrong basis cannot confirm it.
                // When only confirmations are missing, one more image does: a replay alone, on
                // every thread, instead of a batch.
                const std::size_t wanted = _accumulator.onlyConfirmationsMissing() ? 1 : std::size_t(poolThreads());
                while (primes.size() < wanted) primes.push_back(nextPrime(basis != nullptr));
                trace = _trace.get();
            }
            for (RawImage& raw : engineImages(_system, _nbVariable, primes, poolThreads(), _engineVerbose, trace))
                take(raw);
        }
    }

    // The prime of the first check, drawn right after the first prime whatever the thread
    // count (the primes used are the same at every count).  Full computations gain less
    // from threads than replays, which run one to a thread: with OVERLAP_FROM threads or
    // more, the check is computed at once, beside the first prime, with 3/8 of the threads
    // (on the second worker pool), the first prime and the replays taking the others until
    // it is done.  A step observer meanwhile gets the reports of both one at a time.
    void setCheckAside() {
        static constexpr int OVERLAP_FROM = 4;
        _checkSetAside = true;
        const std::uint32_t p = nextPrime(true);
        _checkPrime = p;
        if (_threads < OVERLAP_FROM) return;
        _checkThreads = std::max(1, _threads * 3 / 8);
        const InstalledObserver installed = currentStepObserver();
        if (installed.callback) {
            _observer._serial.reset(new SerialObserver{installed.callback, installed.data, {}});
            setStepCallback(&SerialObserver::forward, _observer._serial.get());
        }
        _check = std::async(std::launch::async, [this, p] {
            RawImage raw;
            runWithSecondPool([&] { raw = engineImage(_system, _nbVariable, p, _checkThreads, _engineVerbose); });
            return raw;
        });
    }

    // The threads for the first prime and the replays: fewer while the check runs beside.
    int poolThreads() const {
        const bool checking = _check.valid() && _check.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
        return std::max(1, checking ? _threads - _checkThreads : _threads);
    }

    // The image modulo p computed alone and recorded: its trace replaces the current one.
    void record(std::uint32_t p) {
        std::shared_ptr<ModularTrace> trace = std::make_shared<ModularTrace>(_nbVariable);
        RawImage raw = engineImage(_system, _nbVariable, p, poolThreads(), _engineVerbose, trace.get());
        take(raw);
        // A computation the trace could not follow: the primes go on in full, in batches.
        if (!trace->_trace.valid || !trace->_trace.complete) {
            _untraceable = true;
            return;
        }
        trace->_number = _report._traces++;
        trace->_signature = signatureOf(_pending.back());
        trace->numberBasis();
        _trace = std::move(trace);
        _report._traceBytes = std::max(_report._traceBytes, _trace->_trace.memoryBytes());
    }

    void take(RawImage& raw) {
        if (_images == 0) _report._firstPrimeSeconds = raw._seconds;
        else _laterSeconds += raw._seconds;
        ++_images;
        if (raw._trace >= 0) {
            ++_report._replayedPrimes;
            _replaySeconds += raw._seconds;
        }
        if (raw._fellBack) ++_report._fallbacks;
        _pending.push_back(raw._numbered ? std::move(*raw._numbered) : numbered(raw, _nbVariable));
    }

    // The images that replays gave are dropped, with the current trace: the check had other
    // leading monomials, and a trace of an unlucky prime replays into images that agree with
    // each other and not with the ideal.
    void discardReplays() {
        _trace.reset();
        auto replayed = [this](const ModularBasis& m) {
            if (m._trace < 0) return false;
            _rejected.push_back(m._prime);
            return true;
        };
        bool changed = false;
        for (ImageGroup& group : _groups) {
            const std::size_t before = group._images.size();
            group._images.erase(std::remove_if(group._images.begin(), group._images.end(), replayed), group._images.end());
            changed = changed || group._images.size() != before;
        }
        _pending.erase(std::remove_if(_pending.begin(), _pending.end(), replayed), _pending.end());
        if (_held && replayed(*_held)) _held.reset();
        if (!changed) return;
        _leader = 0;
        for (std::size_t g = 1; g < _groups.size(); ++g)
            if (_groups[g]._images.size() > _groups[_leader]._images.size()) _leader = g;
        _accumulator.clear();
        for (const ModularBasis& m : _groups[_leader]._images) _accumulator.add(m);
    }

    void place(ModularBasis image) {
        const std::vector<int> signature = signatureOf(image);
        std::size_t g = 0;
        while (g < _groups.size() && _groups[g]._signature != signature) ++g;
        if (g == _groups.size()) _groups.push_back({signature, {}});
        if (_groups.size() == 1) _leader = 0;
        if (g != _leader) {
            _groups[g]._images.push_back(std::move(image));
            if (_groups[g]._images.size() > _groups[_leader]._images.size()) {
                _leader = g;
                if (_held) _rejected.push_back(_held->_prime);
                _held.reset();
                _accumulator.clear();
                for (const ModularBasis& m : _groups[g]._images) _accumulator.add(m);
            }
            return;
        }
        std::deque<ModularBasis>& images = _groups[g]._images;
        if (!_accumulator.agreesWithConfirmed(image)) {
            if (!_held) {
                _held.reset(new ModularBasis(std::move(image)));
                return;
            }
            // Two disagreeing primes in a row: the values were wrong, not the primes.
            images.push_back(std::move(*_held));
            _accumulator.add(images.back());
            _held.reset();
        } else if (_held) {
            _rejected.push_back(_held->_prime);
            _held.reset();
        }
        images.push_back(std::move(image));
        _accumulator.add(images.back());
    }

    // An image with the right leading monomials but a wrong coefficient (its prime divides a
    // denominator of the answer) spoils every reconstruction of that coefficient.  Such an
    // image shows when the coefficient that failed reconstructs, with room to spare, from all
    // images but that one: then that image is dropped and the others are combined again.
    void dropSpoilingImage() {
        const std::pair<int, int> failed = _accumulator.failed();
        std::deque<ModularBasis>& images = _groups[_leader]._images;
        if (failed.first < 0 || images.size() < 3) return;
        std::vector<std::uint32_t> residues;
        for (const ModularBasis& image : images) {
            const ImagePolynomial& poly = image._polynomials[std::size_t(failed.first)];
            auto it = std::lower_bound(poly.begin(), poly.end(), failed.second,
                                       [](const std::pair<int, std::uint32_t>& t, int m) { return t.first > m; });
            residues.push_back(it != poly.end() && it->first == failed.second ? it->second : 0);
        }
        std::size_t culprit = images.size();
        for (std::size_t leave = 0; leave < images.size(); ++leave) {
            mpz_class value = 0, modulus = 1;
            for (std::size_t i = 0; i < images.size(); ++i) {
                if (i == leave) continue;
                const ChineseRemainder crt(modulus, images[i]._prime);
                crt.lift(value, residues[i]);
                modulus = crt.product();
            }
            mpq_class q;
            if (!reconstructRational(value, modulus, q)) continue;
            // Room to spare: numerator and denominator 32 bits below the bound, so that a
            // chance reconstruction of a value not determined yet is all but excluded.
            const std::size_t limit = mpz_sizeinbase(modulus.get_mpz_t(), 2) / 2;
            if (mpz_sizeinbase(q.get_num_mpz_t(), 2) + 32 > limit || mpz_sizeinbase(q.get_den_mpz_t(), 2) + 32 > limit)
                continue;
            if (culprit != images.size()) return;  // two candidates: nothing certain
            culprit = leave;
        }
        if (culprit == images.size()) return;
        _rejected.push_back(images[culprit]._prime);
        images.erase(images.begin() + std::ptrdiff_t(culprit));
        _accumulator.clear();
        for (const ModularBasis& m : images) _accumulator.add(m);
    }

    void finish(const std::vector<RationalPolynomial>& basis, std::uint32_t checkPrime) {
        for (std::size_t g = 0; g < _groups.size(); ++g)
            for (const ModularBasis& m : _groups[g]._images)
                (g == _leader ? _report._usedPrimes : _report._rejectedPrimes).push_back(m._prime);
        if (_held) _rejected.push_back(_held->_prime);
        _report._rejectedPrimes.insert(_report._rejectedPrimes.end(), _rejected.begin(), _rejected.end());
        _report._usedPrimes.push_back(checkPrime);
        for (const ModularBasis& m : _pending) _report._spareImages.push_back(m._prime);
        _report._laterPrimeSeconds = _images > 1 ? _laterSeconds / double(_images - 1) : 0;
        _report._replaySeconds = _report._replayedPrimes > 0 ? _replaySeconds / _report._replayedPrimes : 0;
        std::size_t bits = 0;
        for (const RationalPolynomial& f : basis)
            for (const RationalTerm& t : f._terms) {
                bits = std::max(bits, mpz_sizeinbase(t._coefficient.get_num_mpz_t(), 2));
                bits = std::max(bits, mpz_sizeinbase(t._coefficient.get_den_mpz_t(), 2));
            }
        _report._largestCoefficientBits = bits;
    }

    const std::vector<RationalPolynomial>& _generators;
    int _nbVariable;
    const RationalF4Options& _options;
    RationalF4Report& _report;
    IntegerSystem _system;
    PrimeSequence _primes;
    std::vector<ImageGroup> _groups;
    std::size_t _leader = 0;
    ImageCombination _accumulator;
    std::unique_ptr<ModularBasis> _held;
    std::deque<ModularBasis> _pending;  // computed, not taken yet
    int _threads = NB_THREAD;
    int _engineVerbose = VERBOSE;
    std::vector<std::uint32_t> _rejected;
    int _tried = 0;
    int _images = 0;
    double _laterSeconds = 0;
    double _replaySeconds = 0;
    std::shared_ptr<const ModularTrace> _trace;  // replayed by the images not computed alone
    bool _untraceable = false;
    bool _checkSetAside = false;
    std::uint32_t _checkPrime = 0;  // set aside for the first check, 0 once taken
    int _checkThreads = 0;
    // The caller's step observer, given back once the check beside is done.
    struct ObserverRestore {
        std::unique_ptr<SerialObserver> _serial;
        void restore() {
            if (_serial) setStepCallback(_serial->callback, _serial->data);
            _serial.reset();
        }
        ~ObserverRestore() { restore(); }
    } _observer;
    // The first check's image when computed beside the others; last, so that it is waited
    // for before anything it reads goes.
    std::future<RawImage> _check;
};

}  // namespace

std::vector<RationalPolynomial> rationalGroebnerBasis(const std::vector<RationalPolynomial>& generators,
                                                      int nbVariable, const RationalF4Options& options,
                                                      RationalF4Report* report) {
    RationalF4Report local;
    RationalF4Report& out = report ? *report : local;
    out = RationalF4Report();
    std::vector<RationalPolynomial> nonZero;
    for (const RationalPolynomial& f : generators)
        if (!f.isZero()) nonZero.push_back(f);
    // The zero ideal: as over a prime field, the single generator 0 gives the basis {0} and
    // several zero generators (or none) give no polynomial.
    if (nonZero.empty()) return generators.size() == 1 ? std::vector<RationalPolynomial>(1) : std::vector<RationalPolynomial>();
    for (RationalPolynomial& f : nonZero) f.makeMonic();

    const int savedVerbose = VERBOSE;
    VERBOSE = options._verbose > 1 ? options._verbose - 1 : 0;
    struct Restore {
        int value;
        ~Restore() { VERBOSE = value; }
    } restore{savedVerbose};
    RationalComputation computation(nonZero, nbVariable, options, out);
    std::vector<RationalPolynomial> basis = computation.run();
    std::reverse(basis.begin(), basis.end());
    if (options._verbose > 0) std::cout << describeReport(out) << std::flush;
    return basis;
}

ModularBasis modularImage(const std::vector<RationalPolynomial>& integralGenerators, int nbVariable, std::uint32_t p) {
    return numbered(engineImage(integralSystem(integralGenerators, nbVariable), nbVariable, p, NB_THREAD, VERBOSE),
                    nbVariable);
}

std::shared_ptr<const ModularTrace> recordedImage(const std::vector<RationalPolynomial>& integralGenerators,
                                                  int nbVariable, std::uint32_t p, ModularBasis& image) {
    std::shared_ptr<ModularTrace> trace = std::make_shared<ModularTrace>(nbVariable);
    const IntegerSystem system = integralSystem(integralGenerators, nbVariable);
    image = numbered(engineImage(system, nbVariable, p, NB_THREAD, VERBOSE, trace.get()), nbVariable);
    trace->_signature = signatureOf(image);
    if (!trace->_trace.valid || !trace->_trace.complete) return nullptr;
    return trace;
}

bool replayedImage(const ModularTrace& trace, const std::vector<RationalPolynomial>& integralGenerators,
                   int nbVariable, std::uint32_t p, ModularBasis& image) {
    const RawImage raw =
        replayImage(integralSystem(integralGenerators, nbVariable), nbVariable, p, NB_THREAD, VERBOSE, trace, false);
    if (raw._fellBack) return false;
    image = numbered(raw, nbVariable);
    return true;
}

std::string describeReport(const RationalF4Report& report) {
    std::ostringstream os;
    os << "Rational reconstruction: " << report._usedPrimes.size() << " primes used (the last one for the check), "
       << report._rejectedPrimes.size() << " rejected, " << report._skippedPrimes.size() << " skipped, "
       << report._failedChecks << " failed checks" << (report._exactChecked ? ", exact check passed" : "") << '\n';
    if (!report._spareImages.empty())
        os << "Images computed in the last batch and not needed: " << report._spareImages.size() << '\n';
    os << "Time of the first prime: " << report._firstPrimeSeconds * 1000 << " ms, of a later prime (mean): "
       << report._laterPrimeSeconds * 1000 << " ms\n";
    os << "Largest coefficient: " << report._largestCoefficientBits << " bits\n";
    if (report._traces > 0)
        os << "Traces: " << report._traces << " recorded (" << report._traceBytes / 1000000.0 << " MB), "
           << report._replayedPrimes << " primes replayed, " << report._fallbacks
           << " fell back to a full computation; time of a replayed prime (mean): " << report._replaySeconds * 1000
           << " ms\n";
    return os.str();
}

}  // namespace F4
