// Symbolic preprocessing: the rows of the pairs of lowest degree, then a reducer for every
// monomial of the step that a basis element's leading monomial divides, until no new
// monomial appears.  The first row with a given leading monomial is that monomial's reducer;
// the others are the rows to reduce.

#include <velmora/F4Context.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include <velmora/MemoryBudget.h>

#include "DivisorSearch.h"
#include "WorkerPool.h"

namespace F4 {
namespace {

constexpr std::size_t NOT_FOUND = ~std::size_t(0);

inline std::size_t slotOfRow(std::uint64_t key, std::size_t mask) {
    key ^= key >> 31;
    key *= 0x9E3779B97F4A7C15ull;
    return std::size_t(key >> 20) & mask;
}

// The key of a row among the rows of the previous step: its polynomial and multiplier.
inline std::uint64_t rowKey(const StepRow& row) { return std::uint64_t(row.polynomial) << 32 | row.multiplier; }

// Fetches the slot where previousRow(ctx, key) starts its search.
template <class Field>
void prefetchPreviousRow(const F4Context<Field>& ctx, std::uint64_t key) {
    if (ctx.previousKeys.empty()) return;
    const std::size_t s = slotOfRow(key, ctx.previousKeys.size() - 1);
    __builtin_prefetch(&ctx.previousKeys[s]);
    __builtin_prefetch(&ctx.previousOffsets[s]);
}

// The offset of a row of the previous step in previousTerms, or NOT_FOUND.
template <class Field>
std::size_t previousRow(const F4Context<Field>& ctx, std::uint64_t key) {
    if (ctx.previousKeys.empty()) return NOT_FOUND;
    const std::size_t mask = ctx.previousKeys.size() - 1;
    for (std::size_t s = slotOfRow(key, mask);; s = (s + 1) & mask) {
        if (ctx.previousKeys[s] == key) return ctx.previousOffsets[s];
        if (ctx.previousKeys[s] == F4Context<Field>::EMPTY) return NOT_FOUND;
    }
}

// A step has about as many terms as the one before, and its waves of reducers append them
// a few at a time: room for twice the previous step's terms is reserved up front, so that the
// array seldom has to grow (a small array grows by a copy of everything appended so far; a
// large one by remapping its pages).  Reserved memory that is never written costs address
// space only; where the system refuses the address space, the array grows as it needs.
// The array is the spare one of the context unless that holds far more than the room wanted:
// the pages it has written stay resident, and would be held for nothing.
template <class Field>
void reserveTerms(F4Context<Field>& ctx, SymbolicStep& step) {
    const std::size_t wanted = 2 * ctx.previousTerms.size();
    if (ctx.spareTerms.capacity() <= 2 * wanted) step.terms.swap(ctx.spareTerms);
    ctx.spareTerms = PlainArray<MonomialTable::Id>();
    step.terms.clear();
    try {
        step.terms.reserve(wanted);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
}

// The monomials a thread finds new to the step, with their previous marks.
using Claims = std::vector<std::pair<MonomialTable::Id, std::uint32_t>>;

// Marks the monomials of terms[0, count) as seen in this step and passes each one not seen
// before, with its previous mark, to claim(monomial, before).  With `shared`, other threads
// mark at the same time: each claims a monomial by an atomic exchange of its mark, so that
// exactly one of them passes it on.  Most terms repeat a monomial already marked: a plain
// read sees it without taking the cache line for writing.
template <bool shared, class Claim>
inline void markTerms(std::uint32_t* seen, std::uint32_t stamp, const MonomialTable::Id* terms, std::size_t count,
                      Claim&& claim) {
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t* mark = &seen[terms[k]];
        if (__atomic_load_n(mark, __ATOMIC_RELAXED) == stamp) continue;
        std::uint32_t before;
        if (shared) {
            before = __atomic_exchange_n(mark, stamp, __ATOMIC_RELAXED);
            if (before == stamp) continue;
        } else {
            before = *mark;
            *mark = stamp;
        }
        claim(terms[k], before);
    }
}

// Appends the monomials of multiplier * polynomial of every row of rows[first, rows.size())
// to the step's terms, in order, and marks the new ones.  A row of the previous step (the
// same multiple of the same polynomial, frequent when several steps have one degree) is
// copied instead of multiplied again.  The products that the table holds are looked up on up
// to ctx.nbThread threads, one per termsPerThread terms (the table is only read); those it lacks
// are inserted afterwards in order (MonomialTable::products, on several threads when they are
// many), so the table and the terms are the same at every thread count.
template <class Field>
void appendTerms(F4Context<Field>& ctx, SymbolicStep& step, std::vector<StepRow>& rows, std::size_t first) {
    MonomialTable& table = ctx.table;
    const std::size_t start = step.terms.size();
    std::size_t total = start;
    for (std::size_t r = first; r < rows.size(); ++r) {
        rows[r].begin = total;
        total += ctx.polynomials[rows[r].polynomial].monomials.size();
    }
    if (total > step.terms.capacity()) checkAllocation(2 * total * sizeof(MonomialTable::Id));
    step.terms.resize(total);  // unwritten: the loops below write every new entry
    const std::size_t count = rows.size() - first;
    std::vector<std::uint8_t> missed(count, 0);  // rows with a product the table lacks
    // A small wave is faster on the calling thread alone than with others woken for it.
    const int threads = threadsPer(total - start, sparseReductionTuning().termsPerThread, ctx.nbThread);
    std::vector<PerThread<std::vector<std::uint8_t>>> scratch(std::size_t(std::max(threads, 1)));
    for (auto& buffer : scratch) buffer.value.assign(table.scratchBytes(), 0);
    // A row is marked as soon as its terms are known, while they are in the caches: the
    // products found are in the table already, so the marks cover them.  A row that lacks
    // products is marked once they are made.  On one thread, so are the rows after it, so
    // that the new monomials come in the order of the rows.  On several threads each thread's
    // claims are appended in thread order afterwards: which thread claims a monomial that
    // several rows hold depends on timing, so the order of the new monomials may differ from
    // one run to the next; their set does not, and neither does anything made of it: the
    // reducers and the columns are sorted by monomial before the matrix is built.
    ctx.growMarks();
    std::uint32_t* seen = ctx.seen.data();
    const std::uint32_t stamp = ctx.stamp;
    std::vector<PerThread<Claims>> claims(std::size_t(std::max(threads, 1)));
    // On several threads, each thread lists the products its rows lack as it finds them (the
    // factor the row's multiplier multiplies, and where the product goes), while the row is in
    // its caches: gathered afterwards, every term of those rows would be read on the calling
    // thread from the caches of the threads that wrote them (eco-13: 11 million terms for 1.4
    // million missing products).  A row's entries are consecutive in its thread's list.
    struct Lacking {
        std::vector<MonomialTable::Id> factor;
        std::vector<MonomialTable::Id*> target;
    };
    struct LackedRow {
        std::uint32_t thread, count;
        std::size_t from;
    };
    std::vector<PerThread<Lacking>> lacking(threads > 1 ? std::size_t(threads) : 0);
    std::vector<LackedRow> lackedRow(threads > 1 ? count : 0);
    std::size_t deferred = count;  // on one thread: the first row left to mark afterwards
    auto addNew = [&step](MonomialTable::Id m, std::uint32_t before) {
        step.otherMonomials.push_back(m);
        step.lastSeen.push_back(before);
    };
    auto markRow = [&](int thread, const MonomialTable::Id* terms, std::size_t size) {
        if (threads <= 1) {
            markTerms<false>(seen, stamp, terms, size, addNew);
        } else {
            Claims& out = claims[std::size_t(thread)].value;
            markTerms<true>(seen, stamp, terms, size,
                            [&out](MonomialTable::Id m, std::uint32_t before) { out.emplace_back(m, before); });
        }
    };
    // The probe for a row of the previous step reads previousKeys and previousOffsets at a
    // random place, out of the caches for a step of many rows: the probe of a row some rows
    // ahead is fetched meanwhile.  (Fetching the terms of a row found there as well made the
    // marks that follow slower by as much as it made the copies faster.)
    constexpr std::size_t ahead = 8;
    parallelFor(threads, 0, count, [&](int thread, std::size_t i) {
        if (i + ahead < count) prefetchPreviousRow(ctx, rowKey(rows[first + i + ahead]));
        const StepRow& row = rows[first + i];
        const std::vector<MonomialTable::Id>& monomials = ctx.polynomials[row.polynomial].monomials;
        MonomialTable::Id* out = &step.terms[row.begin];
        if (table.degree(row.multiplier) == 0) {
            std::copy(monomials.begin(), monomials.end(), out);
        } else if (const std::size_t again = previousRow(ctx, rowKey(row));
                   again != NOT_FOUND) {
            const MonomialTable::Id* terms = &ctx.previousTerms[again];
            std::copy(terms, terms + monomials.size(), out);
        } else if ((missed[i] = table.findProducts(row.multiplier, monomials.data(), out, monomials.size(),
                                                   scratch[std::size_t(thread)].value.data()))) {
            if (threads <= 1) {
                deferred = std::min(deferred, i);
            } else {
                Lacking& list = lacking[std::size_t(thread)].value;
                const std::size_t from = list.factor.size();
                for (std::size_t k = 0; k < monomials.size(); ++k)
                    if (out[k] == MonomialTable::NONE) {
                        list.factor.push_back(monomials[k]);
                        list.target.push_back(&out[k]);
                    }
                lackedRow[i] = LackedRow{std::uint32_t(thread), std::uint32_t(list.factor.size() - from), from};
            }
            return;  // marked once the missing products are in the table
        }
        if (threads > 1 || i < deferred) markRow(thread, out, monomials.size());
    });
    auto appendClaims = [&] {
        for (const auto& out : claims)
            for (const auto& [m, before] : out.value) addNew(m, before);
    };
    appendClaims();
    // The missing products, in order, a batch at a time (on several threads when a batch is
    // large: the rows of a wave lack the same few monomials many times over).  One thread
    // takes small batches: its gathered factors and targets, 20 bytes a product, stay in the
    // caches and add nothing to the peak memory (2^20 products a batch held noon-9's at 257
    // against 245 MB).
    const std::size_t batch = ctx.nbThread > 1 ? std::size_t(1) << 18 : std::size_t(4096);
    std::vector<MonomialTable::Id> factorA, factorB, product;
    std::vector<MonomialTable::Id*> target;
    auto insertBatch = [&] {
        product.resize(factorA.size());
        table.products(factorA.data(), factorB.data(), product.data(), factorA.size(), ctx.nbThread);
        // The targets are in the rows, each in the caches of the thread that wrote it.
        constexpr std::size_t block = 4096;
        const std::size_t blocks = (target.size() + block - 1) / block;
        parallelFor(threads > 1 && blocks > 1 ? threads : 1, 0, blocks, [&](int, std::size_t b) {
            for (std::size_t j = b * block; j < std::min(target.size(), (b + 1) * block); ++j) *target[j] = product[j];
        });
        factorA.clear(), factorB.clear(), target.clear();
    };
    if (threads > 1) {
        // Runs of rows with at most a batch of missing products in all (a row with more is a run
        // of its own): the threads' lists of a run are copied side by side on the threads, then
        // inserted.
        std::vector<std::size_t> at(count);
        for (std::size_t i = 0; i < count;) {
            std::size_t n = 0, j = i;
            for (; j < count; ++j) {
                if (!missed[j]) continue;
                if (n > 0 && n + lackedRow[j].count > batch) break;
                at[j] = n;
                n += lackedRow[j].count;
            }
            factorA.resize(n), factorB.resize(n), target.resize(n);
            parallelFor(n >= (std::size_t(1) << 12) ? threads : 1, i, j, [&](int, std::size_t r) {
                if (!missed[r]) return;
                const LackedRow& lacked = lackedRow[r];
                const Lacking& list = lacking[lacked.thread].value;
                std::fill_n(factorA.begin() + std::ptrdiff_t(at[r]), lacked.count, rows[first + r].multiplier);
                std::copy_n(list.factor.begin() + std::ptrdiff_t(lacked.from), lacked.count,
                            factorB.begin() + std::ptrdiff_t(at[r]));
                std::copy_n(list.target.begin() + std::ptrdiff_t(lacked.from), lacked.count,
                            target.begin() + std::ptrdiff_t(at[r]));
            });
            if (n > 0) insertBatch();
            i = j;
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            if (!missed[i]) continue;
            const StepRow& row = rows[first + i];
            const std::vector<MonomialTable::Id>& monomials = ctx.polynomials[row.polynomial].monomials;
            MonomialTable::Id* out = &step.terms[row.begin];
            for (std::size_t k = 0; k < monomials.size(); ++k) {
                if (out[k] != MonomialTable::NONE) continue;
                factorA.push_back(row.multiplier);
                factorB.push_back(monomials[k]);
                target.push_back(&out[k]);
                if (factorA.size() == batch) insertBatch();
            }
        }
        if (!factorA.empty()) insertBatch();
    }
    // Then the rows left: in order on one thread; on several, shared as above when they are
    // many (a wave of katsura-11 can have half of its terms in rows that lack a product).
    ctx.growMarks();
    seen = ctx.seen.data();
    if (threads <= 1) {
        for (std::size_t i = deferred; i < count; ++i)
            markRow(0, &step.terms[rows[first + i].begin], ctx.polynomials[rows[first + i].polynomial].monomials.size());
        return;
    }
    std::vector<std::uint32_t> left;
    std::size_t leftTerms = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (missed[i]) {
            left.push_back(std::uint32_t(i));
            leftTerms += ctx.polynomials[rows[first + i].polynomial].monomials.size();
        }
    for (auto& out : claims) out.value.clear();
    parallelFor(std::min(threads, threadsPer(leftTerms, sparseReductionTuning().termsPerThread, ctx.nbThread)), 0,
                left.size(), [&](int thread, std::size_t j) {
                    const StepRow& row = rows[first + left[j]];
                    markRow(thread, &step.terms[row.begin], ctx.polynomials[row.polynomial].monomials.size());
                });
    appendClaims();
}

}  // namespace

template <class Field>
void selectPairs(F4Context<Field>& ctx, SymbolicStep& step) {
    MonomialTable& table = ctx.table;
    ++ctx.stamp;
    ctx.growMarks();
    auto first = ctx.pairs.begin();
    reserveTerms(ctx, step);
    std::vector<SparsePair> selected = std::move(first->second);
    step.degree = first->first;
    ctx.pairs.erase(first);
    ctx.nbPairs -= selected.size();
    step.selectedPairs = selected.size();

    std::unordered_set<std::uint64_t> rows;
    rows.reserve(2 * selected.size());
    for (const SparsePair& p : selected) {
        for (std::uint32_t g : {p.i, p.j}) {
            const MonomialTable::Id u = table.quotient(p.lcm, ctx.polynomials[g].lead());
            if (!rows.insert(std::uint64_t(g) << 32 | u).second) continue;
            StepRow row{g, u, p.lcm, 0};
            ctx.growMarks();
            if (ctx.pivot[p.lcm] != ctx.stamp) {
                ctx.pivot[p.lcm] = ctx.stamp;
                ctx.divisorBest[p.lcm] = F4Context<Field>::UNKNOWN;  // no search in this step
                step.reducers.push_back(row);
            } else {
                step.rows.push_back(row);
            }
        }
    }
    appendTerms(ctx, step, step.reducers, 0);
    appendTerms(ctx, step, step.rows, 0);
    step.pairRows = step.reducers.size() + step.rows.size();
    step.pairMonomials = step.otherMonomials.size();
}

template <class Field>
void symbolicPreprocessing(F4Context<Field>& ctx, SymbolicStep& step, bool excludeLeads) {
    MonomialTable& table = ctx.table;
    const std::uint32_t blocked = ctx.stamp | 0x80000000u;
    if (excludeLeads)
        for (const StepRow& row : step.rows) ctx.pivot[row.lead] = blocked;
    // The monomials are taken in waves: the divisors of a wave (every monomial found so far)
    // are searched on several threads, the wave's reducers are added in order, and their
    // monomials make the next wave.  One monomial at a time would visit the same monomials in
    // the same order and add the same reducers.
    const DivisorSearch<Field> search(ctx, !excludeLeads);
    const std::size_t nbBasis = search.basisSize();
    std::vector<std::uint32_t> divisor;
    std::vector<MonomialTable::Id> multiplier;  // the reducer's multiplier when the table has it
    std::vector<PerThread<std::vector<std::uint32_t>>> candidates;
    std::vector<PerThread<std::vector<std::uint8_t>>> exponents;
    for (std::size_t next = 0; next < step.otherMonomials.size();) {
        const std::size_t end = step.otherMonomials.size();
        divisor.assign(end - next, std::uint32_t(nbBasis));
        multiplier.resize(end - next);
        const int threads = threadsPer((end - next) * nbBasis, sparseReductionTuning().parallelDivisorTests, ctx.nbThread);
        if (candidates.size() < std::size_t(std::max(threads, 1))) candidates.resize(std::size_t(std::max(threads, 1)));
        for (auto& buffer : candidates) buffer.value.resize(nbBasis + 1);
        if (exponents.size() < candidates.size()) exponents.resize(candidates.size());
        for (auto& buffer : exponents) buffer.value.resize(table.scratchBytes());
        // Each monomial of a wave is another one: its remembered search is its own.
        parallelFor(threads, next, end, [&](int thread, std::size_t i) {
            const MonomialTable::Id m = step.otherMonomials[i];
            if (ctx.pivot[m] == ctx.stamp || ctx.pivot[m] == blocked) return;
            const std::uint32_t before = i < step.lastSeen.size() ? step.lastSeen[i] : 0;
            const std::size_t best = search.find(m, before, candidates[std::size_t(thread)].value.data());
            divisor[i - next] = std::uint32_t(best);
            // The multiplier is looked up here, on several threads; the calling thread inserts
            // those the table lacks below, in order, as it would insert every one alone.
            if (best < nbBasis)
                multiplier[i - next] = table.findQuotient(m, ctx.basisLead[best], exponents[std::size_t(thread)].value.data());
        });
        const std::size_t firstReducer = step.reducers.size();
        for (std::size_t i = next; i < end; ++i) {
            const std::size_t best = divisor[i - next];
            if (best == nbBasis) continue;
            const MonomialTable::Id m = step.otherMonomials[i];
            ctx.pivot[m] = ctx.stamp;
            const MonomialTable::Id u = multiplier[i - next];
            step.reducers.push_back(
                StepRow{ctx.basis[best], u != MonomialTable::NONE ? u : table.quotient(m, ctx.basisLead[best]), m, 0});
        }
        appendTerms(ctx, step, step.reducers, firstReducer);
        next = end;
    }
    if (excludeLeads)
        for (const StepRow& row : step.rows) ctx.pivot[row.lead] = 0;
}

template <class Field>
void rememberRows(F4Context<Field>& ctx, SymbolicStep& step) {
    std::size_t size = 16;
    while (size < 2 * (step.reducers.size() + step.rows.size())) size *= 2;
    ctx.previousKeys.assign(size, F4Context<Field>::EMPTY);
    ctx.previousOffsets.assign(size, 0);
    const std::size_t mask = size - 1;
    for (const std::vector<StepRow>* rows : {&step.reducers, &step.rows})
        for (const StepRow& row : *rows) {
            const std::uint64_t key = rowKey(row);
            std::size_t s = slotOfRow(key, mask);
            while (ctx.previousKeys[s] != F4Context<Field>::EMPTY && ctx.previousKeys[s] != key) s = (s + 1) & mask;
            if (ctx.previousKeys[s] == key) continue;  // the first of equal rows, as before
            ctx.previousKeys[s] = key;
            ctx.previousOffsets[s] = row.begin;
        }
    ctx.previousTerms.swap(step.terms);
    ctx.spareTerms.swap(step.terms);
}

template void rememberRows<PrimeField>(F4Context<PrimeField>&, SymbolicStep&);
template void rememberRows<BinaryField>(F4Context<BinaryField>&, SymbolicStep&);
template void rememberRows<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&);
template void selectPairs<PrimeField>(F4Context<PrimeField>&, SymbolicStep&);
template void selectPairs<BinaryField>(F4Context<BinaryField>&, SymbolicStep&);
template void selectPairs<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&);
template void symbolicPreprocessing<PrimeField>(F4Context<PrimeField>&, SymbolicStep&, bool);
template void symbolicPreprocessing<BinaryField>(F4Context<BinaryField>&, SymbolicStep&, bool);
template void symbolicPreprocessing<BinaryExtensionField>(F4Context<BinaryExtensionField>&, SymbolicStep&, bool);

}  // namespace F4
