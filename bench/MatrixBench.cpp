// Prime-field matrix kernels and reduction.
//
//   addMultRow/<width>/<variant>: one lazy multiply-add over a 4000-entry row, reported
//     as entries per second (items_per_second).
//   normalizeRow/<width>/<variant>: canonical reduction of a 4000-entry lazy row (with
//     the copy that refills it); 64-bit words have only the scalar code.
//   echelonize/<width>/threads:<n>: echelonizePrime of a random 2000 x 4000 matrix laid
//     out as the builder does (1000 pivot rows, 1000 others, 40% of the entries right
//     of each leading entry nonzero), with the default kernels.  BENCH_VERBOSE=1 in the
//     environment prints the per-phase times of every run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <velmora/ElementPrime.h>
#include <velmora/Matrix.h>
#include <velmora/PrimeRowKernels.h>
#include <velmora/Settings.h>

using F4::ElementPrime;
using F4::Matrix;
using F4::PrimeKernelVariant;

namespace {

// Largest modulus of each width: the lazy bound is reached most often there.
template <typename W>
W benchModulus() {
    // The choice goes by word size, and if constexpr drops the other branches, so the 64-bit
    // literal is never converted to a narrower W. The last branch needs a long of more than 32
    // bits, as on 64-bit Linux.
    if constexpr (sizeof(W) == 2) return 251;
    else if constexpr (sizeof(W) == 4) return 65521;
    else return 4294967291L;
}

template <typename W>
W randomCanonical(std::mt19937_64& rng, W p) {
    // The range is symmetric around zero: for p = 251, h is 125 and the draw covers -125 to 125,
    // which is each of the 251 residues once, zero included.
    const long h = long(p / 2);
    return W(std::uniform_int_distribution<long>(-h, h)(rng));
}

// Two random canonical rows in one matrix: row 0 serves as the target and row 1 as the source. The
// values go straight into _element, with no field arithmetic on the way.
template <typename W>
struct RowPair {
    Matrix<ElementPrime<W>> m;
    explicit RowPair(int width, std::mt19937_64& rng) : m(2, width) {
        const W p = benchModulus<W>();
        for (int c = 0; c < width; ++c) {
            m._matrix[0][c]._element = randomCanonical(rng, p);
            m._matrix[1][c]._element = randomCanonical(rng, p);
        }
    }
};

template <typename W>
void addMultRowBench(benchmark::State& state, PrimeKernelVariant variant) {
    const int width = 4000;
    const W p = benchModulus<W>();
    ElementPrime<W>::setModulo(p);
    std::mt19937_64 rng(1);
    RowPair<W> rows(width, rng);
    // The kernels work on bare words, so this view holds only while an ElementPrime<W> is laid out
    // exactly as one W and a row is contiguous.
    W* target = reinterpret_cast<W*>(rows.m._matrix[0]);
    const W* source = reinterpret_cast<const W*>(rows.m._matrix[1]);
    const auto k = F4::primeKernelConstants(p, ElementPrime<W>::MAX);
    // A multiplier near the top of the canonical range keeps the products large: for p = 251 it is
    // 122, against a maximum of 125.
    const W c = W(p / 2 - 3);
    // The target is not refilled between iterations, so from the second one on the kernel starts
    // from the lazy values its previous call left there.
    for (auto _ : state) {
        switch (variant) {
            case PrimeKernelVariant::Avx2: F4::addMultRowPrimeAvx2(target, source, c, 0, width, k); break;
            case PrimeKernelVariant::Sse42: F4::addMultRowPrimeSse42(target, source, c, 0, width, k); break;
            default: F4::addMultRowPrimeScalar(target, source, c, 0, width, k); break;
        }
        // Nothing reads the row afterwards; these two calls force the compiler to treat the stores
        // as observable and keep the loop.
        benchmark::DoNotOptimize(target);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width);
}

template <typename W>
void normalizeRowBench(benchmark::State& state, PrimeKernelVariant variant) {
    const int width = 4000;
    const W p = benchModulus<W>();
    ElementPrime<W>::setModulo(p);
    std::mt19937_64 rng(2);
    Matrix<ElementPrime<W>> m(1, width);
    W* row = reinterpret_cast<W*>(m._matrix[0]);
    // The draws span the whole lazy interval from -MAX to MAX, far beyond the canonical one that
    // randomCanonical uses.
    const long bound = long(ElementPrime<W>::MAX);
    std::vector<W> lazy(width);
    for (W& x : lazy) x = W(std::uniform_int_distribution<long>(-bound, bound)(rng));
    for (auto _ : state) {
        // Normalization works in place, so without the refill all iterations but the first would
        // be timed on an already canonical row.
        std::copy(lazy.begin(), lazy.end(), row);  // a few percent of the time
        switch (variant) {
            case PrimeKernelVariant::Avx2: F4::normalizeRowPrimeAvx2(row, 0, width, p); break;
            case PrimeKernelVariant::Sse42: F4::normalizeRowPrimeSse42(row, 0, width, p); break;
            default: F4::normalizeRowPrimeScalar(row, 0, width, p); break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width);
}

// A random matrix with the builder's layout, kept as a template to copy from.
template <typename W>
struct Layout {
    // Pivot rows come first, and matrix columns 0 to nbPiv - 1 are the pivot columns, pivot row k
    // leading in column k.
    int height, width, nbPiv;
    std::vector<std::vector<W>> rows;
    std::vector<int> columnToMatrix, matrixToColumn, startCol, endCol;

    Layout(int nbPivot, int nbOther, int w, double density, std::uint64_t seed)
        : height(nbPivot + nbOther), width(w), nbPiv(nbPivot) {
        std::mt19937_64 rng(seed);
        const W p = benchModulus<W>();
        std::uniform_real_distribution<double> coin(0, 1);
        // Zeros are redrawn, so the density passed in is the actual probability of a nonzero
        // entry.
        auto nonzero = [&] {
            W x;
            do x = randomCanonical(rng, p);
            while (x == 0);
            return x;
        };
        // Monomial indices (0 = largest) of the pivot columns, the others after them.
        std::vector<int> monos(width);
        std::iota(monos.begin(), monos.end(), 0);
        std::shuffle(monos.begin(), monos.end(), rng);
        // Cutting a shuffled permutation gives a random pivot set without duplicates. Both parts
        // are sorted because the binary searches below need it and because columns then follow
        // monomial order within each block.
        std::vector<int> pm(monos.begin(), monos.begin() + nbPiv), other(monos.begin() + nbPiv, monos.end());
        std::sort(pm.begin(), pm.end());
        std::sort(other.begin(), other.end());
        matrixToColumn.resize(width);
        columnToMatrix.resize(width);
        for (int c = 0; c < width; ++c) {
            // With width 5 and pivot monomials {1, 3}, the others are {0, 2, 4}: matrixToColumn
            // becomes {1, 3, 0, 2, 4} and its inverse columnToMatrix {2, 0, 3, 1, 4}.
            matrixToColumn[c] = c < nbPiv ? pm[c] : other[c - nbPiv];
            columnToMatrix[matrixToColumn[c]] = c;
        }
        startCol.assign(height, 0);
        // First non-pivot column whose monomial comes after the lead of row k. In the example
        // above, lead 3 has two smaller indices in {0, 2, 4}, so startCol[1] = 2 + 2 = 4. Entries
        // of the other rows stay 0.
        for (int k = 0; k < nbPiv; ++k)
            startCol[k] = nbPiv + int(std::lower_bound(other.begin(), other.end(), pm[k]) - other.begin());
        // Row with leading column k and coefficient a: nonzero entries only right of
        // the lead in monomial order.
        auto makeRow = [&](int k, W a) {
            std::vector<W> r(width, 0);
            r[k] = a;
            for (int c = k + 1; c < nbPiv; ++c)
                if (coin(rng) < density) r[c] = nonzero();
            // Columns from nbPiv up to startCol[k] stay zero, since their monomials are larger
            // than the lead.
            for (int c = startCol[k]; c < width; ++c)
                if (coin(rng) < density) r[c] = nonzero();
            return r;
        };
        for (int k = 0; k < nbPiv; ++k) rows.push_back(makeRow(k, 1));
        std::vector<int> leads(nbOther);
        // Leads may repeat, so several rows can share a pivot column. They are sorted so that
        // endCol can be found by binary search.
        for (int& l : leads) l = int(rng() % nbPiv);
        std::sort(leads.begin(), leads.end());
        for (int l : leads) rows.push_back(makeRow(l, nonzero()));
        endCol.resize(width);
        // For a pivot column, the end is one past the last row that can be nonzero there: with
        // nbPiv = 2 and leads {0, 0, 1}, endCol[0] = 2 + 2 = 4, as the row with lead 1 is zero in
        // column 0.
        for (int c = 0; c < nbPiv; ++c)
            endCol[c] = nbPiv + int(std::upper_bound(leads.begin(), leads.end(), c) - leads.begin());
        // For the remaining columns the bound concerns pivot rows only: it counts those whose lead
        // precedes the column's monomial.
        for (int c = nbPiv; c < width; ++c)
            endCol[c] = int(std::lower_bound(pm.begin(), pm.end(), matrixToColumn[c]) - pm.begin());
    }
};

template <typename W>
const Layout<W>& echelonLayout() {
    // Built once per width on first use, so the runs at different thread counts reduce the same
    // matrix.
    static const Layout<W> layout(1000, 1000, 4000, 0.4, 3);
    return layout;
}

template <typename W>
void echelonizeBench(benchmark::State& state) {
    const Layout<W>& L = echelonLayout<W>();
    ElementPrime<W>::setModulo(benchModulus<W>());
    F4::NB_THREAD = int(state.range(0));
    // The presence of the variable decides, not its value.
    F4::VERBOSE = std::getenv("BENCH_VERBOSE") ? 2 : 0;
    int rank = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto m = std::make_unique<Matrix<ElementPrime<W>>>(L.height, L.width);
        for (int r = 0; r < L.height; ++r)
            std::copy(L.rows[r].begin(), L.rows[r].end(), reinterpret_cast<W*>(m->_matrix[r]));
        // The matrix receives raw pointers into these vectors, so they must outlive it. Fresh
        // copies in each iteration keep the shared layout unchanged whatever the reduction writes.
        std::vector<int> c2m(L.columnToMatrix), m2c(L.matrixToColumn), sc(L.startCol), ec(L.endCol);
        m->_nbPiv = L.nbPiv;
        m->_columnToMatrix = c2m.data();
        m->_matrixToColumn = m2c.data();
        m->_startCol = sc.data();
        m->_endCol = ec.data();
        state.ResumeTiming();
        rank = m->echelonize();
        state.PauseTiming();
        // Explicit, because the vectors are declared after m and would otherwise be destroyed
        // before it; it also keeps the deallocation out of the measured time.
        m.reset();
        state.ResumeTiming();
    }
    state.counters["rank"] = rank;
    // The thread count is a global setting, so it is put back to 1 for whatever runs next.
    F4::NB_THREAD = 1;
}

template <typename W>
void registerWidth(const char* name) {
    for (PrimeKernelVariant v : {PrimeKernelVariant::Scalar, PrimeKernelVariant::Sse42, PrimeKernelVariant::Avx2}) {
        // Running a kernel whose instructions the processor lacks would crash, so such variants
        // are not registered at all.
        if (!F4::primeKernelVariantSupported(v)) continue;
        benchmark::RegisterBenchmark(
            (std::string("addMultRow/") + name + "/" + F4::primeKernelVariantName(v)).c_str(),
            [v](benchmark::State& s) { addMultRowBench<W>(s, v); });
    }
    for (PrimeKernelVariant v : {PrimeKernelVariant::Scalar, PrimeKernelVariant::Sse42, PrimeKernelVariant::Avx2}) {
        if (!F4::primeKernelVariantSupported(v)) continue;
        benchmark::RegisterBenchmark(
            (std::string("normalizeRow/") + name + "/" + F4::primeKernelVariantName(v)).c_str(),
            [v](benchmark::State& s) { normalizeRowBench<W>(s, v); });
    }
    // Wall-clock time is what shows the gain from threads. The iteration count is fixed at two, as
    // each one also needs an untimed rebuild of the matrix.
    benchmark::RegisterBenchmark((std::string("echelonize/") + name).c_str(), echelonizeBench<W>)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(8)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    // Registration must come before RunSpecifiedBenchmarks, which runs only what is registered by
    // then.
    registerWidth<short>("16bit");
    registerWidth<int>("32bit");
    registerWidth<long>("64bit");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Records in the report which kernels the echelonize cases use, since their names do not tell.
    benchmark::AddCustomContext("prime kernels (default)", F4::primeKernelVariantName(F4::primeKernelVariant()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
