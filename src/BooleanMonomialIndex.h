#ifndef VELMORA_SRC_BOOLEAN_MONOMIAL_INDEX_H
#define VELMORA_SRC_BOOLEAN_MONOMIAL_INDEX_H

// A number for each Boolean monomial met: the index of a step's columns, and of leading
// monomials.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <velmora/BooleanMonomial.h>

namespace F4 {

// C(n, k) for 0 <= k <= n <= 64, saturated at 2^62.
struct BinomialTable {
    std::uint64_t value[65][65];
    constexpr BinomialTable() : value() {
        for (int a = 0; a <= 64; ++a) {
            value[a][0] = 1;
            for (int b = 1; b <= a; ++b) {
                const std::uint64_t sum = value[a - 1][b - 1] + value[a - 1][b];
                value[a][b] = sum < (std::uint64_t(1) << 62) ? sum : (std::uint64_t(1) << 62);
            }
        }
    }
};
inline constexpr BinomialTable BINOMIALS{};

// The monomials of a step, with a number each.  When every monomial has at most `maxDegree`
// of `nbVariable` variables and there are few enough of those, a monomial's number is kept in
// an array at its rank among them (degree first, then the combinatorial rank of its set of
// variables); otherwise in an open-addressing table on the 64-bit word, kept at most half
// full.
class BooleanMonomialIndex {
public:
    BooleanMonomialIndex(std::size_t expected, int nbVariable = 0, int maxDegree = -1) {
        if (maxDegree >= 0 && nbVariable > 0) {
            std::size_t total = 0;
            for (int k = 0; k <= maxDegree && k <= nbVariable && total <= DENSE_LIMIT; ++k) {
                _offset[std::size_t(k)] = total;
                total += std::size_t(binomial(nbVariable, k));
            }
            if (total <= DENSE_LIMIT) {
                _dense.assign(total, -1);
                _maxDegree = maxDegree;
                return;
            }
        }
        std::size_t capacity = 1024;
        while (capacity < 2 * expected) capacity <<= 1;
        _slots.assign(capacity, Slot{0, -1});
        _mask = capacity - 1;
    }

    // The number of m, or -1.
    int find(BooleanMonomial m) const {
        if (_maxDegree >= 0) return _dense[rank(m)];
        for (std::size_t s = slot(m);; s = (s + 1) & _mask) {
            const Slot& e = _slots[s];
            if (e.value < 0) return -1;
            if (e.key == m) return e.value;
        }
    }

    // Inserts m with the number `value` unless present; returns m's number and whether it is new.
    std::pair<int, bool> insert(BooleanMonomial m, int value) {
        if (_maxDegree >= 0) {
            if (booleanDegree(m) > _maxDegree) throw std::logic_error("Boolean step: a monomial above the step degree");
            int& e = _dense[rank(m)];
            if (e >= 0) return {e, false};
            e = value;
            return {value, true};
        }
        if (2 * (_size + 1) > _slots.size()) grow();
        for (std::size_t s = slot(m);; s = (s + 1) & _mask) {
            Slot& e = _slots[s];
            if (e.value < 0) {
                e = Slot{m, value};
                ++_size;
                return {value, true};
            }
            if (e.key == m) return {e.value, false};
        }
    }

    // Whether the numbers are kept in the array: then every monomial the index takes has a rank
    // below ranks(), its own (0 for the table).
    std::size_t ranks() const { return _maxDegree >= 0 ? _dense.size() : 0; }
    std::size_t rankOf(BooleanMonomial m) const { return rank(m); }

    // Gives the present monomial m a new number.
    void renumber(BooleanMonomial m, int value) {
        if (_maxDegree >= 0) {
            _dense[rank(m)] = value;
            return;
        }
        for (std::size_t s = slot(m);; s = (s + 1) & _mask)
            if (_slots[s].key == m && _slots[s].value >= 0) {
                _slots[s].value = value;
                return;
            }
    }

private:
    static constexpr std::size_t DENSE_LIMIT = std::size_t(1) << 22;

    struct Slot {
        BooleanMonomial key;
        int value;  // -1: empty
    };

    static std::uint64_t binomial(int n, int k) { return k < 0 || k > n ? 0 : BINOMIALS.value[n][k]; }

    // Position of m among the monomials of degree <= _maxDegree: the monomials of lower degree,
    // then sum over its variables p_1 < ... < p_k of C(p_i, i).
    std::size_t rank(BooleanMonomial m) const {
        std::size_t r = _offset[std::size_t(booleanDegree(m))];
        int i = 1;
        for (; m; m &= m - 1, ++i) r += std::size_t(BINOMIALS.value[__builtin_ctzll(m)][i]);
        return r;
    }

    std::size_t slot(BooleanMonomial m) const { return std::size_t((m * 0x9E3779B97F4A7C15ULL) >> 32) & _mask; }

    void grow() {
        std::vector<Slot> old;
        old.swap(_slots);
        _slots.assign(old.size() * 2, Slot{0, -1});
        _mask = _slots.size() - 1;
        _size = 0;
        for (const Slot& e : old)
            if (e.value >= 0) insert(e.key, e.value);
    }

    int _maxDegree = -1;  // >= 0: the array is in use
    std::size_t _offset[66] = {};
    std::vector<int> _dense;
    std::vector<Slot> _slots;
    std::size_t _mask = 0;
    std::size_t _size = 0;
};

}  // namespace F4

#endif
