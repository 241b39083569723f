// One F4 step of the Boolean engine: the rows of the selected pairs, symbolic preprocessing,
// the step matrix, its reduction, and the read-back of the new elements; and the final
// inter-reduction, which runs the same stages on the basis itself.

#include <velmora/BooleanIdeal.h>
#include <velmora/BooleanMatrix.h>
#include <velmora/MemoryBudget.h>

#include "BooleanMonomialIndex.h"
#include "StepReport.h"
#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <utility>

namespace F4 {
namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Symbolic preprocessing and the step matrix.  A row is kept as its recipe, a multiplier and a
// polynomial, and its product is formed when it is needed: once to number its monomials, once
// to write it into the matrix.  Each monomial that a leading monomial of the basis divides gets
// one reducer: (m / LM(g)) * g, whose leading monomial is m.
class StepBuilder {
public:
    StepBuilder(const std::vector<BooleanPolynomial>& basis, const std::vector<int>& active,
                const std::vector<BooleanMonomial>& activeLm, std::size_t expected, int nbVariable, int maxDegree)
        : _basis(basis), _active(active), _activeLm(activeLm), _degree(maxDegree),
          _index(expected, nbVariable, maxDegree), _met(_index.ranks()),
          _leading(activeLm.size()) {
        for (std::size_t j = 0; j < activeLm.size(); ++j) _leading.insert(activeLm[j], int(j));
    }

    // u * p, or u * (p without its leading term) with `tail`; p must outlive the builder.  The
    // rows keep the order in which they are added (the final reduction reads them back by
    // position), zero rows included.
    void addRowToReduce(const BooleanPolynomial& p, BooleanMonomial u, bool tail = false) {
        _toReduce.push_back(Recipe{&p, u, tail});
    }

    // A reducer chosen by the caller for its leading monomial u * LM(p); u shares no variable
    // with LM(p).
    void addReducer(const BooleanPolynomial& p, BooleanMonomial u) {
        const BooleanMonomial lead = p.front() | u;
        auto [number, fresh] = _index.insert(lead, int(_monomials.size()));
        if (fresh) {
            _monomials.push_back(lead);
            _reducerOf.push_back(-1);
            met(lead);
        }
        _reducerOf[std::size_t(number)] = int(_reducers.size());
        _reducers.push_back(Recipe{&p, u, false});
    }

    // Numbers the monomials of every row added, then gives every monomial met, and every one
    // its reducers bring, a reducer when a leading monomial of the basis divides it: the
    // shortest such element.  Goes in rounds: the reducers of one round's new monomials are
    // chosen and multiplied out in parallel, then their new monomials are numbered.  Each
    // choice depends on its monomial alone, so the reducers do not depend on the thread count.
    void preprocess(int threads) {
        enter(_toReduce, 0, threads);
        enter(_reducers, 0, threads);
        std::vector<int> best;
        for (std::size_t done = 0; done < _monomials.size();) {
            const std::size_t end = _monomials.size();
            best.assign(end - done, -1);
            // A monomial costs up to 2^degree lookups or a pass over the leading monomials.
            const std::size_t cost = std::min(std::size_t(1) << std::min(_degree, 20), _activeLm.size());
            const std::size_t chunks = (end - done + CHUNK - 1) / CHUNK;
            parallelTasks(booleanTeamForWork(std::int64_t((end - done) * cost), PARALLEL_WORK, threads), std::int64_t(chunks), [&](int, std::int64_t chunk) {
                const std::size_t i1 = std::min(end, done + std::size_t(chunk + 1) * CHUNK);
                for (std::size_t i = done + std::size_t(chunk) * CHUNK; i < i1; ++i)
                    if (_reducerOf[i] < 0) best[i - done] = divisorOf(_monomials[i]);
            });
            const std::size_t first = _reducers.size();
            for (std::size_t i = done; i < end; ++i) {
                const int j = best[i - done];
                if (j < 0) continue;
                _reducerOf[i] = int(_reducers.size());
                _reducers.push_back(Recipe{&_basis[std::size_t(_active[std::size_t(j)])], _monomials[i] & ~_activeLm[std::size_t(j)], false});
            }
            enter(_reducers, first, threads);
            done = end;
        }
    }

    std::size_t width() const { return _monomials.size(); }
    std::size_t height() const { return _toReduce.size() + _reducers.size(); }
    std::size_t rowsToReduce() const { return _toReduce.size(); }
    std::size_t pivots() const { return _pivots; }
    // Wall times of the last reduce: building and clearing the pivot columns, and echelon form.
    double reductionSeconds() const { return _reductionSeconds; }
    double echelonSeconds() const { return _echelonSeconds; }
    // The parts of reductionSeconds spent on A^-1 B and on C A^-1 B.
    double solveSeconds() const { return _solveSeconds; }
    double productSeconds() const { return _productSeconds; }

    // Orders the columns: the pivot columns (those with a reducer) first, then the others, each
    // part by decreasing monomial, so that the reducers form a unitriangular block.  Clears
    // the pivot columns of the rows to reduce and returns what is left of them.  With
    // `echelon` set, the remainders are brought into reduced row echelon form and its
    // non-zero rows returned, largest leading monomial first; otherwise the remainders are
    // returned in the order of the rows.
    std::vector<BooleanPolynomial> reduce(int threads, bool echelon, int& rank) {
        const std::size_t width = _monomials.size();
        std::vector<std::uint32_t> order(width);
        for (std::size_t i = 0; i < width; ++i) order[i] = std::uint32_t(i);
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            const bool pa = _reducerOf[a] >= 0, pb = _reducerOf[b] >= 0;
            return pa != pb ? pa : booleanGreater(_monomials[a], _monomials[b]);
        });
        std::size_t pivots = 0;
        while (pivots < width && _reducerOf[order[pivots]] >= 0) ++pivots;
        // From here on the index gives columns.
        for (std::size_t c = 0; c < width; ++c) _index.renumber(_monomials[order[c]], int(c));
        _pivots = pivots;
        const auto t0 = Clock::now();
        const int p = int(pivots), rest = int(width - pivots);
        const int height = int(_toReduce.size());
        std::vector<int> reducerOfColumn(pivots);
        for (std::size_t col = 0; col < pivots; ++col) reducerOfColumn[col] = _reducerOf[order[col]];
        // The pivot rows: A as its upper triangle, then A^-1 B.  The matrices of the step are
        // cleared a row at a time by the threads that write them.
        BitMatrix b = BitMatrix::uncleared(p, rest);
        {
            BitMatrix a = BitMatrix::upperTriangular(p, false);
            parallelTasks(threads, (p + WRITE_ROWS - 1) / WRITE_ROWS, [&](int, std::int64_t chunk) {
                const int i1 = std::min(p, int(chunk + 1) * WRITE_ROWS);
                for (int i = int(chunk) * WRITE_ROWS; i < i1; ++i) {
                    a.clearRow(i);
                    b.clearRow(i);
                    write(_reducers[std::size_t(reducerOfColumn[std::size_t(i)])], a.row(i), b.row(i), p);
                }
            });
            // The observer sees whole matrices: the rows to reduce built at once.
            if (SplitMatrixObserver observe = splitMatrixObserver()) {
                BitMatrix full(p, p), c(height, p), d(height, rest);
                for (int i = 0; i < p; ++i)
                    for (int w = a.firstWord(i); w < a.words(); ++w) full.row(i)[w] = a.row(i)[w];
                for (int i = 0; i < height; ++i) write(_toReduce[std::size_t(i)], c.row(i), d.row(i), p);
                observe(full, b, c, d);
            }
            const auto ts = Clock::now();
            solvePivotRows(a, b, threads);
            _solveSeconds = seconds(ts, Clock::now());
        }
        // The rows to reduce, a part at a time: C of the part, and D.  In echelon form, a step
        // in several parts keeps the form of the remainders so far, and D of one part.
        const int part = booleanRowsPerPart() > 0
                             ? booleanRowsPerPart()
                             : std::max(2048, int((std::size_t(128) << 20) / (std::size_t(p / 64 + 1) * 8)));
        const bool inParts = echelon && height > part;
        BitMatrix d = BitMatrix::uncleared(inParts ? part : height, rest);
        RemainderForm form(rest);
        double merging = 0;
        BitMatrix c;
        for (int r0 = 0; r0 < height; r0 += part) {
            // Once the form has a pivot in every column, nothing can add to it.
            if (inParts && form.full()) break;
            const int r1 = std::min(height, r0 + part), base = inParts ? r0 : 0;
            // One C for every part of its size (the last one may be shorter).
            if (c.rows() != r1 - r0) c = BitMatrix::uncleared(r1 - r0, p);
            parallelTasks(threads, (r1 - r0 + WRITE_ROWS - 1) / WRITE_ROWS, [&](int, std::int64_t chunk) {
                const int i1 = std::min(r1, r0 + int(chunk + 1) * WRITE_ROWS);
                for (int i = r0 + int(chunk) * WRITE_ROWS; i < i1; ++i) {
                    c.clearRow(i - r0);
                    d.clearRow(i - base);
                    write(_toReduce[std::size_t(i)], c.row(i - r0), d.row(i - base), p);
                }
            });
            const auto tp = Clock::now();
            if (inParts && form.narrow()) {
                form.addPart(d, 0, c, r1 - r0, b, threads);
                _productSeconds += seconds(tp, Clock::now());
                continue;
            }
            addPivotProduct(d, r0 - base, c, b, threads);
            const auto te = Clock::now();
            _productSeconds += seconds(tp, te);
            if (inParts) {
                form.add(d, r1 - r0, threads);
                merging += seconds(te, Clock::now());
            }
        }
        b = BitMatrix();
        const auto t1 = Clock::now();
        _reductionSeconds = seconds(t0, t1) - merging;

        std::vector<BooleanMonomial> freeMonomial(width - pivots);
        for (std::size_t j = 0; j < freeMonomial.size(); ++j) freeMonomial[j] = _monomials[order[pivots + j]];
        if (inParts) {
            d = BitMatrix();
            rank = form.rank();
        } else {
            rank = echelon ? echelonizeBits(d, threads) : d.rows();
        }
        _echelonSeconds = merging + seconds(t1, Clock::now());
        const BitMatrix& reduced = inParts ? form.rows() : d;
        std::vector<BooleanPolynomial> result;
        for (int i = 0; i < rank; ++i) result.push_back(readRow(reduced.row(i), reduced.words(), freeMonomial.data()));
        return result;
    }

private:
    struct Recipe {
        const BooleanPolynomial* poly;
        BooleanMonomial u;
        bool tail;
    };

    // Per-thread scratch of product(): an open-addressing table that counts colliding terms.
    struct Scratch {
        std::vector<BooleanMonomial> key;
        std::vector<std::uint8_t> count;  // 0 empty, 1 odd, 2 even (occupied)
        std::vector<std::uint32_t> slot;
    };

    // The monomials of the product, in no particular order; terms that collide cancel.
    static void product(const Recipe& r, std::vector<BooleanMonomial>& out, Scratch& scratch) {
        out.clear();
        BooleanMonomial overlap = 0;
        for (auto t = r.poly->begin() + (r.tail ? 1 : 0); t != r.poly->end(); ++t) {
            overlap |= *t & r.u;
            out.push_back(*t | r.u);
        }
        // Distinct terms disjoint from u stay distinct; otherwise terms that collide cancel in
        // pairs (the first occurrence keeps its place).
        if (!overlap) return;
        std::size_t capacity = 16;
        while (capacity < 2 * out.size()) capacity <<= 1;
        if (scratch.key.size() < capacity) {
            scratch.key.resize(capacity);
            scratch.count.assign(capacity, 0);
        }
        const std::size_t mask = capacity - 1;
        scratch.slot.clear();
        for (BooleanMonomial t : out) {
            std::size_t s = std::size_t((t * 0x9E3779B97F4A7C15ULL) >> 40) & mask;
            while (scratch.count[s] && scratch.key[s] != t) s = (s + 1) & mask;
            if (!scratch.count[s]) {
                scratch.key[s] = t;
                scratch.slot.push_back(std::uint32_t(s));
            }
            scratch.count[s] = std::uint8_t(scratch.count[s] == 1 ? 2 : 1);
        }
        out.clear();
        for (std::uint32_t s : scratch.slot) {
            if (scratch.count[s] == 1) out.push_back(scratch.key[s]);
            scratch.count[s] = 0;
        }
    }

    // The position among the active elements of the shortest one whose leading monomial
    // divides m, or -1.  The leading monomials dividing m are among its 2^deg(m) divisors: they
    // are looked up when there are fewer of those than elements, else every element is tested.
    int divisorOf(BooleanMonomial m) const {
        int best = -1;
        std::size_t bestLength = 0;
        auto consider = [&](int j) {
            const std::size_t length = _basis[std::size_t(_active[std::size_t(j)])].size();
            if (best < 0 || length < bestLength) {
                best = j;
                bestLength = length;
            }
        };
        const int d = booleanDegree(m);
        if (d < 20 && (std::size_t(1) << d) < _activeLm.size()) {
            for (BooleanMonomial sub = m;; sub = (sub - 1) & m) {
                const int j = _leading.find(sub);
                if (j >= 0) consider(j);
                if (sub == 0) break;
            }
        } else {
            for (std::size_t j = 0; j < _activeLm.size(); ++j)
                if (booleanDivides(_activeLm[j], m)) consider(int(j));
        }
        return best;
    }

    // Marks a monomial just numbered as met (when the index keeps ranks).
    void met(BooleanMonomial t) {
        if (!_met.empty()) _met[_index.rankOf(t)].store(1, std::memory_order_relaxed);
    }

    // Numbers the monomials of rows[from..].  On several threads each thread forms its share
    // of the products and collects the monomials that are neither numbered yet nor already
    // collected: by any thread where the index keeps ranks (the first to flag a monomial's rank
    // as met takes it), else by itself; the collections are then numbered one after the
    // other.  Numbers thus depend on the thread count and on the order in which the threads
    // meet the monomials, but nothing else does: columns are ordered by monomial and every
    // choice is made per monomial.
    void enter(const std::vector<Recipe>& rows, std::size_t from, int threads) {
        auto number = [&](BooleanMonomial t) {
            if (_index.insert(t, int(_monomials.size())).second) {
                _monomials.push_back(t);
                _reducerOf.push_back(-1);
                met(t);
            }
        };
        std::size_t terms = 0;
        for (std::size_t i = from; i < rows.size(); ++i) terms += rows[i].poly->size();
        const int team = threadsFor(std::int64_t(rows.size() - from), booleanTeamForWork(std::int64_t(terms), PARALLEL_WORK, threads));
        if (team <= 1) {
            Scratch scratch;
            std::vector<BooleanMonomial> out;
            for (std::size_t i = from; i < rows.size(); ++i) {
                product(rows[i], out, scratch);
                for (BooleanMonomial t : out) number(t);
            }
            return;
        }
        struct Mine {
            Scratch scratch;
            std::vector<BooleanMonomial> terms;
            BooleanMonomialIndex seen{1024};
            std::vector<BooleanMonomial> collected;
        };
        std::vector<Mine> mine(static_cast<std::size_t>(team));
        constexpr std::size_t ROWS = 16;
        parallelTasks(team, std::int64_t((rows.size() - from + ROWS - 1) / ROWS), [&](int worker, std::int64_t chunk) {
            Mine& m = mine[std::size_t(worker)];
            const std::size_t i1 = std::min(rows.size(), from + std::size_t(chunk + 1) * ROWS);
            for (std::size_t i = from + std::size_t(chunk) * ROWS; i < i1; ++i) {
                product(rows[i], m.terms, m.scratch);
                if (!_met.empty()) {
                    for (BooleanMonomial t : m.terms) {
                        std::atomic<std::uint8_t>& flag = _met[_index.rankOf(t)];
                        if (!flag.load(std::memory_order_relaxed) && !flag.exchange(1, std::memory_order_relaxed))
                            m.collected.push_back(t);
                    }
                    continue;
                }
                for (BooleanMonomial t : m.terms)
                    if (_index.find(t) < 0 && m.seen.insert(t, 0).second) m.collected.push_back(t);
            }
        });
        for (const Mine& m : mine)
            for (BooleanMonomial t : m.collected) number(t);
    }

    // Adds the row's monomials, numbered by the index, into its two bit rows: columns below
    // `split` into `low`, the others into `high`, shifted down by `split`; colliding terms
    // cancel.  Several threads at once.
    void write(const Recipe& r, std::uint64_t* low, std::uint64_t* high, int split) const {
        for (auto t = r.poly->begin() + (r.tail ? 1 : 0); t != r.poly->end(); ++t) {
            // A product that cancels in pairs was never numbered.
            int c = _index.find(*t | r.u);
            if (c < 0) continue;
            std::uint64_t* bits = low;
            if (c >= split) {
                bits = high;
                c -= split;
            }
            bits[c >> 6] ^= std::uint64_t(1) << (c & 63);
        }
    }

    static BooleanPolynomial readRow(const std::uint64_t* r, int words, const BooleanMonomial* monomial) {
        BooleanPolynomial p;
        for (int w = 0; w < words; ++w)
            for (std::uint64_t bits = r[w]; bits; bits &= bits - 1) p.push_back(monomial[(w << 6) + __builtin_ctzll(bits)]);
        return p;
    }

    // Loops of fewer monomial operations than this stay on the calling thread; the rows of the
    // matrix are written CHUNK at a time.
    static constexpr std::int64_t PARALLEL_WORK = std::int64_t(1) << 16;
    static constexpr std::size_t CHUNK = 256;
    static constexpr int WRITE_ROWS = 64;

    const std::vector<BooleanPolynomial>& _basis;
    const std::vector<int>& _active;
    const std::vector<BooleanMonomial>& _activeLm;
    int _degree;
    BooleanMonomialIndex _index;
    // By rank, where the index keeps ranks: whether a monomial is numbered, or collected by
    // the threads of enter to be numbered.
    std::vector<std::atomic<std::uint8_t>> _met;
    BooleanMonomialIndex _leading;  // leading monomials of the active elements -> position
    std::vector<BooleanMonomial> _monomials;
    std::vector<int> _reducerOf;
    std::size_t _pivots = 0;
    double _reductionSeconds = 0, _echelonSeconds = 0, _solveSeconds = 0, _productSeconds = 0;
    std::vector<Recipe> _toReduce;
    std::vector<Recipe> _reducers;
};

}  // namespace
}  // namespace F4

#include <iostream>

#include <velmora/Settings.h>
#include <velmora/StepObserver.h>

namespace F4 {

// A small step is reduced on the calling thread alone: opening and closing the parallel
// regions of its phases, with the other threads spinning between them, costs more than the
// whole step takes on one thread.
int BooleanIdeal::reductionThreads(int height, int width) const {
    constexpr std::int64_t SMALL_STEP_BITS = std::int64_t(1) << 24;
    return booleanTeamForWork(std::int64_t(height) * width, SMALL_STEP_BITS, _threads);
}

BooleanIdeal::BooleanIdeal(int nbVariable, std::vector<BooleanPolynomial> generators, int threads)
    : _nbVariable(nbVariable), _threads(threads > 0 ? threads : 1) {
    for (BooleanPolynomial& g : generators)
        if (!g.empty()) _inputs.push_back(std::move(g));
}

BooleanIdeal::~BooleanIdeal() = default;

std::vector<BooleanPolynomial> BooleanIdeal::step(const std::vector<Pair>& pairs, int degree) {
    const auto start = Clock::now();
    // Every monomial of the step has at most `degree` variables: a reducer's terms are below its
    // leading monomial, the multiple of a pair of lcm degree d has terms of degree at most d, and
    // so has xi * g for the field pair of degree d = deg LM(g) + 1.
    StepBuilder builder(_polys, _active, _activeLm, pairs.size() * 4, _nbVariable, degree);
    std::vector<Pair> regular;
    for (const Pair& p : pairs) {
        switch (p.kind) {
            case PairKind::Regular:
                regular.push_back(p);
                break;
            case PairKind::Field: {
                builder.addRowToReduce(_polys[std::size_t(p.first)], booleanVariable(p.second));
                break;
            }
            case PairKind::Input:
                builder.addRowToReduce(_inputs[std::size_t(p.first)], 0);
                break;
        }
    }
    // The pairs of one lcm L share one reducer, the shortest of their elements' multiples
    // (L / LM(g)) * g; every other multiple is a row to reduce.  Their differences are the
    // S-polynomials of all these pairs.
    std::stable_sort(regular.begin(), regular.end(), [](const Pair& a, const Pair& b) { return a.lcm < b.lcm; });
    std::vector<int> members;
    for (std::size_t i = 0; i < regular.size();) {
        const BooleanMonomial l = regular[i].lcm;
        members.clear();
        for (; i < regular.size() && regular[i].lcm == l; ++i) {
            members.push_back(regular[i].first);
            members.push_back(regular[i].second);
        }
        std::sort(members.begin(), members.end());
        members.erase(std::unique(members.begin(), members.end()), members.end());
        std::size_t shortest = 0;
        for (std::size_t j = 1; j < members.size(); ++j)
            if (_polys[std::size_t(members[j])].size() < _polys[std::size_t(members[shortest])].size()) shortest = j;
        for (std::size_t j = 0; j < members.size(); ++j) {
            const int e = members[j];
            if (j == shortest) builder.addReducer(_polys[std::size_t(e)], l & ~lm(e));
            else builder.addRowToReduce(_polys[std::size_t(e)], l & ~lm(e));
        }
    }
    builder.preprocess(_threads);
    const double preprocessing = seconds(start, Clock::now());
    const int height = int(builder.height()), width = int(builder.width());
    const std::size_t toReduce = builder.rowsToReduce();
    int rank = 0;
    std::vector<BooleanPolynomial> fresh = builder.reduce(reductionThreads(height, width), true, rank);
    if (VERBOSE > 0)
        std::cout << "Boolean step " << _step << ": degree " << degree << ", " << pairs.size() << " pairs, matrix "
                  << height << "x" << width << ", " << fresh.size() << " new elements" << std::endl;
    if (VERBOSE > 1)
        std::cout << "  " << builder.pivots() << " pivots, " << toReduce << " rows to reduce; preprocessing "
                  << preprocessing << " s, pivot columns " << builder.reductionSeconds() << " s (pivot rows "
                  << builder.solveSeconds() << " s, product " << builder.productSeconds() << " s), echelon form "
                  << builder.echelonSeconds() << " s" << std::endl;
    if (std::int64_t(height) * width > _largest) _largest = std::int64_t(height) * width;
    notify(degree, height, width, rank, false);
    return fresh;
}

void BooleanIdeal::reduceBasis() {
    int top = 0;
    for (BooleanMonomial m : _activeLm) top = std::max(top, booleanDegree(m));
    StepBuilder builder(_polys, _active, _activeLm, _active.size() * 4, _nbVariable, top);
    for (int e : _active) builder.addReducer(_polys[std::size_t(e)], 0);
    for (int e : _active) builder.addRowToReduce(_polys[std::size_t(e)], 0, true);
    builder.preprocess(_threads);
    const int height = int(builder.height()), width = int(builder.width());
    int rank = 0;
    std::vector<BooleanPolynomial> tails = builder.reduce(reductionThreads(height, width), false, rank);
    _reduced.clear();
    for (std::size_t j = 0; j < _active.size(); ++j) {
        BooleanPolynomial p;
        p.reserve(tails[j].size() + 1);
        p.push_back(_activeLm[j]);
        p.insert(p.end(), tails[j].begin(), tails[j].end());
        _reduced.push_back(std::move(p));
    }
    std::sort(_reduced.begin(), _reduced.end(),
              [](const BooleanPolynomial& a, const BooleanPolynomial& b) { return booleanGreater(a.front(), b.front()); });
    if (std::int64_t(height) * width > _largest) _largest = std::int64_t(height) * width;
    notify(0, height, width, int(_active.size()), true);
}

void BooleanIdeal::f4() {
    _start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < _inputs.size(); ++i) queue(Pair{_inputs[i].front(), int(i), 0, PairKind::Input, -1});
    while (!queueEmpty() && !_one) {
        int degree = 0;
        std::vector<Pair> pairs = takeLowestDegree(degree);
        ++_step;
        std::vector<BooleanPolynomial> fresh = step(pairs, degree);
        const auto updateStart = Clock::now();
        const int first = int(_polys.size());
        // A constant ends the computation: the ideal is the whole ring.
        for (const BooleanPolynomial& p : fresh) _one = _one || p.front() == 0;
        if (!_one) {
            for (BooleanPolynomial& p : fresh) _polys.push_back(std::move(p));
            insert(first);
            applyCriterionB(first);
        }
        if (VERBOSE > 1)
            std::cout << "  pair update " << seconds(updateStart, Clock::now()) << " s, " << _active.size()
                      << " elements, " << _queued << " pairs queued" << std::endl;
    }
    if (_one) {
        _active.clear();
        _activeLm.clear();
        _reduced.assign(1, BooleanPolynomial{0});
        return;
    }
    if (_active.empty()) {
        _reduced.clear();
        return;
    }
    ++_step;
    reduceBasis();
}

void BooleanIdeal::notify(int degree, int height, int width, int rank, bool final) {
    const InstalledObserver observer = currentStepObserver();
    if (!observer.callback) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
    const StepInfo info{_step, degree, height, width, rank, int(_active.size()), _queued, elapsed, final};
    observer.callback(info, observer.data);
}

}  // namespace F4
