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

// dst ^= src[0] ^ ... ^ src[n-1] over words from..words-1, reading and writing dst once per
// four sources.
inline void xorMany(std::uint64_t* dst, const std::uint64_t* const* src, int n, int from, int words) {
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::uint64_t *a = src[i], *b = src[i + 1], *c = src[i + 2], *d = src[i + 3];
        for (int w = from; w < words; ++w) dst[w] ^= a[w] ^ b[w] ^ c[w] ^ d[w];
    }
    for (; i + 2 <= n; i += 2) {
        const std::uint64_t *a = src[i], *b = src[i + 1];
        for (int w = from; w < words; ++w) dst[w] ^= a[w] ^ b[w];
    }
    if (i < n) xorWords(dst, src[i], from, words);
}

// The k bits of a row at columns c .. c+k-1 (k <= 32), column c in bit 0.
inline unsigned readBits(const std::uint64_t* row, int c, int k, int words) {
    const int w = c >> 6, offset = c & 63;
    std::uint64_t bits = row[w] >> offset;
    if (offset + k > 64 && w + 1 < words) bits |= row[w + 1] << (64 - offset);
    return unsigned(bits & ((std::uint64_t(1) << k) - 1));
}

// Table entry s (0 < s < 2^k) of the rows first .. first+k-1 of m, from word `from` on: the
// sum of the rows whose bit is set in s.
void buildTable(const BitMatrix& m, int first, int k, int from, std::uint64_t* table) {
    const int words = m.words();
    std::fill(table + from, table + words, 0);
    for (int s = 1; s < (1 << k); ++s) {
        std::uint64_t* t = table + std::size_t(s) * std::size_t(words);
        const std::uint64_t* prev = table + std::size_t(s & (s - 1)) * std::size_t(words);
        const std::uint64_t* p = m.row(first + __builtin_ctz(unsigned(s)));
        for (int w = from; w < words; ++w) t[w] = prev[w] ^ p[w];
    }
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
    constexpr int K = 8;        // pivots per table
    constexpr int TABLES = 4;   // tables per pass over the rows
    const int rows = m.rows(), columns = m.columns(), words = m.words();
    std::vector<std::uint64_t> tables(std::size_t(TABLES) * std::size_t(1 << K) * std::size_t(words > 0 ? words : 1));
    int rank = 0;
    int c = 0;
    while (c < columns && rank < rows) {
        const int k = std::min(K * TABLES, columns - c);
        // Pivots of columns c .. c+k-1 among rows rank..: each scanned row is first cleared in
        // the columns of the pivots already found; a pivot is cleared from the earlier pivot
        // rows of the block, so the block's pivot rows form an identity in their columns.
        int found = 0, stop = c + k;
        for (int j = c; j < c + k; ++j) {
            int hit = -1;
            for (int i = rank + found; i < rows && hit < 0; ++i) {
                std::uint64_t* r = m.row(i);
                // The pivots found so far are columns c .. j-1: one read gives the ones to clear.
                if (found > 0)
                    for (unsigned bits = readBits(r, c, found, words); bits; bits &= bits - 1) {
                        const int l = __builtin_ctz(bits);
                        xorWords(r, m.row(rank + l), (c + l) >> 6, words);
                    }
                if ((r[j >> 6] >> (j & 63)) & 1) hit = i;
            }
            if (hit < 0) {
                stop = j + 1;  // column j is zero in every row from rank + found on
                break;
            }
            m.swapRows(rank + found, hit);
            for (int l = 0; l < found; ++l)
                if (m.get(rank + l, j)) xorWords(m.row(rank + l), m.row(rank + found), j >> 6, words);
            ++found;
        }
        if (found > 0) {
            // The pivot columns of the block are consecutive (c .. c+found-1): any column
            // without a pivot ends the block.  Table t holds the sums of the pivot rows of
            // columns c+8t .. c+8t+7; each is zero in the columns of the other tables.
            const int first = c >> 6, count = (found + K - 1) / K;
            const std::size_t tableWords = std::size_t(1 << K) * std::size_t(words);
            for (int t = 0; t < count; ++t)
                buildTable(m, rank + t * K, std::min(K, found - t * K), first, tables.data() + std::size_t(t) * tableWords);
            const int begin = rank, end = rank + found;
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1 && rows > 256)
            for (int i = 0; i < rows; ++i) {
                if (i >= begin && i < end) continue;
                std::uint64_t* r = m.row(i);
                const std::uint64_t* source[TABLES];
                int n = 0;
                for (int t = 0; t < count; ++t)
                    if (const unsigned s = readBits(r, c + t * K, std::min(K, found - t * K), words))
                        source[n++] = tables.data() + std::size_t(t) * tableWords + std::size_t(s) * std::size_t(words);
                xorMany(r, source, n, first, words);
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

}  // namespace

void reduceSplit(const BitMatrix& a, BitMatrix& b, const BitMatrix& c, BitMatrix& d, int threads) {
    const int pivots = a.rows(), words = b.words();
    if (pivots == 0 || words == 0) return;
    const int blocks = (pivots + BLOCK - 1) / BLOCK;
    const std::size_t tableWords = std::size_t(1) << BLOCK;
    std::vector<std::uint64_t> tables(std::size_t(std::min(blocks, GROUP)) * tableWords * std::size_t(words));
    auto table = [&](int slot) { return tables.data() + std::size_t(slot) * tableWords * std::size_t(words); };
    // r ^= the table rows of blocks g0 .. g1-1 that the selector row's bits choose.
    auto applyTables = [&](std::uint64_t* r, const std::uint64_t* selector, int selectorWords, int g0, int g1) {
        const std::uint64_t* source[GROUP];
        int n = 0;
        for (int blk = g0; blk < g1; ++blk) {
            const int c0 = blk * BLOCK;
            if (const unsigned s = readBits(selector, c0, std::min(BLOCK, pivots - c0), selectorWords))
                source[n++] = table(blk - g0) + std::size_t(s) * std::size_t(words);
        }
        xorMany(r, source, n, 0, words);
    };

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
            buildTable(b, c0, k, 0, t);
            for (int i = g0 * BLOCK; i < c0; ++i) {
                const unsigned s = readBits(a.row(i), c0, k, a.words());
                if (s) xorWords(b.row(i), t + std::size_t(s) * std::size_t(words), 0, words);
            }
        }
        const int above = g0 * BLOCK;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 32) if (threads > 1 && above > 64)
        for (int i = 0; i < above; ++i) {
            applyTables(b.row(i), a.row(i), a.words(), g0, g1);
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
                buildTable(b, c0, std::min(BLOCK, pivots - c0), 0, table(blk - g0));
            }
#pragma omp for schedule(dynamic, 32)
            for (int i = 0; i < c.rows(); ++i) {
                applyTables(d.row(i), c.row(i), c.words(), g0, g1);
            }
        }
    }
}

namespace {
SplitMatrixObserver observer = nullptr;
}  // namespace

void setSplitMatrixObserver(SplitMatrixObserver o) { observer = o; }
SplitMatrixObserver splitMatrixObserver() { return observer; }

}  // namespace F4
