#ifndef VELMORA_NUMBER_SET_H
#define VELMORA_NUMBER_SET_H

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

namespace F4 {

// A set of monomial numbers with constant-time insertion and look-up and no allocation per
// element: one flag byte per number up to the largest seen, and the list of members, so that
// clearing costs the number of members, not the range.  Monomial numbers are never negative;
// a negative value is kept in a small hash set so the set stays correct for any integer.
class NumberSet {
public:
    // Inserts x; .second tells whether it was new (as std::unordered_set::insert does).
    std::pair<std::int32_t, bool> insert(std::int32_t x) {
        if (x < 0) return {x, _negative.insert(x).second};
        const std::size_t i = std::size_t(x);
        if (i >= _flags.size()) _flags.resize(grown(i + 1), 0);
        if (_flags[i]) return {x, false};
        _flags[i] = 1;
        _members.push_back(x);
        return {x, true};
    }
    std::size_t count(std::int32_t x) const {
        if (x < 0) return _negative.count(x);
        return std::size_t(x) < _flags.size() && _flags[std::size_t(x)] ? 1 : 0;
    }
    std::size_t size() const { return _members.size() + _negative.size(); }
    void clear() {
        for (std::int32_t x : _members) _flags[std::size_t(x)] = 0;
        _members.clear();
        _negative.clear();
    }

private:
    std::size_t grown(std::size_t needed) const {
        std::size_t n = _flags.size() < 1024 ? 1024 : _flags.size();
        while (n < needed) n *= 2;
        return n;
    }
    std::vector<std::uint8_t> _flags;
    std::vector<std::int32_t> _members;
    std::unordered_set<std::int32_t> _negative;
};

}  // namespace F4

#endif
