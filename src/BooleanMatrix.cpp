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

void reduceByPivotBlocks(BitMatrix& rows, const PivotRowSource& fillPivotRow, int pivots, int threads) {
    constexpr int K = 8;
    constexpr int GROUP = 16;  // tables built before the rows are taken through them
    const int words = rows.words();
    if (pivots == 0 || rows.rows() == 0) return;
    const int blocks = (pivots + K - 1) / K;
    const std::size_t tableWords = std::size_t(1 << K) * std::size_t(words);
    std::vector<std::uint64_t> tables(std::size_t(std::min(blocks, GROUP)) * tableWords);
    const bool parallel = threads > 1 && std::int64_t(rows.rows()) * words > 4096;
    for (int g0 = 0; g0 < blocks; g0 += GROUP) {
        const int g1 = std::min(blocks, g0 + GROUP);
#pragma omp parallel num_threads(threads) if (parallel)
        {
            std::vector<std::uint64_t> block(std::size_t(K) * std::size_t(words));
#pragma omp for schedule(dynamic, 1)
            for (int b = g0; b < g1; ++b) {
                const int c0 = b * K, k = std::min(K, pivots - c0), first = c0 >> 6;
                std::fill(block.begin(), block.end(), 0);
                for (int l = 0; l < k; ++l) fillPivotRow(c0 + l, block.data() + std::size_t(l) * std::size_t(words));
                // Identity in the block's columns: clear column c0+j from the rows above it,
                // the lowest rows first, so that each row added is already cleared.
                for (int j = k - 1; j > 0; --j)
                    for (int l = j - 1; l >= 0; --l) {
                        std::uint64_t* r = block.data() + std::size_t(l) * std::size_t(words);
                        if ((r[(c0 + j) >> 6] >> ((c0 + j) & 63)) & 1)
                            xorWords(r, block.data() + std::size_t(j) * std::size_t(words), first, words);
                    }
                std::uint64_t* table = tables.data() + std::size_t(b - g0) * tableWords;
                std::fill(table + first, table + words, 0);
                for (int s = 1; s < (1 << k); ++s) {
                    std::uint64_t* t = table + std::size_t(s) * std::size_t(words);
                    const std::uint64_t* prev = table + std::size_t(s & (s - 1)) * std::size_t(words);
                    const std::uint64_t* p = block.data() + std::size_t(__builtin_ctz(unsigned(s))) * std::size_t(words);
                    for (int w = first; w < words; ++w) t[w] = prev[w] ^ p[w];
                }
            }
#pragma omp for schedule(dynamic, 32)
            for (int i = 0; i < rows.rows(); ++i) {
                std::uint64_t* r = rows.row(i);
                for (int b = g0; b < g1; ++b) {
                    const int c0 = b * K, k = std::min(K, pivots - c0);
                    const unsigned s = readBits(r, c0, k, words);
                    if (s) xorWords(r, tables.data() + std::size_t(b - g0) * tableWords + std::size_t(s) * std::size_t(words),
                                    c0 >> 6, words);
                }
            }
        }
    }
}

BitMatrix columnSlice(const BitMatrix& m, int from, int threads) {
    BitMatrix out(m.rows(), m.columns() - from);
    const int shift = from & 63, first = from >> 6, outWords = out.words();
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1 && m.rows() > 1024)
    for (int i = 0; i < m.rows(); ++i) {
        const std::uint64_t* r = m.row(i);
        std::uint64_t* o = out.row(i);
        for (int w = 0; w < outWords; ++w) {
            std::uint64_t v = r[first + w] >> shift;
            if (shift && first + w + 1 < m.words()) v |= r[first + w + 1] << (64 - shift);
            o[w] = v;
        }
    }
    return out;
}

}  // namespace F4
