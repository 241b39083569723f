// Sparse step reduction (reduceStep) on random steps of the shape of a large F4 step:
// 20 000 reducers and 5 000 rows to reduce over 21 000 columns, 1 % of the entries right of
// each leading entry non-zero, the reducers of equal length sharing coefficient arrays in
// pairs as the multiples of one polynomial do.
//
//   reduceStep/<field>/threads:<n>: one reduceStep call per iteration; items_per_second
//     is rows to reduce per second.
//
// Fields: prime65521, prime4294967291 (the wrapping accumulator), gf2, gf2e8 (GF(2^8)).
// BENCH_SPARSE_SCALE=<f> in the environment scales the three sizes (default 1).
#include <benchmark/benchmark.h>

#include <velmora/SparseMatrix.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {


template <typename C>
struct RandomStep {
    F4::SparseStep<C> step;
    std::vector<std::vector<std::uint32_t>> columns;
    std::vector<std::vector<C>> coefficients;
};

double scale() {
    const char* s = std::getenv("BENCH_SPARSE_SCALE");
    const double v = s ? std::strtod(s, nullptr) : 1.0;
    return v > 0 ? v : 1.0;
}

template <typename C, class Draw>
std::unique_ptr<RandomStep<C>> makeStep(Draw draw, bool withCoefficients, std::uint32_t nbPivots = 20000,
                                        std::uint32_t nbRows = 5000, std::uint32_t width = 21000,
                                        double density = 0.01) {
    const double f = scale();
    nbPivots = std::uint32_t(nbPivots * f), nbRows = std::uint32_t(nbRows * f), width = std::uint32_t(width * f);
    std::unique_ptr<RandomStep<C>> r(new RandomStep<C>);
    std::mt19937_64 rng(12345);
    std::bernoulli_distribution keep(density);
    const std::size_t total = std::size_t(nbPivots) + nbRows;
    r->columns.reserve(total);
    r->coefficients.reserve(total);
    auto makeRow = [&](std::uint32_t first, bool monic) {
        std::vector<std::uint32_t> cols{first};
        for (std::uint32_t c = first + 1; c < width; ++c)
            if (keep(rng)) cols.push_back(c);
        std::vector<C> coefs;
        if (withCoefficients)
            for (std::size_t k = 0; k < cols.size(); ++k) coefs.push_back(k == 0 && monic ? C(1) : draw(rng));
        r->columns.push_back(std::move(cols));
        r->coefficients.push_back(std::move(coefs));
        return F4::SparseRowView<C>{r->columns.back().data(),
                                    withCoefficients ? r->coefficients.back().data() : nullptr,
                                    std::uint32_t(r->columns.back().size())};
    };
    r->step.width = width;
    r->step.nbPivots = nbPivots;
    std::vector<const C*> shared(width + 1, nullptr);
    for (std::uint32_t i = 0; i < nbPivots; ++i) {
        F4::SparseRowView<C> v = makeRow(i, true);
        if (withCoefficients) {
            if (shared[v.size]) {
                v.coefficients = shared[v.size];
                shared[v.size] = nullptr;
            } else {
                shared[v.size] = v.coefficients;
            }
        }
        r->step.reducers.push_back(v);
    }
    std::uniform_int_distribution<std::uint32_t> lead(0, std::max(nbPivots, width / 2));
    for (std::uint32_t i = 0; i < nbRows; ++i) r->step.rows.push_back(makeRow(lead(rng), false));
    return r;
}

template <class Field, typename C>
void run(benchmark::State& state, const RandomStep<C>& s, const Field& field, int threads) {

    std::size_t rank = 0;
    for (auto _ : state) {
        auto result = F4::reduceStep(s.step, field, threads);
        rank = result.size();
        benchmark::DoNotOptimize(result.columns.data());
    }
    state.counters["rank"] = double(rank);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(s.step.rows.size()));
}

void primeSmall(benchmark::State& state) {
    static auto s = makeStep<std::uint32_t>([](std::mt19937_64& g) { return std::uint32_t(1 + g() % 65520); }, true);
    run(state, *s, F4::PrimeField{65521}, int(state.range(0)));
}
void primeLarge(benchmark::State& state) {
    static auto s = makeStep<std::uint32_t>(
        [](std::mt19937_64& g) { return std::uint32_t(1 + g() % 4294967290u); }, true);
    run(state, *s, F4::PrimeField{4294967291u}, int(state.range(0)));
}
void binary(benchmark::State& state) {
    static auto s = makeStep<std::uint8_t>([](std::mt19937_64&) { return std::uint8_t(1); }, false);
    run(state, *s, F4::BinaryField{}, int(state.range(0)));
}
void extension8(benchmark::State& state) {
    static auto s = makeStep<std::uint64_t>([](std::mt19937_64& g) { return std::uint64_t(1 + g() % 255); }, true);
    run(state, *s, F4::BinaryExtensionField{0x11B, 8}, int(state.range(0)));
}

// The lower right block alone (no reducers): 2 000 rows over 2 000 columns at a given density
// (per mille), echelonized by the sparse path (1) or the dense one (2) at one thread, to
// choose the density from which the dense path is taken.
void blockPath(benchmark::State& state) {
    const double density = double(state.range(0)) / 1000;
    auto s = makeStep<std::uint32_t>([](std::mt19937_64& g) { return std::uint32_t(1 + g() % 65520); }, true,
                                     0, 2000, 2000, density);
    const F4::SparseReductionTuning saved = F4::sparseReductionTuning();
    F4::sparseReductionTuning().denseDensity = state.range(1) == 2 ? 0.0 : 2.0;
    F4::sparseReductionTuning().denseMinRows = 0;
    run(state, *s, F4::PrimeField{65521}, 1);
    F4::sparseReductionTuning() = saved;
}

void blockArgs(benchmark::internal::Benchmark* b) {
    for (int perMille : {2, 5, 10, 20, 50, 100, 200})
        for (int path : {1, 2}) b->Args({perMille, path});
}

// The main shape at one thread with phase 1 reducing the rows in groups (grouped:1, the
// default) or one at a time (grouped:0), mod 65521 (modulus:0) and mod 4294967291 (modulus:1).
void rowGroups(benchmark::State& state) {
    static auto small = makeStep<std::uint32_t>([](std::mt19937_64& g) { return std::uint32_t(1 + g() % 65520); }, true);
    static auto large = makeStep<std::uint32_t>(
        [](std::mt19937_64& g) { return std::uint32_t(1 + g() % 4294967290u); }, true);
    const F4::SparseReductionTuning saved = F4::sparseReductionTuning();
    F4::sparseReductionTuning().rowGrouping = state.range(0) ? F4::RowGrouping::Always : F4::RowGrouping::Off;
    if (state.range(1))
        run(state, *large, F4::PrimeField{4294967291u}, 1);
    else
        run(state, *small, F4::PrimeField{65521}, 1);
    F4::sparseReductionTuning() = saved;
}

// Small steps of the main shape (n reducers, n / 4 rows, 1.25 n columns, 1 %) at one thread, at
// 8 threads with the parallel regions forced open from the first row (forced:1,
// parallelMilliseconds 0) and at 8 threads with the default cut-off (forced:0): the default
// must never be slower than one thread.
void smallStep(benchmark::State& state) {
    const std::uint32_t n = std::uint32_t(state.range(0));
    auto s = makeStep<std::uint32_t>([](std::mt19937_64& g) { return std::uint32_t(1 + g() % 65520); }, true, n,
                                     n / 4, n + n / 4, 0.01);
    const F4::SparseReductionTuning saved = F4::sparseReductionTuning();
    if (state.range(2)) F4::sparseReductionTuning().parallelMilliseconds = 0;
    run(state, *s, F4::PrimeField{65521}, int(state.range(1)));
    F4::sparseReductionTuning() = saved;
}

void smallArgs(benchmark::internal::Benchmark* b) {
    for (int n : {200, 400, 800, 1600, 3200, 6400}) {
        b->Args({n, 1, 0});
        b->Args({n, 8, 1});
        b->Args({n, 8, 0});
    }
}

}  // namespace

BENCHMARK(smallStep)->Name("small/prime65521")->ArgNames({"n", "threads", "forced"})->Apply(smallArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(blockPath)->Name("block/prime65521")->ArgNames({"perMille", "dense"})->Apply(blockArgs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(rowGroups)->Name("groups/prime")->ArgNames({"grouped", "modulus"})->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(primeSmall)->Name("reduceStep/prime65521")->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(primeLarge)->Name("reduceStep/prime4294967291")->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(binary)->Name("reduceStep/gf2")->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(extension8)->Name("reduceStep/gf2e8")->ArgName("threads")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
