// Eliminations over GF(2) on bit rows: the plain Gauss-Jordan reference, the Method of the
// Four Russians, and the reduction of rows by the pivot rows of a step.

#include <velmora/BooleanMatrix.h>

#include <algorithm>

namespace F4 {

void BitMatrix::swapRows(int a, int b) {
    if (a == b) return;
    std::swap_ranges(row(a), row(a) + _words, row(b));
}

namespace {

// dst ^= src over words from..words-1.
inline void xorWords(std::uint64_t* dst, const std::uint64_t* src, int from, int words) {
    for (int w = from; w < words; ++w) dst[w] ^= src[w];
}

// The k bits of a row at columns c .. c+k-1 (k <= 32), column c in bit 0.
inline unsigned readBits(const std::uint64_t* row, int c, int k, int words) {
    const int w = c >> 6, offset = c & 63;
    std::uint64_t bits = row[w] >> offset;
    if (offset + k > 64 && w + 1 < words) bits |= row[w + 1] << (64 - offset);
    return unsigned(bits & ((std::uint64_t(1) << k) - 1));
}

}  // namespace

int echelonizeBitsNaive(BitMatrix& m) {
    int rank = 0;
    for (int c = 0; c < m.columns() && rank < m.rows(); ++c) {
        int pivot = -1;
        for (int r = rank; r < m.rows() && pivot < 0; ++r)
            if (m.get(r, c)) pivot = r;
        if (pivot < 0) continue;
        m.swapRows(rank, pivot);
        for (int r = 0; r < m.rows(); ++r)
            if (r != rank && m.get(r, c)) xorWords(m.row(r), m.row(rank), c >> 6, m.words());
        ++rank;
    }
    return rank;
}

int echelonizeBits(BitMatrix& m, int threads) {
    constexpr int K = 8;
    const int rows = m.rows(), columns = m.columns(), words = m.words();
    std::vector<std::uint64_t> table(std::size_t(1 << K) * std::size_t(words > 0 ? words : 1));
    int rank = 0;
    int c = 0;
    while (c < columns && rank < rows) {
        const int k = std::min(K, columns - c);
        // Pivots of columns c .. c+k-1 among rows rank..: each scanned row is first cleared in
        // the columns of the pivots already found; a pivot is cleared from the earlier pivot
        // rows of the block, so the block's pivot rows form an identity in their columns.
        int found = 0, stop = c + k;
        std::vector<int> pivotColumn;
        for (int j = c; j < c + k; ++j) {
            int hit = -1;
            for (int i = rank + found; i < rows && hit < 0; ++i) {
                std::uint64_t* r = m.row(i);
                for (int l = 0; l < found; ++l)
                    if ((r[pivotColumn[l] >> 6] >> (pivotColumn[l] & 63)) & 1)
                        xorWords(r, m.row(rank + l), pivotColumn[l] >> 6, words);
                if ((r[j >> 6] >> (j & 63)) & 1) hit = i;
            }
            if (hit < 0) {
                stop = j + 1;  // column j is zero in every row from rank + found on
                break;
            }
            m.swapRows(rank + found, hit);
            for (int l = 0; l < found; ++l)
                if (m.get(rank + l, j)) xorWords(m.row(rank + l), m.row(rank + found), j >> 6, words);
            pivotColumn.push_back(j);
            ++found;
        }
        if (found > 0) {
            // The pivot columns of the block are consecutive (c .. c+found-1): any column
            // without a pivot ends the block.  Table entry s is the sum of the pivot rows
            // whose bit is set in s.
            const int first = c >> 6;
            std::fill(table.begin(), table.begin() + std::size_t(words), 0);
            for (int s = 1; s < (1 << found); ++s) {
                const int low = __builtin_ctz(unsigned(s));
                std::uint64_t* t = table.data() + std::size_t(s) * std::size_t(words);
                const std::uint64_t* prev = table.data() + std::size_t(s & (s - 1)) * std::size_t(words);
                const std::uint64_t* p = m.row(rank + low);
                for (int w = first; w < words; ++w) t[w] = prev[w] ^ p[w];
            }
            const int begin = rank, end = rank + found;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1 && rows > 256)
            for (int i = 0; i < rows; ++i) {
                if (i >= begin && i < end) continue;
                std::uint64_t* r = m.row(i);
                const unsigned s = readBits(r, c, found, words);
                if (s) xorWords(r, table.data() + std::size_t(s) * std::size_t(words), first, words);
            }
            rank += found;
        }
        c = stop;
    }
    return rank;
}

void reduceByPivots(BitMatrix& rows, const PivotRows& pivots, int threads) {
    const int words = rows.words();
#pragma omp parallel for num_threads(threads) schedule(dynamic, 16) if (threads > 1 && rows.rows() > 64)
    for (int i = 0; i < rows.rows(); ++i) {
        std::uint64_t* r = rows.row(i);
        for (int w = 0; w < words; ++w) {
            for (;;) {
                const std::uint64_t bits = r[w] & pivots.isPivot[std::size_t(w)];
                if (!bits) break;
                const int c = (w << 6) + __builtin_ctzll(bits);
                for (std::uint32_t col : pivots.row[std::size_t(c)]) r[col >> 6] ^= std::uint64_t(1) << (col & 63);
            }
        }
    }
}

namespace {

constexpr int BLOCK = 8;   // pivots per table
constexpr int GROUP = 16;  // tables built before the rows are taken through them

// Table entry s (0 < s < 2^k) of the rows first .. first+k-1 of m: the sum of the rows whose bit
// is set in s.
void buildTable(const BitMatrix& m, int first, int k, std::uint64_t* table) {
    const int words = m.words();
    std::fill(table, table + words, 0);
    for (int s = 1; s < (1 << k); ++s) {
        std::uint64_t* t = table + std::size_t(s) * std::size_t(words);
        const std::uint64_t* prev = table + std::size_t(s & (s - 1)) * std::size_t(words);
        const std::uint64_t* p = m.row(first + __builtin_ctz(unsigned(s)));
        for (int w = 0; w < words; ++w) t[w] = prev[w] ^ p[w];
    }
}

}  // namespace

void reduceSplit(const BitMatrix& a, BitMatrix& b, const BitMatrix& c, BitMatrix& d, int threads) {
    const int pivots = a.rows(), words = b.words();
    if (pivots == 0 || words == 0) return;
    const int blocks = (pivots + BLOCK - 1) / BLOCK;
    const std::size_t tableWords = std::size_t(1) << BLOCK;
    std::vector<std::uint64_t> tables(std::size_t(std::min(blocks, GROUP)) * tableWords * std::size_t(words));
    auto table = [&](int slot) { return tables.data() + std::size_t(slot) * tableWords * std::size_t(words); };

    // B := A^-1 B, groups of blocks from the last one up.  Inside a group the blocks are
    // finished one after the other; then every row above the group takes all its tables.
    for (int g1 = blocks; g1 > 0; g1 -= GROUP) {
        const int g0 = std::max(0, g1 - GROUP);
        for (int blk = g1 - 1; blk >= g0; --blk) {
            const int c0 = blk * BLOCK, k = std::min(BLOCK, pivots - c0);
            for (int i = c0 + k - 1; i >= c0; --i)
                for (int j = i + 1; j < c0 + k; ++j)
                    if (a.get(i, j)) xorWords(b.row(i), b.row(j), 0, words);
            std::uint64_t* t = table(blk - g0);
            buildTable(b, c0, k, t);
            for (int i = g0 * BLOCK; i < c0; ++i) {
                const unsigned s = readBits(a.row(i), c0, k, a.words());
                if (s) xorWords(b.row(i), t + std::size_t(s) * std::size_t(words), 0, words);
            }
        }
        const int above = g0 * BLOCK;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 32) if (threads > 1 && above > 64)
        for (int i = 0; i < above; ++i) {
            std::uint64_t* r = b.row(i);
            const std::uint64_t* ar = a.row(i);
            for (int blk = g0; blk < g1; ++blk) {
                const int c0 = blk * BLOCK, k = std::min(BLOCK, pivots - c0);
                const unsigned s = readBits(ar, c0, k, a.words());
                if (s) xorWords(r, table(blk - g0) + std::size_t(s) * std::size_t(words), 0, words);
            }
        }
    }

    // D := D + C (A^-1 B).
    for (int g0 = 0; g0 < blocks; g0 += GROUP) {
        const int g1 = std::min(blocks, g0 + GROUP);
#pragma omp parallel num_threads(threads) if (threads > 1 && c.rows() > 64)
        {
#pragma omp for schedule(static)
            for (int blk = g0; blk < g1; ++blk) {
                const int c0 = blk * BLOCK;
                buildTable(b, c0, std::min(BLOCK, pivots - c0), table(blk - g0));
            }
#pragma omp for schedule(dynamic, 32)
            for (int i = 0; i < c.rows(); ++i) {
                std::uint64_t* r = d.row(i);
                const std::uint64_t* cr = c.row(i);
                for (int blk = g0; blk < g1; ++blk) {
                    const int c0 = blk * BLOCK, k = std::min(BLOCK, pivots - c0);
                    const unsigned s = readBits(cr, c0, k, c.words());
                    if (s) xorWords(r, table(blk - g0) + std::size_t(s) * std::size_t(words), 0, words);
                }
            }
        }
    }
}

}  // namespace F4
