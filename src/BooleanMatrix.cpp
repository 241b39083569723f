// Eliminations over GF(2) on bit rows: the plain Gauss-Jordan reference, the Method of the
// Four Russians, and the reduction of rows by the pivot rows of a step.

#include <velmora/BooleanMatrix.h>

#include <omp.h>

#include <algorithm>

#include <velmora/MemoryBudget.h>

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
    constexpr int TABLES = 8;   // tables per pass over the rows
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
                // The pivots found so far are columns c .. j-1: one read per 32 of them gives
                // the ones to clear (the pivot rows are zero in each other's columns).
                for (int base = 0; base < found; base += 32)
                    for (unsigned bits = readBits(r, c + base, std::min(32, found - base), words); bits; bits &= bits - 1) {
                        const int l = base + __builtin_ctz(bits);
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
#pragma omp parallel for num_threads(threads) schedule(dynamic, 128) if (threads > 1 && rows > 512)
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

namespace {

// dst.row(i) ^= the sum of the rows j of src, c0 <= j < c1, for which sel(i - shift, j) is set,
// for every row i of dst in [r0, r1).  dst may be src when the two row ranges are disjoint.  The
// rows i are shared among the threads in chunks large enough that each thread builds its own
// tables (GROUP blocks of BLOCK rows of src at a time) at a small cost: no thread waits for
// another inside.
void addProduct(BitMatrix& dst, int r0, int r1, const BitMatrix& sel, int shift, int c0, int c1, const BitMatrix& src,
                int threads) {
    const int width = src.words();
    if (r1 <= r0 || c1 <= c0 || width == 0) return;
    const int blocks = (c1 - c0 + BLOCK - 1) / BLOCK;
    const std::size_t entries = std::size_t(1) << BLOCK;
    const int rows = r1 - r0;
    const int chunk = std::max(1024, (rows + threads - 1) / std::max(threads, 1));
    const int chunks = (rows + chunk - 1) / chunk;
    // The tables of each thread, allocated here: an allocation that fails inside a parallel
    // region could not be reported.
    const int team = threads > 1 && chunks > 1 ? std::min(threads, chunks) : 1;
    // With several threads, rows are taken a slab of at most SLAB words at a time, so that
    // the tables of all threads stay in the shared cache; one thread takes whole rows, which
    // reads each selector once.
    constexpr int SLAB = 96;
    const int slab = team > 1 ? std::min(width, SLAB) : width;
    const std::size_t tableSize = std::size_t(std::min(blocks, GROUP)) * entries * std::size_t(slab);
    checkAllocation(std::size_t(team) * tableSize * sizeof(std::uint64_t));
    std::vector<std::vector<std::uint64_t>> perThread(static_cast<std::size_t>(team), std::vector<std::uint64_t>(tableSize));
#pragma omp parallel num_threads(team) if (team > 1)
    {
        std::vector<std::uint64_t>& tables = perThread[std::size_t(omp_get_thread_num())];
#pragma omp for schedule(dynamic, 1)
        for (int part = 0; part < chunks; ++part) {
            const int i0 = r0 + part * chunk, i1 = std::min(r1, i0 + chunk);
            for (int w0 = 0; w0 < width; w0 += slab) {
                const int w1 = std::min(width, w0 + slab), span = w1 - w0;
                for (int g0 = 0; g0 < blocks; g0 += GROUP) {
                    const int g1 = std::min(blocks, g0 + GROUP);
                    for (int blk = g0; blk < g1; ++blk) {
                        // Entry s: the sum of the rows of the block whose bit is set in s.
                        const int first = c0 + blk * BLOCK, k = std::min(BLOCK, c1 - first);
                        std::uint64_t* t = tables.data() + std::size_t(blk - g0) * entries * std::size_t(span);
                        std::fill(t, t + span, 0);
                        for (int s = 1; s < (1 << k); ++s) {
                            std::uint64_t* e = t + std::size_t(s) * std::size_t(span);
                            const std::uint64_t* prev = t + std::size_t(s & (s - 1)) * std::size_t(span);
                            const std::uint64_t* p = src.row(first + __builtin_ctz(unsigned(s))) + w0;
                            for (int w = 0; w < span; ++w) e[w] = prev[w] ^ p[w];
                        }
                    }
                    for (int i = i0; i < i1; ++i) {
                        const std::uint64_t* selector = sel.row(i - shift);
                        const std::uint64_t* source[GROUP];
                        int n = 0;
                        for (int blk = g0; blk < g1; ++blk) {
                            const int first = c0 + blk * BLOCK;
                            if (const unsigned bits = readBits(selector, first, std::min(BLOCK, c1 - first), sel.words()))
                                source[n++] = tables.data() + (std::size_t(blk - g0) * entries + bits) * std::size_t(span);
                        }
                        xorMany(dst.row(i) + w0, source, n, 0, span);
                    }
                }
            }
        }
    }
}

// B := A^-1 B on the pivot rows p0 .. p1-1 (A unitriangular), taking the rows below p1 as
// already done.  Halves are solved from the bottom up, the upper half first taking the lower
// half's product; a range of at most BASE rows is solved block by block on one thread.
void solveUpper(const BitMatrix& a, BitMatrix& b, int p0, int p1, int threads) {
    constexpr int BASE = 256;
    if (p1 - p0 > BASE) {
        const int mid = p0 + ((p1 - p0) / 2 + BLOCK - 1) / BLOCK * BLOCK;
        solveUpper(a, b, mid, p1, threads);
        addProduct(b, p0, mid, a, 0, mid, p1, b, threads);
        solveUpper(a, b, p0, mid, threads);
        return;
    }
    const int words = b.words();
    for (int blk = (p1 - p0 + BLOCK - 1) / BLOCK - 1; blk >= 0; --blk) {
        const int c0 = p0 + blk * BLOCK, k = std::min(BLOCK, p1 - c0);
        for (int i = c0 + k - 1; i >= c0; --i)
            for (int j = i + 1; j < c0 + k; ++j)
                if (a.get(i, j)) xorWords(b.row(i), b.row(j), 0, words);
        addProduct(b, p0, c0, a, 0, c0, c0 + k, b, 1);
    }
}

}  // namespace

void solvePivotRows(const BitMatrix& a, BitMatrix& b, int threads) {
    if (a.rows() > 0 && b.words() > 0) solveUpper(a, b, 0, a.rows(), threads);
}

void addPivotProduct(BitMatrix& d, int firstRow, const BitMatrix& c, const BitMatrix& b, int threads) {
    if (b.words() > 0) addProduct(d, firstRow, firstRow + c.rows(), c, firstRow, 0, c.columns(), b, threads);
}

void reduceSplit(const BitMatrix& a, BitMatrix& b, const BitMatrix& c, BitMatrix& d, int threads) {
    solvePivotRows(a, b, threads);
    addPivotProduct(d, 0, c, b, threads);
}

namespace {
SplitMatrixObserver observer = nullptr;
}  // namespace

void setSplitMatrixObserver(SplitMatrixObserver o) { observer = o; }
SplitMatrixObserver splitMatrixObserver() { return observer; }

}  // namespace F4
