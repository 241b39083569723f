// The elimination of Boolean F4 steps against M4RI, on the largest step matrix of a planted
// system (20 dense quadrics in 20 variables over GF(2) with the field equations, as the
// Boolean engine builds it).
//
//   step/own/threads:<n>:      the library's reduction of the whole step: A^-1 B and
//                              D + C A^-1 B through tables, then the echelon form of D.
//   step/m4ri/<m4ri|pluq>:     mzd_echelonize_m4ri / mzd_echelonize_pluq (full, reduced form)
//                              of the whole step matrix [A B; C D].
//   remainder/own, remainder/m4ri/<m4ri|pluq>: the echelon form of D + C A^-1 B only.
//   solve/threads:<n>:         A^-1 B alone.
//   product/threads:<n>:       D + C A^-1 B alone, A^-1 B given.
//
// VELMORA_BENCH_BOOLEAN_N=N takes the system in N variables instead (N dense quadrics).
//
// The M4RI cases are built when pkg-config finds m4ri.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <velmora/BooleanMatrix.h>
#include <velmora/libvelmora.h>

#ifdef VELMORA_BENCH_M4RI
extern "C" {
#include <m4ri/m4ri.h>
}
#endif

using F4::BitMatrix;

namespace {

struct Step {
    BitMatrix a, b, c, d;
};

Step largest;

void keepLargest(const BitMatrix& a, const BitMatrix& b, const BitMatrix& c, const BitMatrix& d) {
    const auto size = [](const BitMatrix& x, const BitMatrix& y) {
        return (std::int64_t(x.rows()) + y.rows()) * (std::int64_t(x.columns()) + y.columns());
    };
    if (size(a, c) + size(b, d) > size(largest.a, largest.c) + size(largest.b, largest.d)) largest = Step{a, b, c, d};
}

const Step& step() {
    static const bool built = [] {
        const char* given = std::getenv("VELMORA_BENCH_BOOLEAN_N");
        const int n = given ? std::atoi(given) : 20;
        std::mt19937_64 rng(20261222);
        std::vector<int> solution(n);
        for (int& v : solution) v = int(rng() & 1);
        std::vector<std::string> names, gens;
        for (int i = 0; i < n; ++i) names.push_back("x" + std::to_string(i));
        for (int e = 0; e < n; ++e) {
            std::string p;
            int value = 0;
            for (int i = 0; i < n; ++i)
                for (int j = i; j < n; ++j)
                    if (rng() & 1) {
                        p += (p.empty() ? "" : "+") + names[std::size_t(i)] + (i == j ? "" : "*" + names[std::size_t(j)]);
                        value ^= solution[std::size_t(i)] & solution[std::size_t(j)];
                    }
            gens.push_back(value ? p + "+1" : p);
        }
        for (const std::string& x : names) gens.push_back(x + "^2+" + x);
        F4::setSplitMatrixObserver(keepLargest);
        groebnerBasisGF2F4(n, names, gens, 1, 0);
        F4::setSplitMatrixObserver(nullptr);
        return true;
    }();
    (void)built;
    return largest;
}

// The share of set bits in m.
double density(const BitMatrix& m) {
    std::int64_t set = 0;
    for (int r = 0; r < m.rows(); ++r)
        for (int w = 0; w < m.words(); ++w) set += __builtin_popcountll(m.row(r)[w]);
    return m.rows() && m.columns() ? double(set) / (double(m.rows()) * m.columns()) : 0;
}

void label(benchmark::State& state, const Step& s) {
    state.SetLabel(std::to_string(s.a.rows() + s.c.rows()) + "x" + std::to_string(s.a.columns() + s.b.columns()) + ", " +
                   std::to_string(s.a.rows()) + " pivots, density A " + std::to_string(density(s.a)) + ", C " +
                   std::to_string(density(s.c)));
}

void ownStep(benchmark::State& state) {
    const Step& s = step();
    for (auto _ : state) {
        state.PauseTiming();
        BitMatrix b = s.b, d = s.d;
        state.ResumeTiming();
        F4::reduceSplit(s.a, b, s.c, d, int(state.range(0)));
        benchmark::DoNotOptimize(F4::echelonizeBits(d, int(state.range(0))));
    }
    label(state, s);
}
BENCHMARK(ownStep)->Name("step/own")->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void ownSolve(benchmark::State& state) {
    const Step& s = step();
    for (auto _ : state) {
        state.PauseTiming();
        BitMatrix b = s.b;
        state.ResumeTiming();
        F4::solvePivotRows(s.a, b, int(state.range(0)));
    }
    label(state, s);
}
BENCHMARK(ownSolve)->Name("solve")->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void ownProduct(benchmark::State& state) {
    const Step& s = step();
    static const BitMatrix solved = [&] {
        BitMatrix b = s.b;
        F4::solvePivotRows(s.a, b, 1);
        return b;
    }();
    for (auto _ : state) {
        state.PauseTiming();
        BitMatrix d = s.d;
        state.ResumeTiming();
        F4::addPivotProduct(d, 0, s.c, solved, int(state.range(0)));
    }
    label(state, s);
}
BENCHMARK(ownProduct)->Name("product")->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BitMatrix remainder() {
    const Step& s = step();
    BitMatrix b = s.b, d = s.d;
    F4::reduceSplit(s.a, b, s.c, d, 1);
    return d;
}

void ownRemainder(benchmark::State& state) {
    const BitMatrix d0 = remainder();
    for (auto _ : state) {
        state.PauseTiming();
        BitMatrix d = d0;
        state.ResumeTiming();
        benchmark::DoNotOptimize(F4::echelonizeBits(d, 1));
    }
    state.SetLabel(std::to_string(d0.rows()) + "x" + std::to_string(d0.columns()));
}
BENCHMARK(ownRemainder)->Name("remainder/own")->Unit(benchmark::kMillisecond);

#ifdef VELMORA_BENCH_M4RI
// Copies the blocks of m into M4RI's matrix at row r0, column c0, bit by bit.
void copyInto(mzd_t* out, const BitMatrix& m, int r0, int c0) {
    for (int r = 0; r < m.rows(); ++r)
        for (int w = 0; w < m.words(); ++w)
            for (std::uint64_t bits = m.row(r)[w]; bits; bits &= bits - 1)
                mzd_write_bit(out, r0 + r, c0 + (w << 6) + __builtin_ctzll(bits), 1);
}

// Echelon form of copies of m, by mzd_echelonize_pluq when the argument is 1, else
// mzd_echelonize_m4ri; frees m.
void timeM4ri(benchmark::State& state, mzd_t* m) {
    for (auto _ : state) {
        state.PauseTiming();
        mzd_t* copy = mzd_copy(nullptr, m);
        state.ResumeTiming();
        benchmark::DoNotOptimize(state.range(0) ? mzd_echelonize_pluq(copy, 1) : mzd_echelonize_m4ri(copy, 1, 0));
        state.PauseTiming();
        mzd_free(copy);
        state.ResumeTiming();
    }
    mzd_free(m);
}

void m4riStep(benchmark::State& state) {
    const Step& s = step();
    mzd_t* full = mzd_init(s.a.rows() + s.c.rows(), s.a.columns() + s.b.columns());
    copyInto(full, s.a, 0, 0);
    copyInto(full, s.b, 0, s.a.columns());
    copyInto(full, s.c, s.a.rows(), 0);
    copyInto(full, s.d, s.a.rows(), s.a.columns());
    timeM4ri(state, full);
    label(state, s);
}
BENCHMARK(m4riStep)->Name("step/m4ri")->ArgName("pluq")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void m4riRemainder(benchmark::State& state) {
    const BitMatrix d0 = remainder();
    mzd_t* full = mzd_init(d0.rows(), d0.columns());
    copyInto(full, d0, 0, 0);
    timeM4ri(state, full);
    state.SetLabel(std::to_string(d0.rows()) + "x" + std::to_string(d0.columns()));
}
BENCHMARK(m4riRemainder)->Name("remainder/m4ri")->ArgName("pluq")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
