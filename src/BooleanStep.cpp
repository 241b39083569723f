// One F4 step of the Boolean engine: the rows of the selected pairs, symbolic preprocessing,
// the step matrix, its reduction, and the read-back of the new elements; and the final
// inter-reduction, which runs the same stages on the basis itself.

#include <velmora/BooleanIdeal.h>
#include <velmora/BooleanMatrix.h>

#include <algorithm>
#include <utility>

namespace F4 {
namespace {

// The monomials of a step, with a number each: open addressing on the 64-bit word.
class MonomialIndex {
public:
    explicit MonomialIndex(std::size_t expected) {
        std::size_t capacity = 64;
        while (capacity < 2 * expected) capacity <<= 1;
        _keys.assign(capacity, 0);
        _values.assign(capacity, -1);
        _mask = capacity - 1;
    }

    // The number of m, or -1.
    int find(BooleanMonomial m) const {
        for (std::size_t s = slot(m);; s = (s + 1) & _mask) {
            if (_values[s] < 0) return -1;
            if (_keys[s] == m) return _values[s];
        }
    }

    // Inserts m with the number `value` unless present; returns m's number and whether it is new.
    std::pair<int, bool> insert(BooleanMonomial m, int value) {
        if (2 * (_size + 1) > _keys.size()) grow();
        for (std::size_t s = slot(m);; s = (s + 1) & _mask) {
            if (_values[s] < 0) {
                _keys[s] = m;
                _values[s] = value;
                ++_size;
                return {value, true};
            }
            if (_keys[s] == m) return {_values[s], false};
        }
    }

    void renumber(BooleanMonomial m, int value) {
        for (std::size_t s = slot(m);; s = (s + 1) & _mask)
            if (_keys[s] == m) {
                _values[s] = value;
                return;
            }
    }

private:
    std::size_t slot(BooleanMonomial m) const { return std::size_t((m * 0x9E3779B97F4A7C15ULL) >> 20) & _mask; }

    void grow() {
        std::vector<BooleanMonomial> keys;
        std::vector<int> values;
        keys.swap(_keys);
        values.swap(_values);
        _keys.assign(keys.size() * 2, 0);
        _values.assign(keys.size() * 2, -1);
        _mask = _keys.size() - 1;
        _size = 0;
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (values[i] >= 0) insert(keys[i], values[i]);
    }

    std::vector<BooleanMonomial> _keys;
    std::vector<int> _values;
    std::size_t _mask = 0;
    std::size_t _size = 0;
};

// Symbolic preprocessing and the step matrix.  A row is kept as its recipe, a multiplier and a
// polynomial, and its product is formed when it is needed: once to number its monomials, once
// to write it into the matrix.  Each monomial that a leading monomial of the basis divides gets
// one reducer: (m / LM(g)) * g, whose leading monomial is m.
class StepBuilder {
public:
    StepBuilder(const std::vector<BooleanPolynomial>& basis, const std::vector<int>& active,
                const std::vector<BooleanMonomial>& activeLm, std::size_t expected)
        : _basis(basis), _active(active), _activeLm(activeLm), _index(expected) {}

    // u * p, or u * (p without its leading term) with `tail`; p must outlive the builder.
    void addRowToReduce(const BooleanPolynomial& p, BooleanMonomial u, bool tail = false) {
        const Recipe r{&p, u, tail};
        // Tails stay even when empty: the final reduction reads its rows back by position.
        if (enter(product(r)) || tail) _toReduce.push_back(r);
    }

    // A reducer chosen by the caller for its leading monomial u * LM(p); u shares no variable
    // with LM(p).
    void addReducer(const BooleanPolynomial& p, BooleanMonomial u) {
        const Recipe r{&p, u, false};
        enter(product(r));
        _reducerOf[std::size_t(_index.find(p.front() | u))] = int(_reducers.size());
        _reducers.push_back(r);
    }

    // Gives every monomial met so far, and every one its reducers bring, a reducer when a
    // leading monomial of the basis divides it: the shortest such element.
    void preprocess() {
        for (std::size_t i = 0; i < _monomials.size(); ++i) {
            if (_reducerOf[i] >= 0) continue;
            const BooleanMonomial m = _monomials[i];
            int best = -1;
            std::size_t bestLength = 0;
            for (std::size_t j = 0; j < _activeLm.size(); ++j) {
                if (!booleanDivides(_activeLm[j], m)) continue;
                const std::size_t length = _basis[std::size_t(_active[j])].size();
                if (best < 0 || length < bestLength) {
                    best = int(j);
                    bestLength = length;
                }
            }
            if (best < 0) continue;
            const Recipe r{&_basis[std::size_t(_active[std::size_t(best)])], m & ~_activeLm[std::size_t(best)], false};
            _reducerOf[i] = int(_reducers.size());
            _reducers.push_back(r);
            enter(product(r));
        }
    }

    std::size_t width() const { return _monomials.size(); }
    std::size_t height() const { return _toReduce.size() + _reducers.size(); }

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
        std::vector<int> reducerOfColumn(pivots);
        for (std::size_t c = 0; c < pivots; ++c) reducerOfColumn[c] = _reducerOf[order[c]];

        BitMatrix rows(int(_toReduce.size()), int(width));
#pragma omp parallel for num_threads(threads) schedule(dynamic, 64) if (threads > 1 && _toReduce.size() > 256)
        for (std::size_t i = 0; i < _toReduce.size(); ++i) write(_toReduce[i], rows.row(int(i)));
        reduceByPivotBlocks(
            rows, [&](int c, std::uint64_t* r) { write(_reducers[std::size_t(reducerOfColumn[std::size_t(c)])], r); },
            int(pivots), threads);

        // What is left lives in the non-pivot columns.
        BitMatrix d = columnSlice(rows, int(pivots), threads);
        rows = BitMatrix();
        std::vector<BooleanMonomial> freeMonomial(width - pivots);
        for (std::size_t j = 0; j < freeMonomial.size(); ++j) freeMonomial[j] = _monomials[order[pivots + j]];
        rank = echelon ? echelonizeBits(d, threads) : d.rows();
        std::vector<BooleanPolynomial> result;
        for (int i = 0; i < rank; ++i) result.push_back(readRow(d.row(i), d.words(), freeMonomial.data()));
        return result;
    }

private:
    struct Recipe {
        const BooleanPolynomial* poly;
        BooleanMonomial u;
        bool tail;
    };

    // The monomials of the product, in no particular order; terms that collide cancel.
    std::vector<BooleanMonomial>& product(const Recipe& r) {
        std::vector<BooleanMonomial>& out = _product;
        out.clear();
        BooleanMonomial overlap = 0;
        for (auto t = r.poly->begin() + (r.tail ? 1 : 0); t != r.poly->end(); ++t) {
            overlap |= *t & r.u;
            out.push_back(*t | r.u);
        }
        // Distinct terms disjoint from u stay distinct.
        if (overlap) {
            std::sort(out.begin(), out.end());
            std::size_t kept = 0;
            for (std::size_t i = 0; i < out.size();) {
                std::size_t j = i + 1;
                while (j < out.size() && out[j] == out[i]) ++j;
                if ((j - i) & 1) out[kept++] = out[i];
                i = j;
            }
            out.resize(kept);
        }
        return out;
    }

    // Adds the row's monomials, numbered by the index, into a bit row; colliding terms cancel.
    // Several threads at once.
    void write(const Recipe& r, std::uint64_t* bits) const {
        for (auto t = r.poly->begin() + (r.tail ? 1 : 0); t != r.poly->end(); ++t) {
            // A product that cancels in pairs was never numbered.
            const int c = _index.find(*t | r.u);
            if (c >= 0) bits[c >> 6] ^= std::uint64_t(1) << (c & 63);
        }
    }

    // Numbers the monomials of a row; returns whether it has any.
    bool enter(const std::vector<BooleanMonomial>& row) {
        for (BooleanMonomial t : row) {
            if (_index.insert(t, int(_monomials.size())).second) {
                _monomials.push_back(t);
                _reducerOf.push_back(-1);
            }
        }
        return !row.empty();
    }

    static BooleanPolynomial readRow(const std::uint64_t* r, int words, const BooleanMonomial* monomial) {
        BooleanPolynomial p;
        for (int w = 0; w < words; ++w)
            for (std::uint64_t bits = r[w]; bits; bits &= bits - 1) p.push_back(monomial[(w << 6) + __builtin_ctzll(bits)]);
        return p;
    }

    const std::vector<BooleanPolynomial>& _basis;
    const std::vector<int>& _active;
    const std::vector<BooleanMonomial>& _activeLm;
    MonomialIndex _index;
    std::vector<BooleanMonomial> _monomials;
    std::vector<int> _reducerOf;
    std::vector<BooleanMonomial> _product;
    std::vector<Recipe> _toReduce;
    std::vector<Recipe> _reducers;
};

}  // namespace
}  // namespace F4

#include <iostream>

#include <velmora/Settings.h>
#include <velmora/StepObserver.h>

namespace F4 {

BooleanIdeal::BooleanIdeal(int nbVariable, std::vector<BooleanPolynomial> generators, int threads)
    : _nbVariable(nbVariable), _threads(threads > 0 ? threads : 1) {
    for (BooleanPolynomial& g : generators)
        if (!g.empty()) _inputs.push_back(std::move(g));
}

std::vector<BooleanPolynomial> BooleanIdeal::step(const std::vector<Pair>& pairs, int degree) {
    StepBuilder builder(_polys, _active, _activeLm, pairs.size() * 64);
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
    builder.preprocess();
    const int height = int(builder.height()), width = int(builder.width());
    int rank = 0;
    std::vector<BooleanPolynomial> fresh = builder.reduce(_threads, true, rank);
    if (VERBOSE > 0)
        std::cout << "Boolean step " << _step << ": degree " << degree << ", " << pairs.size() << " pairs, matrix "
                  << height << "x" << width << ", " << fresh.size() << " new elements" << std::endl;
    if (std::int64_t(height) * width > _largest) _largest = std::int64_t(height) * width;
    notify(degree, height, width, rank, false);
    return fresh;
}

void BooleanIdeal::reduceBasis() {
    StepBuilder builder(_polys, _active, _activeLm, _active.size() * 64);
    for (int e : _active) builder.addReducer(_polys[std::size_t(e)], 0);
    for (int e : _active) builder.addRowToReduce(_polys[std::size_t(e)], 0, true);
    builder.preprocess();
    const int height = int(builder.height()), width = int(builder.width());
    int rank = 0;
    std::vector<BooleanPolynomial> tails = builder.reduce(_threads, false, rank);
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
    for (std::size_t i = 0; i < _inputs.size(); ++i) queue(Pair{_inputs[i].front(), int(i), 0, PairKind::Input});
    while (!queueEmpty() && !_one) {
        int degree = 0;
        std::vector<Pair> pairs = takeLowestDegree(degree);
        ++_step;
        std::vector<BooleanPolynomial> fresh = step(pairs, degree);
        for (BooleanPolynomial& p : fresh) {
            if (p.front() == 0) {
                _one = true;
                break;
            }
            _polys.push_back(std::move(p));
            update(int(_polys.size() - 1));
        }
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
    StepCallback callback = getStepCallback();
    if (!callback) return;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
    const StepInfo info{_step, degree, height, width, rank, int(_active.size()), _queued, elapsed, final};
    callback(info, getStepCallbackData());
}

}  // namespace F4
