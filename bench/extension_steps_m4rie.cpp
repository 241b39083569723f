// The largest steps of a real GF(2^n) computation, reduced by reduceStep and by M4RIE.
//
//   extension_steps_m4rie [--keep K] [--repeat R] [--max-dense-mb MB] SYSTEM.sys
//
// Computes the basis of SYSTEM (GF(2)[t]/(P), degree <= 16) at one thread and keeps a copy of
// the K largest steps (by entries) that the engine hands to reduceStep<BinaryExtensionField>.
// The program defines that function itself: the library's call resolves to this definition,
// which copies the step and forwards to the library's own one (found with dlsym RTLD_NEXT).
// Nothing in the library changes.  Then, for each kept step, best of R runs at one thread:
//
//   velmora step    reduceStep on the whole step
//   m4rie step      the whole step as one dense matrix (reducers and rows), mzed_echelonize(full)
//   velmora block   the remainder block alone: the rows reduced by the reducers (here, by a plain
//                   reduction), restricted to the non-pivot columns, given to reduceStep as a
//                   step without reducers
//   m4rie block     that block as a dense matrix, mzed_echelonize(full)
//
// The ranks are checked to agree.  A dense matrix above --max-dense-mb (default 4096) is skipped.
#include <velmora/SparseMatrix.h>
#include <velmora/SystemFile.h>

extern "C" {
#include <m4rie/m4rie.h>
}

#include <dlfcn.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using C = std::uint64_t;
using Result = F4::SparseRowSet<C>;
using Real = Result (*)(const F4::SparseStep<C>&, const F4::BinaryExtensionField&, int);

// A step that owns its rows.
struct OwnedStep {
    int number = 0;
    std::uint32_t width = 0, nbPivots = 0;
    std::vector<std::vector<std::uint32_t>> columns;   // reducers first, then the rows
    std::vector<std::vector<C>> coefficients;
    std::size_t nbReducers = 0;
    std::size_t entries = 0;

    F4::SparseStep<C> view() const {
        F4::SparseStep<C> s;
        s.width = width;
        s.nbPivots = nbPivots;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            F4::SparseRowView<C> v{columns[i].data(), coefficients[i].data(), std::uint32_t(columns[i].size())};
            (i < nbReducers ? s.reducers : s.rows).push_back(v);
        }
        return s;
    }
};

std::size_t keepCount = 2;
bool recording = false;
int stepNumber = 0;
std::vector<OwnedStep> kept;
F4::BinaryExtensionField stepField{0, 0};

Real realReduceStep() {
    static Real real = reinterpret_cast<Real>(
        dlsym(RTLD_NEXT, "_ZN2F410reduceStepINS_20BinaryExtensionFieldEEENS_12SparseRowSetINS_11FieldTraitsIT_"
                         "E11CoefficientEEERKNS_10SparseStepIS6_EERKS4_i"));
    if (!real) throw std::runtime_error("reduceStep<BinaryExtensionField> not found in the library");
    return real;
}

void record(const F4::SparseStep<C>& step) {
    ++stepNumber;
    std::size_t entries = 0;
    for (const auto& r : step.reducers) entries += r.size;
    for (const auto& r : step.rows) entries += r.size;
    if (kept.size() >= keepCount) {
        auto smallest = std::min_element(kept.begin(), kept.end(),
                                         [](const OwnedStep& a, const OwnedStep& b) { return a.entries < b.entries; });
        if (smallest->entries >= entries) return;
        kept.erase(smallest);
    }
    OwnedStep o;
    o.number = stepNumber;
    o.width = step.width;
    o.nbPivots = step.nbPivots;
    o.nbReducers = step.reducers.size();
    o.entries = entries;
    auto add = [&](const F4::SparseRowView<C>& r) {
        o.columns.emplace_back(r.columns, r.columns + r.size);
        o.coefficients.emplace_back(r.coefficients, r.coefficients + r.size);
    };
    for (const auto& r : step.reducers) add(r);
    for (const auto& r : step.rows) add(r);
    kept.push_back(std::move(o));
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The rows reduced by the reducers, each on its own, in a dense accumulator: columns from
// nbPivots on, as (width - nbPivots)-column rows; zero rows dropped.
OwnedStep remainderBlock(const OwnedStep& s, const gf2e* ff) {
    OwnedStep b;
    b.number = s.number;
    b.width = s.width - s.nbPivots;
    std::vector<C> acc(s.width);
    for (std::size_t i = s.nbReducers; i < s.columns.size(); ++i) {
        std::fill(acc.begin(), acc.end(), 0);
        const auto& cols = s.columns[i];
        for (std::size_t k = 0; k < cols.size(); ++k) acc[cols[k]] ^= s.coefficients[i][k];
        for (std::uint32_t c = cols[0]; c < s.nbPivots; ++c) {
            const C m = acc[c];
            if (!m) continue;
            const auto& rc = s.columns[c];
            const auto& rv = s.coefficients[c];
            for (std::size_t k = 0; k < rc.size(); ++k) acc[rc[k]] ^= gf2e_mul(ff, m, rv[k]);
        }
        std::vector<std::uint32_t> bc;
        std::vector<C> bv;
        for (std::uint32_t c = s.nbPivots; c < s.width; ++c)
            if (acc[c]) bc.push_back(c - s.nbPivots), bv.push_back(acc[c]);
        if (bc.empty()) continue;
        b.entries += bc.size();
        b.columns.push_back(std::move(bc));
        b.coefficients.push_back(std::move(bv));
    }
    return b;
}

// Best of `repeat` runs of mzed_echelonize on the step as a dense matrix; its rank in `rank`.
double m4rieTime(const OwnedStep& s, const gf2e* ff, int repeat, long& rank) {
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        mzed_t* a = mzed_init(ff, rci_t(s.columns.size()), rci_t(s.width));
        for (std::size_t i = 0; i < s.columns.size(); ++i)
            for (std::size_t k = 0; k < s.columns[i].size(); ++k)
                mzed_write_elem(a, rci_t(i), rci_t(s.columns[i][k]), s.coefficients[i][k]);
        const auto start = std::chrono::steady_clock::now();
        rank = mzed_echelonize(a, 1);
        best = std::min(best, seconds(start));
        mzed_free(a);
    }
    return best;
}

double velmoraTime(const OwnedStep& s, const F4::BinaryExtensionField& field, int repeat, long& rank) {
    const F4::SparseStep<C> step = s.view();
    double best = 1e300;
    for (int r = 0; r < repeat; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const Result result = realReduceStep()(step, field, 1);
        best = std::min(best, seconds(start));
        rank = long(step.reducers.size() + result.size());
    }
    return best;
}

double denseMegabytes(const OwnedStep& s, const gf2e* ff) {
    return double(s.columns.size()) * double(s.width) * double(gf2e_degree_to_w(ff)) / 8 / (1 << 20);
}

}  // namespace

namespace F4 {
// The engine's call lands here (see the top of the file).
template <>
SparseRowSet<std::uint64_t> reduceStep<BinaryExtensionField>(const SparseStep<std::uint64_t>& step,
                                                            const BinaryExtensionField& field, int nbThread) {
    if (recording) {
        stepField = field;
        record(step);
    }
    return realReduceStep()(step, field, nbThread);
}
}  // namespace F4

int main(int argc, char** argv) {
    int repeat = 3;
    double maxDenseMb = 4096;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc) keepCount = std::size_t(std::atoi(argv[++i]));
        else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
        else if (a == "--max-dense-mb" && i + 1 < argc) maxDenseMb = std::atof(argv[++i]);
        else path = a;
    }
    if (path.empty()) {
        std::cerr << "usage: extension_steps_m4rie [--keep K] [--repeat R] [--max-dense-mb MB] SYSTEM.sys\n";
        return 2;
    }
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return 2;
    }
    const F4::SystemFile system = F4::readSystemFile(in);
    omp_set_num_threads(1);
    recording = true;
    auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> basis = F4::computeBasis(system, 1, 0);
    recording = false;
    std::printf("%s: basis of %zu elements in %.2f s, %d steps\n", path.c_str(), basis.size(), seconds(start),
                stepNumber);
    if (kept.empty()) return 0;

    if (stepField.degree > M4RIE_MAX_DEGREE) {
        std::cerr << "M4RIE takes degrees up to " << M4RIE_MAX_DEGREE << "\n";
        return 2;
    }
    gf2e* ff = gf2e_init(word(stepField.modulus));
    std::sort(kept.begin(), kept.end(), [](const OwnedStep& a, const OwnedStep& b) { return a.number < b.number; });
    std::printf("%-5s %-21s %10s %7s | %9s %9s %6s | %-17s %9s %9s %6s\n", "step", "rows x cols (pivots)",
                "entries", "rank", "velmora s", "m4rie s", "ratio", "block rows x cols", "velmora s", "m4rie s",
                "ratio");
    for (const OwnedStep& s : kept) {
        long rankV = 0, rankM = -1, blockRankV = 0, blockRankM = -1;
        const double tv = velmoraTime(s, stepField, repeat, rankV);
        double tm = -1;
        if (denseMegabytes(s, ff) <= maxDenseMb) tm = m4rieTime(s, ff, repeat, rankM);
        const OwnedStep block = remainderBlock(s, ff);
        const double tbv = velmoraTime(block, stepField, repeat, blockRankV);
        double tbm = -1;
        if (denseMegabytes(block, ff) <= maxDenseMb) tbm = m4rieTime(block, ff, repeat, blockRankM);
        char dims[64], bdims[64], mstep[32] = "skipped", mblock[32] = "skipped", r1[16] = "-", r2[16] = "-";
        std::snprintf(dims, sizeof dims, "%zux%u (%u)", s.columns.size(), s.width, s.nbPivots);
        std::snprintf(bdims, sizeof bdims, "%zux%u", block.columns.size(), block.width);
        if (tm >= 0) std::snprintf(mstep, sizeof mstep, "%.4f", tm), std::snprintf(r1, sizeof r1, "%.2f", tm / tv);
        if (tbm >= 0)
            std::snprintf(mblock, sizeof mblock, "%.4f", tbm), std::snprintf(r2, sizeof r2, "%.2f", tbm / tbv);
        std::printf("%-5d %-21s %10zu %7ld | %9.4f %9s %6s | %-17s %9.4f %9s %6s\n", s.number, dims, s.entries,
                    rankV, tv, mstep, r1, bdims, tbv, mblock, r2);
        if ((rankM >= 0 && rankM != rankV) || (blockRankM >= 0 && blockRankM != blockRankV) ||
            long(s.nbReducers) + blockRankV != rankV) {
            std::fprintf(stderr, "step %d: ranks differ: velmora %ld, m4rie %ld, block velmora %ld, m4rie %ld\n",
                         s.number, rankV, rankM, blockRankV, blockRankM);
            gf2e_free(ff);
            return 1;
        }
    }
    std::printf("ratio = m4rie s / velmora s (above 1: velmora faster); best of %d runs, 1 thread\n", repeat);
    gf2e_free(ff);
    return 0;
}
