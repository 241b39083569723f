// Replaying a trace modulo another prime: every recorded step is built straight from the
// trace, the rows pointing at the recorded columns and at the elements' coefficients, then
// reduced; its new leading columns must be the recorded ones.

#include <velmora/F4Trace.h>

namespace F4 {
namespace {

// An element of the replay by position.  Its terms are the recorded ones unless `own`; then
// `monomials` holds them, a subset of the recorded ones in the same order.
struct ReplayElement {
    std::vector<std::uint32_t> coefficients;
    std::vector<MonomialTable::Id> monomials;
    bool own = false;
};

// Whether every term of SUBSET is one of ALL's (both largest first).
bool isSubsequence(const std::vector<MonomialTable::Id>& subset, const std::vector<MonomialTable::Id>& all) {
    std::size_t j = 0;
    for (MonomialTable::Id m : subset) {
        while (j < all.size() && all[j] != m) ++j;
        if (j == all.size()) return false;
        ++j;
    }
    return true;
}

class Replay {
public:
    Replay(const F4Trace& trace, const PrimeField& field, int nbThread)
        : _trace(trace), _field(field), _nbThread(nbThread) {}

    bool addInput(SparsePolynomial<std::uint32_t>&& input) {
        const std::vector<MonomialTable::Id>& recorded = _trace.polynomials[_elements.size()];
        ReplayElement e;
        e.coefficients = std::move(input.coefficients);
        if (input.monomials != recorded) {
            if (input.monomials.empty() || input.monomials.front() != recorded.front() ||
                !isSubsequence(input.monomials, recorded))
                return false;
            e.own = true;
            e.monomials = std::move(input.monomials);
        }
        _elements.push_back(std::move(e));
        return true;
    }

    // Builds, reduces and checks one recorded step; the reduced rows are left in _result.
    bool reduce(const TraceStep& s) {
        std::size_t ownColumns = 0, ownCoefficients = 0;
        for (const std::vector<TraceRow>* rows : {&s.reducers, &s.rows})
            for (const TraceRow& r : *rows) {
                if (_elements[r.polynomial].own) ownColumns += r.size;
                if (_elements[r.polynomial].own || r.order != TraceRow::NO_ORDER) ownCoefficients += r.size;
            }
        // Reserved in full: the rows' views point into these arrays.
        _columns.clear();
        _columns.reserve(ownColumns);
        _coefficients.clear();
        _coefficients.reserve(ownCoefficients);
        SparseStep<std::uint32_t> step;
        step.width = s.width;
        step.nbPivots = std::uint32_t(s.reducers.size());
        // The recorded columns passed the check when the step was reduced first; the
        // coefficients are residues of elements that are monic.
        step.checked = true;
        step.reducers.reserve(s.reducers.size());
        step.rows.reserve(s.rows.size());
        for (const TraceRow& r : s.reducers) step.reducers.push_back(view(r));
        for (const TraceRow& r : s.rows) step.rows.push_back(view(r));
        _result = reduceStep<PrimeField>(step, _field, _nbThread);
        if (_result.size() != s.leads.size()) return false;
        for (std::size_t r = 0; r < _result.size(); ++r)
            if (_result.columns[_result.offsets[r]] != s.leads[r]) return false;
        return true;
    }

    // Reduced row r of the last step as an element that the trace records with the terms
    // RECORDED.
    bool element(const TraceStep& s, std::size_t r, const std::vector<MonomialTable::Id>& recorded, ReplayElement& e) const {
        const std::size_t begin = _result.offsets[r], end = _result.offsets[r + 1];
        const std::uint32_t nbPivots = std::uint32_t(s.reducers.size());
        e.coefficients.assign(_result.coefficients.begin() + std::ptrdiff_t(begin),
                              _result.coefficients.begin() + std::ptrdiff_t(end));
        bool same = end - begin == recorded.size();
        for (std::size_t k = begin; k < end && same; ++k)
            same = s.otherMonomials[_result.columns[k] - nbPivots] == recorded[k - begin];
        e.own = !same;
        e.monomials.clear();
        if (same) return true;
        for (std::size_t k = begin; k < end; ++k) e.monomials.push_back(s.otherMonomials[_result.columns[k] - nbPivots]);
        return isSubsequence(e.monomials, recorded);
    }

    bool step(const TraceStep& s) {
        // Every row of the step reduced to zero: nothing to build.
        if (s.rows.empty()) return s.leads.empty();
        if (!reduce(s)) return false;
        for (std::size_t r = 0; r < _result.size(); ++r) {
            const std::size_t position = _elements.size();
            if (position >= _trace.polynomials.size()) return false;
            _elements.emplace_back();
            if (!element(s, r, _trace.polynomials[position], _elements.back())) return false;
        }
        return true;
    }

    // The reduced basis in the order of the recorded one.
    bool finish(std::vector<SparsePolynomial<std::uint32_t>>& basis) {
        basis.clear();
        if (_trace.unit != F4Trace::NO_UNIT) {
            if (_trace.unit >= _elements.size()) return false;
            ReplayElement& e = _elements[_trace.unit];
            basis.emplace_back();
            basis.back().monomials = e.own ? std::move(e.monomials) : _trace.polynomials[_trace.unit];
            basis.back().coefficients = std::move(e.coefficients);
            return true;
        }
        if (!reduce(_trace.final)) return false;
        const TraceStep& s = _trace.final;
        const std::uint32_t nbPivots = std::uint32_t(s.reducers.size());
        for (std::uint32_t r : _trace.basisResult) {
            SparsePolynomial<std::uint32_t> p;
            const std::size_t begin = _result.offsets[r], end = _result.offsets[r + 1];
            for (std::size_t k = begin; k < end; ++k) p.monomials.push_back(s.otherMonomials[_result.columns[k] - nbPivots]);
            p.coefficients.assign(_result.coefficients.begin() + std::ptrdiff_t(begin),
                                  _result.coefficients.begin() + std::ptrdiff_t(end));
            basis.push_back(std::move(p));
        }
        return true;
    }

private:
    SparseRowView<std::uint32_t> view(const TraceRow& r) {
        const ReplayElement& e = _elements[r.polynomial];
        const std::uint32_t* columns = &_trace.columns[r.columns];
        const std::uint32_t* order = r.order == TraceRow::NO_ORDER ? nullptr : &_trace.orders[r.order];
        if (!e.own) {
            if (!order) return SparseRowView<std::uint32_t>{columns, e.coefficients.data(), r.size};
            const std::size_t at = _coefficients.size();
            for (std::uint32_t k = 0; k < r.size; ++k) _coefficients.push_back(e.coefficients[order[k]]);
            return SparseRowView<std::uint32_t>{columns, &_coefficients[at], r.size};
        }
        // The element lacks some recorded terms: where each recorded term is in it, if at all.
        const std::vector<MonomialTable::Id>& recorded = _trace.polynomials[r.polynomial];
        _where.assign(recorded.size(), -1);
        for (std::size_t k = 0, j = 0; k < recorded.size() && j < e.monomials.size(); ++k)
            if (recorded[k] == e.monomials[j]) _where[k] = std::int64_t(j++);
        const std::size_t columnsAt = _columns.size(), coefficientsAt = _coefficients.size();
        for (std::uint32_t k = 0; k < r.size; ++k) {
            const std::int64_t j = _where[order ? order[k] : k];
            if (j < 0) continue;
            _columns.push_back(columns[k]);
            _coefficients.push_back(e.coefficients[std::size_t(j)]);
        }
        return SparseRowView<std::uint32_t>{&_columns[columnsAt], &_coefficients[coefficientsAt],
                                            std::uint32_t(_columns.size() - columnsAt)};
    }

    const F4Trace& _trace;
    const PrimeField& _field;
    int _nbThread;
    std::vector<ReplayElement> _elements;
    std::vector<std::uint32_t> _columns, _coefficients;  // rows of the current step that need their own
    std::vector<std::int64_t> _where;
    SparseRowSet<std::uint32_t> _result;
};

}  // namespace

bool replayTrace(const F4Trace& trace, std::vector<SparsePolynomial<std::uint32_t>> inputs, const PrimeField& field,
                 int nbThread, std::vector<SparsePolynomial<std::uint32_t>>& basis) {
    if (!trace.valid || !trace.complete || inputs.size() < trace.nbInputs) return false;
    Replay replay(trace, field, nbThread);
    for (std::size_t i = 0; i < trace.nbInputs; ++i)
        if (!replay.addInput(std::move(inputs[i]))) return false;
    for (const TraceStep& s : trace.steps)
        if (!replay.step(s)) return false;
    return replay.finish(basis);
}

}  // namespace F4
