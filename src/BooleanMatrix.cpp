// Eliminations over GF(2) on bit rows: the plain Gauss-Jordan reference, the Method of the
// Four Russians, and the reduction of rows by the pivot rows of a step.

#include <velmora/BooleanMatrix.h>


#include <omp.h>
#include <unistd.h>

#include <algorithm>

#include <velmora/BooleanIdeal.h>
#include <velmora/MemoryBudget.h>

#include "WorkerPool.h"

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

// The 64 bits of a row from column c on, column c in bit 0 (zero past the row's last word).
inline std::uint64_t readWindow(const std::uint64_t* row, int c, int words) {
    const int w = c >> 6, offset = c & 63;
    if (offset == 0) return row[w];
    std::uint64_t bits = row[w] >> offset;
    if (w + 1 < words) bits |= row[w + 1] << (64 - offset);
    return bits;
}

// The bits of word w of a row that stand for columns in [c0, c1) (w within the words they span).
inline std::uint64_t wordMask(int w, int c0, int c1) {
    const int lo = std::max(0, c0 - (w << 6)), hi = std::min(64, c1 - (w << 6));
    const std::uint64_t upTo = hi >= 64 ? ~std::uint64_t(0) : (std::uint64_t(1) << hi) - 1;
    return upTo & (~std::uint64_t(0) << lo);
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
    constexpr int ROW_CHUNK = 128;
    constexpr std::int64_t PARALLEL_WORDS = std::int64_t(1) << 18;
    const int rows = m.rows(), columns = m.columns(), words = m.words();
    std::vector<std::uint64_t> tables(std::size_t(TABLES) * std::size_t(1 << K) * std::size_t(words > 0 ? words : 1));
    // The columns that may be set in the rows from `rank` on: a superset of the union of their
    // supports, which row operations among those rows can only shrink.  All columns at first;
    // recomputed after a search has met a column that is zero in all of them, so that the
    // columns without a pivot (often most of the last ones) are skipped without a scan.
    std::vector<std::uint64_t> live(std::size_t(words), ~std::uint64_t(0));
    auto nextLive = [&](int from) {
        for (int w = from >> 6; w < words; ++w)
            if (const std::uint64_t bits = live[std::size_t(w)] & (w == from >> 6 ? ~std::uint64_t(0) << (from & 63) : ~std::uint64_t(0)))
                return std::min(columns, (w << 6) + __builtin_ctzll(bits));
        return columns;
    };
    int rank = 0;
    int c = 0;
    while (c < columns && rank < rows) {
        const int k = std::min(K * TABLES, columns - c);
        // Pivots of columns c .. c+k-1 among rows rank..: each scanned row is first cleared in
        // the columns of the pivots already found; a pivot is cleared from the earlier pivot
        // rows of the block, so the block's pivot rows form an identity in their columns.  The
        // block ends before a column known to be zero.
        int found = 0, stop = c + k;
        bool zeroColumn = false;
        for (int j = c; j < c + k; ++j) {
            if (!((live[std::size_t(j >> 6)] >> (j & 63)) & 1)) {
                stop = j;
                break;
            }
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
                zeroColumn = true;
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
            auto clear = [&](int, std::int64_t chunk) {
                const int i1 = std::min(rows, int(chunk + 1) * ROW_CHUNK);
                for (int i = int(chunk) * ROW_CHUNK; i < i1; ++i) {
                    if (i >= begin && i < end) continue;
                    std::uint64_t* r = m.row(i);
                    const std::uint64_t* source[TABLES];
                    int n = 0;
                    for (int t = 0; t < count; ++t)
                        if (const unsigned s = readBits(r, c + t * K, std::min(K, found - t * K), words))
                            source[n++] = tables.data() + std::size_t(t) * tableWords + std::size_t(s) * std::size_t(words);
                    xorMany(r, source, n, first, words);
                }
            };
            // A pass shorter than a wake-up of the helpers stays on the calling thread.
            parallelTasks(booleanTeamForWork(std::int64_t(rows) * (words - first), PARALLEL_WORDS, threads),
                          (rows + ROW_CHUNK - 1) / ROW_CHUNK, clear);
            rank += found;
        }
        if (zeroColumn && rank < rows) {
            // The search has cleared every row from rank on in the block's pivot columns, and
            // the pass left them as they were: their union is the live set from here on.
            const int first = stop >> 6, chunks = (rows - rank + ROW_CHUNK - 1) / ROW_CHUNK;
            const int team = threadsFor(chunks, booleanTeamForWork(std::int64_t(rows - rank) * (words - first), PARALLEL_WORDS, threads));
            std::vector<PerThread<std::vector<std::uint64_t>>> unions(static_cast<std::size_t>(team));
            for (auto& u : unions) u.value.assign(std::size_t(words), 0);
            parallelTasks(team, chunks, [&](int worker, std::int64_t chunk) {
                std::uint64_t* u = unions[std::size_t(worker)].value.data();
                const int i1 = std::min(rows, rank + int(chunk + 1) * ROW_CHUNK);
                for (int i = rank + int(chunk) * ROW_CHUNK; i < i1; ++i) {
                    const std::uint64_t* r = m.row(i);
                    for (int w = first; w < words; ++w) u[w] |= r[w];
                }
            });
            std::fill(live.begin() + first, live.end(), 0);
            for (const auto& u : unions)
                for (int w = first; w < words; ++w) live[std::size_t(w)] |= u.value[std::size_t(w)];
        }
        c = nextLive(stop);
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

constexpr int BLOCK = 8;   // pivots per table: one byte of a selector
constexpr int GROUP = 16;  // tables built before the rows are taken through them

}  // namespace

namespace {

// The words of the tables of one thread for selector columns [c0, c1) and a slab of `span` words.
std::size_t tableWords(int c0, int c1, int span) {
    const int blocks = (c1 - c0 + BLOCK - 1) / BLOCK;
    return std::size_t(std::min(blocks, GROUP)) * (std::size_t(1) << BLOCK) * std::size_t(span);
}

// Entry s (0 <= s < 2^k) of the table of rows first .. first+k-1 of src, words w0 .. w0+span-1:
// the sum of the rows whose bit is set in s, at t + s * span.
void buildBlockTable(const BitMatrix& src, int first, int k, int w0, int span, std::uint64_t* t) {
    std::fill(t, t + span, 0);
    for (int s = 1; s < (1 << k); ++s) {
        std::uint64_t* e = t + std::size_t(s) * std::size_t(span);
        const std::uint64_t* prev = t + std::size_t(s & (s - 1)) * std::size_t(span);
        const std::uint64_t* p = src.row(first + __builtin_ctz(unsigned(s))) + w0;
        for (int w = 0; w < span; ++w) e[w] = prev[w] ^ p[w];
    }
}

constexpr int MAX_ROUND = 64;  // most blocks whose tables one pass over the rows uses

// Words w0 .. w0+span-1 of dst.row(i) ^= the entries of the tables of blocks b0 .. b1-1
// (b1 - b0 <= MAX_ROUND) that the selector's bytes pick, for every row i in [i0, i1).  Block b
// covers selector columns c0 + 8b .. (below c1); its table is at tables + (b - b0) * 2^BLOCK * span.
void applyTables(BitMatrix& dst, int i0, int i1, const BitMatrix& sel, int shift, int c0, int c1, int b0, int b1,
                 const std::uint64_t* tables, int w0, int span) {
    const std::size_t entries = std::size_t(1) << BLOCK;
    // The columns [base, end) as 64-bit windows, byte j of window h being the bits of block
    // b0 + 8h + j.
    const int base = c0 + b0 * BLOCK, end = std::min(c1, c0 + b1 * BLOCK);
    const int windows = (end - base + 63) / 64;
    for (int i = i0; i < i1; ++i) {
        const std::uint64_t* selector = sel.row(i - shift);
        const std::uint64_t* source[MAX_ROUND];
        int n = 0;
        for (int h = 0; h < windows; ++h) {
            const int from = base + 64 * h;
            std::uint64_t bits = readWindow(selector, from, sel.words());
            if (end - from < 64) bits &= (std::uint64_t(1) << (end - from)) - 1;
            // One bit per non-zero byte, at the byte's lowest bit.
            std::uint64_t nonzero = bits | (bits >> 4);
            nonzero |= nonzero >> 2;
            nonzero |= nonzero >> 1;
            nonzero &= 0x0101010101010101ULL;
            for (; nonzero; nonzero &= nonzero - 1) {
                const int j = __builtin_ctzll(nonzero) >> 3;
                const std::size_t entry = std::size_t((bits >> (8 * j)) & 0xFF);
                source[n++] = tables + (std::size_t(8 * h + j) * entries + entry) * std::size_t(span);
            }
        }
        xorMany(dst.row(i) + w0, source, n, 0, span);
    }
}

// On the calling thread: words w0 .. w1-1 of dst.row(i) ^= the sum of the rows j - srcShift of
// src, c0 <= j < c1, for which sel(i - shift, j) is set, for every row i of dst in [r0, r1).  dst
// may be src when the two row ranges are disjoint.  The tables (GROUP blocks of BLOCK rows of
// src, restricted to the slab) are built in `tables`, of tableWords(c0, c1, w1 - w0) words.
void addProductSlab(BitMatrix& dst, int r0, int r1, const BitMatrix& sel, int shift, int c0, int c1,
                    const BitMatrix& src, int srcShift, int w0, int w1, std::uint64_t* tables) {
    const int span = w1 - w0;
    if (r1 <= r0 || c1 <= c0 || span <= 0) return;
    const int blocks = (c1 - c0 + BLOCK - 1) / BLOCK;
    const std::size_t entries = std::size_t(1) << BLOCK;
    for (int g0 = 0; g0 < blocks; g0 += GROUP) {
        const int g1 = std::min(blocks, g0 + GROUP);
        for (int blk = g0; blk < g1; ++blk) {
            const int first = c0 + blk * BLOCK;
            buildBlockTable(src, first - srcShift, std::min(BLOCK, c1 - first), w0, span,
                            tables + std::size_t(blk - g0) * entries * std::size_t(span));
        }
        applyTables(dst, r0, r1, sel, shift, c0, c1, g0, g1, tables, w0, span);
    }
}

// How several threads share the work.  A product shares its rows among the threads, in chunks of
// at least MIN_CHUNK rows: each chunk builds its own tables, at 2^BLOCK table rows for every
// BLOCK selector columns, which its rows then use once each.  Where there are too few rows for
// every thread, and in the solution of the pivot rows, whose rows depend on each other, the
// words of the rows are cut into slabs of at least MIN_SLAB words, each slab done by one thread
// (no two threads write the same words, and each builds its tables for its own slab only); a
// slab costs every row one more pass over its selector.  With several threads, slabs are at
// most MAX_SLAB words wide, so that the tables of all threads stay in the shared cache.
constexpr int MIN_SLAB = 4;
constexpr int MAX_SLAB = 96;
constexpr int MIN_CHUNK = 1024;

// The slabs for `threads` threads over rows of `words` words, when each takes `perSlab` of them.
int slabCount(int words, int threads, int perSlab) {
    if (threads <= 1) return 1;
    const int wanted = (threads + perSlab - 1) / perSlab;
    const int n = std::max(1, std::min(wanted, words / MIN_SLAB));
    // A multiple of n, for the threads to finish together.
    return n * ((words + n * MAX_SLAB - 1) / (n * MAX_SLAB));
}

// The first word of slab s of `slabs` over `words` words: on a cache line of its own (eight
// words) where slabs are wide.
int slabStart(int s, int slabs, int words) {
    if (s >= slabs) return words;
    const int w = int(std::int64_t(words) * s / slabs);
    return words / slabs >= 16 ? w & ~7 : w;
}

// Allocates the tables of `team` threads, under the memory cap.
std::vector<std::vector<std::uint64_t>> threadTables(int team, std::size_t words) {
    checkAllocation(std::size_t(team) * words * sizeof(std::uint64_t));
    return std::vector<std::vector<std::uint64_t>>(static_cast<std::size_t>(team), std::vector<std::uint64_t>(words));
}

// The product with tables that all threads share, for rows enough to keep every thread busy:
// MAX_ROUND blocks at a time (fewer for wide rows), the threads build the round's tables a
// block each, then take the rows through them in chunks.  Each table is built once, and one
// copy of the round's tables serves every thread from the shared cache.
void addProductShared(BitMatrix& dst, int r0, int r1, const BitMatrix& sel, int shift, int c0, int c1,
                      const BitMatrix& src, int threads) {
    const int width = src.words();
    const int blocks = (c1 - c0 + BLOCK - 1) / BLOCK;
    const std::size_t entries = std::size_t(1) << BLOCK;
    constexpr std::size_t ROUND_BYTES = std::size_t(16) << 20;
    const int round = int(std::max<std::size_t>(
        GROUP, std::min<std::size_t>(MAX_ROUND, ROUND_BYTES / (entries * std::size_t(width) * sizeof(std::uint64_t))) / GROUP * GROUP));
    const std::size_t blockWords = entries * std::size_t(width);
    checkAllocation(std::size_t(round) * blockWords * sizeof(std::uint64_t));
    std::vector<std::uint64_t> tables(std::size_t(round) * blockWords);
    constexpr int ROWS = 256;
    for (int b0 = 0; b0 < blocks; b0 += round) {
        const int b1 = std::min(blocks, b0 + round);
        parallelTasks(threads, b1 - b0, [&](int, std::int64_t k) {
            const int first = c0 + (b0 + int(k)) * BLOCK;
            buildBlockTable(src, first, std::min(BLOCK, c1 - first), 0, width, tables.data() + std::size_t(k) * blockWords);
        });
        parallelTasks(threads, (r1 - r0 + ROWS - 1) / ROWS, [&](int, std::int64_t chunk) {
            const int i0 = r0 + int(chunk) * ROWS, i1 = std::min(r1, i0 + ROWS);
            applyTables(dst, i0, i1, sel, shift, c0, c1, b0, b1, tables.data(), 0, width);
        });
    }
}

// The set bits of the selector columns [c0, c1) in up to 64 rows spread evenly over [r0, r1),
// as a share of the bits looked at.
double selectorDensity(const BitMatrix& sel, int r0, int r1, int shift, int c0, int c1) {
    constexpr int SAMPLES = 64;
    const int samples = std::min(SAMPLES, r1 - r0);
    std::int64_t set = 0;
    for (int k = 0; k < samples; ++k) {
        const std::uint64_t* s = sel.row(r0 + int(std::int64_t(r1 - r0) * k / samples) - shift);
        for (int w = c0 >> 6; w <= (c1 - 1) >> 6; ++w) set += __builtin_popcountll(s[w] & wordMask(w, c0, c1));
    }
    return double(set) / (double(samples) * double(c1 - c0));
}

// The rows of src that one panel of the sparse product holds: about half the L2 cache of a core
// (of 512 KiB where the system does not tell), at least 64.
int panelRows(int width) {
    static const std::size_t cache = [] {
        const long l2 = ::sysconf(_SC_LEVEL2_CACHE_SIZE);
        return l2 > 0 ? std::size_t(l2) : std::size_t(512) << 10;
    }();
    const std::size_t rows = cache / 2 / (std::size_t(width) * sizeof(std::uint64_t));
    return int(std::max<std::size_t>(64, std::min<std::size_t>(rows, std::size_t(1) << 20)));
}

// The product for sparse selectors, where a table of 2^BLOCK sums would serve few lookups of few
// bits each: every set bit (i, j) adds row j of src to row i of dst.  The rows of src are taken
// a panel at a time, as many as half a core's L2 cache holds, through which each thread takes
// every row of its chunk before it goes on to the next panel: each thread reads the rows of src
// from its own cache, and nothing is built.
void addProductSparse(BitMatrix& dst, int r0, int r1, const BitMatrix& sel, int shift, int c0, int c1,
                      const BitMatrix& src, int threads) {
    const int width = src.words(), rows = r1 - r0, panel = panelRows(width);
    // A chunk of rows reads all of src once, and its rows of dst once for every panel: chunks of
    // about CHUNK_BYTES of dst, at least four for every thread.
    constexpr std::size_t CHUNK_BYTES = std::size_t(2) << 20;
    constexpr int SOURCES = 16, AHEAD = 4;
    int chunkRows = int(std::max<std::size_t>(64, CHUNK_BYTES / (std::size_t(width) * sizeof(std::uint64_t))));
    if (threads > 1) chunkRows = std::max(1, std::min(chunkRows, rows / (4 * threads)));
    const int chunks = (rows + chunkRows - 1) / chunkRows;
    parallelTasks(threads, chunks, [&](int, std::int64_t chunk) {
        const int i0 = r0 + int(chunk) * chunkRows, i1 = std::min(r1, i0 + chunkRows);
        const std::uint64_t* source[SOURCES];
        for (int j0 = c0; j0 < c1; j0 += panel) {
            const int j1 = std::min(c1, j0 + panel);
            for (int i = i0; i < i1; ++i) {
                // The selector words of a row a few rows on: rows far apart in memory.
                if (i + AHEAD < i1) __builtin_prefetch(sel.row(i + AHEAD - shift) + (j0 >> 6));
                const std::uint64_t* s = sel.row(i - shift);
                std::uint64_t* d = dst.row(i);
                int n = 0;
                for (int w = j0 >> 6; w <= (j1 - 1) >> 6; ++w)
                    for (std::uint64_t bits = s[w] & wordMask(w, j0, j1); bits; bits &= bits - 1) {
                        source[n++] = src.row((w << 6) + __builtin_ctzll(bits));
                        if (n == SOURCES) {
                            xorMany(d, source, n, 0, width);
                            n = 0;
                        }
                    }
                xorMany(d, source, n, 0, width);
            }
        }
    });
}

// Selectors with fewer set bits than this share go through addProductSparse: below it a table
// lookup picks hardly more than one row, and a table costs 2^BLOCK rows to build (measured on
// products of 71582 x 7155 and 20070 x 1794 pivot rows: level with the tables at a fifth of the
// bits set, and up to 2.8 times faster at 3 %).
constexpr double SPARSE_SELECTOR = 0.2;

// dst rows [r0, r1) += the product of the selector columns [c0, c1) with src, on `threads`
// threads: addProductSparse for sparse selectors, otherwise addProductShared or addProductSlab
// over every word of the rows.
void addProduct(BitMatrix& dst, int r0, int r1, const BitMatrix& sel, int shift, int c0, int c1, const BitMatrix& src,
                int threads) {
    const int width = src.words();
    if (r1 <= r0 || c1 <= c0 || width == 0) return;
    if (selectorDensity(sel, r0, r1, shift, c0, c1) < SPARSE_SELECTOR) {
        addProductSparse(dst, r0, r1, sel, shift, c0, c1, src, threads);
        return;
    }
    const int rows = r1 - r0;
    if (threadsFor(rows / MIN_CHUNK, threads) > 1 && width >= MIN_SLAB) {
        addProductShared(dst, r0, r1, sel, shift, c0, c1, src, threads);
        return;
    }
    const int chunks = std::max(1, std::min(threads, rows / MIN_CHUNK));
    const int slabs = slabCount(width, threads, chunks);
    const int tasks = slabs * chunks, team = threadsFor(tasks, threads);
    int widest = 0;
    for (int s = 0; s < slabs; ++s) widest = std::max(widest, slabStart(s + 1, slabs, width) - slabStart(s, slabs, width));
    std::vector<std::vector<std::uint64_t>> perThread = threadTables(team, tableWords(c0, c1, widest));
    parallelTasks(team, tasks, [&](int worker, std::int64_t task) {
        const int s = int(task % slabs), part = int(task / slabs);
        const int i0 = r0 + int(std::int64_t(rows) * part / chunks), i1 = r0 + int(std::int64_t(rows) * (part + 1) / chunks);
        addProductSlab(dst, i0, i1, sel, shift, c0, c1, src, 0, slabStart(s, slabs, width), slabStart(s + 1, slabs, width),
                       perThread[std::size_t(worker)].data());
    });
}

// On the calling thread, words w0 .. w1-1 of B := A^-1 B on the pivot rows p0 .. p1-1 (A
// unitriangular), taking the rows below p1 as already done; B's row i is row i - offset of b.
// Halves are solved from the bottom up, the upper half first taking the lower half's product;
// a range of at most BASE rows is solved block by block.  The slab of B is independent of the
// rest of B.
void solveUpper(const BitMatrix& a, BitMatrix& b, int p0, int p1, int w0, int w1, std::uint64_t* tables,
                int offset = 0) {
    constexpr int BASE = 256;
    if (p1 - p0 > BASE) {
        const int mid = p0 + ((p1 - p0) / 2 + BLOCK - 1) / BLOCK * BLOCK;
        solveUpper(a, b, mid, p1, w0, w1, tables, offset);
        addProductSlab(b, p0 - offset, mid - offset, a, -offset, mid, p1, b, offset, w0, w1, tables);
        solveUpper(a, b, p0, mid, w0, w1, tables, offset);
        return;
    }
    for (int blk = (p1 - p0 + BLOCK - 1) / BLOCK - 1; blk >= 0; --blk) {
        const int c0 = p0 + blk * BLOCK, k = std::min(BLOCK, p1 - c0);
        for (int i = c0 + k - 1; i >= c0; --i)
            for (int j = i + 1; j < c0 + k; ++j)
                if (a.get(i, j)) xorWords(b.row(i - offset), b.row(j - offset), w0, w1);
        addProductSlab(b, p0 - offset, c0 - offset, a, -offset, c0, c0 + k, b, offset, w0, w1, tables);
    }
}

}  // namespace

namespace {

// B := A^-1 B on the pivot rows p0 .. p1-1, the rows from p1 on done, on several threads.  A
// range of more than SHARED_SOLVE rows is halved as in solveUpper, and the product of its
// halves shares its rows among the threads; a smaller range has every slab of B's words solved
// on its own, one thread each, all the way down, in a copy of its own (slabs a few words wide
// would otherwise share cache lines of every row).  Each thread thus reads only the diagonal
// blocks of A for its slab, not the whole of A.
class ParallelSolve {
public:
    ParallelSolve(const BitMatrix& a, BitMatrix& b, int threads)
        : _a(a), _b(b), _threads(threads), _width(b.words()), _slabs(slabCount(_width, threads, 1)) {
        int widest = 0;
        for (int s = 0; s < _slabs; ++s) widest = std::max(widest, slabStart(s + 1, _slabs, _width) - slabStart(s, _slabs, _width));
        _team = threadsFor(_slabs, threads);
        const int rows = std::min(a.rows(), SHARED_SOLVE);
        _tables = threadTables(_team, tableWords(0, rows, widest));
        if (_slabs > 1)
            for (int t = 0; t < _team; ++t) _copies.emplace_back(rows, 64 * widest);
    }

    void solve(int p0, int p1) {
        if (p1 - p0 > SHARED_SOLVE) {
            const int mid = p0 + ((p1 - p0) / 2 + BLOCK - 1) / BLOCK * BLOCK;
            solve(mid, p1);
            addProduct(_b, p0, mid, _a, 0, mid, p1, _b, _threads);
            solve(p0, mid);
            return;
        }
        if (_slabs == 1) {
            solveUpper(_a, _b, p0, p1, 0, _width, _tables[0].data());
            return;
        }
        // The copy holds rows p0 .. p1-1 of the slab from its row 0 on.
        parallelTasks(_team, _slabs, [&](int worker, std::int64_t s) {
            const int w0 = slabStart(int(s), _slabs, _width), span = slabStart(int(s) + 1, _slabs, _width) - w0;
            BitMatrix& slab = _copies[std::size_t(worker)];
            for (int i = p0; i < p1; ++i) std::copy(_b.row(i) + w0, _b.row(i) + w0 + span, slab.row(i - p0));
            solveUpper(_a, slab, p0, p1, 0, span, _tables[std::size_t(worker)].data(), p0);
            for (int i = p0; i < p1; ++i) std::copy(slab.row(i - p0), slab.row(i - p0) + span, _b.row(i) + w0);
        });
    }

private:
    static constexpr int SHARED_SOLVE = 4096;

    const BitMatrix& _a;
    BitMatrix& _b;
    int _threads, _width, _slabs, _team = 1;
    std::vector<std::vector<std::uint64_t>> _tables;
    std::vector<BitMatrix> _copies;
};

}  // namespace

void solvePivotRows(const BitMatrix& a, BitMatrix& b, int threads) {
    const int p = a.rows(), width = b.words();
    if (p == 0 || width == 0) return;
    if (threadsFor(2, threads) == 1) {
        std::vector<std::uint64_t> tables = std::move(threadTables(1, tableWords(0, p, width))[0]);
        solveUpper(a, b, 0, p, 0, width, tables.data());
        return;
    }
    ParallelSolve(a, b, threads).solve(0, p);
}

void addPivotProduct(BitMatrix& d, int firstRow, const BitMatrix& c, const BitMatrix& b, int threads) {
    if (b.words() > 0) addProduct(d, firstRow, firstRow + c.rows(), c, firstRow, 0, c.columns(), b, threads);
}

void reduceSplit(const BitMatrix& a, BitMatrix& b, const BitMatrix& c, BitMatrix& d, int threads) {
    solvePivotRows(a, b, threads);
    addPivotProduct(d, 0, c, b, threads);
}

void RemainderForm::add(const BitMatrix& v, int n, int threads) {
    BitMatrix m(_rank + n, _columns);
    for (int i = 0; i < _rank; ++i) std::copy(_form.row(i), _form.row(i) + _form.words(), m.row(i));
    for (int i = 0; i < n; ++i) std::copy(v.row(i), v.row(i) + v.words(), m.row(_rank + i));
    _rank = echelonizeBits(m, threads);
    _form = std::move(m);
    _free.clear();
    std::vector<int> position(static_cast<std::size_t>(_columns), -1);
    std::vector<int> lead(static_cast<std::size_t>(_rank));
    for (int l = 0, col = 0; col < _columns; ++col) {
        if (l < _rank && _form.get(l, col)) {
            lead[std::size_t(l++)] = col;
        } else {
            position[std::size_t(col)] = int(_free.size());
            _free.push_back(col);
        }
    }
    _solvedT = BitMatrix();
    if (!narrow()) return;
    _t = BitMatrix(_columns, int(_free.size()));
    for (std::size_t m = 0; m < _free.size(); ++m) _t.set(_free[m], int(m));
    for (int l = 0; l < _rank; ++l) {
        const std::uint64_t* r = _form.row(l);
        for (int w = 0; w < _form.words(); ++w)
            for (std::uint64_t bits = r[w]; bits; bits &= bits - 1) {
                const int at = position[std::size_t((w << 6) + __builtin_ctzll(bits))];
                if (at >= 0) _t.set(lead[std::size_t(l)], at);
            }
    }
}

void RemainderForm::addPart(const BitMatrix& d, int d0, const BitMatrix& c, int n, const BitMatrix& solved, int threads) {
    const int free = int(_free.size());
    if (_solvedT.rows() != solved.rows()) {
        _solvedT = BitMatrix(solved.rows(), free);
        addPivotProduct(_solvedT, 0, solved, _t, threads);
    }
    BitMatrix dPart(n, _columns), residue(n, free);
    for (int i = 0; i < n; ++i) std::copy(d.row(d0 + i), d.row(d0 + i) + d.words(), dPart.row(i));
    addPivotProduct(residue, 0, dPart, _t, threads);
    addPivotProduct(residue, 0, c, _solvedT, threads);
    // The independent residues, by elimination on the lowest column of each.
    const int words = residue.words();
    std::vector<std::vector<std::uint64_t>> byLowest(static_cast<std::size_t>(free));
    std::vector<int> picked;
    std::vector<std::uint64_t> v(static_cast<std::size_t>(words));
    for (int i = 0; i < n; ++i) {
        std::copy(residue.row(i), residue.row(i) + words, v.begin());
        for (int w = 0; w < words;) {
            if (!v[std::size_t(w)]) {
                ++w;
                continue;
            }
            const int low = (w << 6) + __builtin_ctzll(v[std::size_t(w)]);
            std::vector<std::uint64_t>& b = byLowest[std::size_t(low)];
            if (b.empty()) {
                b = v;
                picked.push_back(i);
                break;
            }
            for (int x = w; x < words; ++x) v[std::size_t(x)] ^= b[std::size_t(x)];
        }
    }
    if (picked.empty()) return;
    const int k = int(picked.size());
    BitMatrix reduced(k, _columns), selector(k, c.columns());
    for (int j = 0; j < k; ++j) {
        const int i = picked[std::size_t(j)];
        std::copy(d.row(d0 + i), d.row(d0 + i) + d.words(), reduced.row(j));
        std::copy(c.row(i), c.row(i) + c.words(), selector.row(j));
    }
    addPivotProduct(reduced, 0, selector, solved, threads);
    add(reduced, k, threads);
}

namespace {
SplitMatrixObserver observer = nullptr;
}  // namespace

void setSplitMatrixObserver(SplitMatrixObserver o) { observer = o; }
SplitMatrixObserver splitMatrixObserver() { return observer; }

}  // namespace F4
