// The monomial hash table against brute force: every monomial of a few small degrees
// inserted in random order, then ids, exponents, order, divisibility, products, quotients and
// lcms checked against plain exponent-vector arithmetic.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmora/MonomialTable.h>
#include "TestUtil.h"

using F4::MonomialTable;
using namespace velmora_test;

namespace {

using Exps = std::vector<std::uint8_t>;

void enumerate(int n, int degree, Exps& current, int var, std::vector<Exps>& out) {
    if (var == n - 1) {
        current[std::size_t(var)] = std::uint8_t(degree);
        out.push_back(current);
        return;
    }
    for (int e = 0; e <= degree; ++e) {
        current[std::size_t(var)] = std::uint8_t(e);
        enumerate(n, degree - e, current, var + 1, out);
    }
}

std::vector<Exps> allMonomials(int n, int maxDegree) {
    std::vector<Exps> out;
    Exps current(std::size_t(n), 0);
    for (int d = 0; d <= maxDegree; ++d) enumerate(n, d, current, 0, out);
    return out;
}

int degreeOf(const Exps& e) {
    int d = 0;
    for (std::uint8_t x : e) d += x;
    return d;
}

bool refGreater(const Exps& a, const Exps& b) {
    if (degreeOf(a) != degreeOf(b)) return degreeOf(a) > degreeOf(b);
    for (std::size_t i = a.size(); i-- > 0;)
        if (a[i] != b[i]) return a[i] < b[i];
    return false;
}

bool refDivides(const Exps& a, const Exps& b) {
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] > b[i]) return false;
    return true;
}

Exps exps(const MonomialTable& t, MonomialTable::Id id) {
    return Exps(t.exponents(id), t.exponents(id) + t.nbVariable());
}

TEST(MonomialTable, AgreesWithBruteForce) {
    SCOPED_TRACE(seedTrace());
    auto rng = makeRng(5);
    // (variables, top degree): one bit per variable and several, a table that grows many times,
    // and more variables than mask bits.
    // 16 and 17 variables: exponent vectors of exactly one and of just over one 16-byte piece.
    const std::pair<int, int> cases[] = {{1, 9}, {3, 6}, {5, 5}, {8, 4}, {16, 2}, {17, 2}, {70, 2}};
    for (auto [n, top] : cases) {
        SCOPED_TRACE("n=" + std::to_string(n));
        std::vector<Exps> monomials = allMonomials(n, top);
        std::shuffle(monomials.begin(), monomials.end(), rng);
        MonomialTable table(n);
        std::map<Exps, MonomialTable::Id> ids;
        for (const Exps& e : monomials) {
            const MonomialTable::Id id = table.insert(e.data());
            EXPECT_TRUE(ids.emplace(e, id).second) << "two monomials share an id";
        }
        ASSERT_EQ(table.size(), monomials.size());
        for (const Exps& e : monomials) {
            const MonomialTable::Id id = ids[e];
            ASSERT_EQ(table.insert(e.data()), id);
            ASSERT_EQ(exps(table, id), e);
            ASSERT_EQ(table.degree(id), degreeOf(e));
        }
        std::vector<std::uint8_t> scratch(table.scratchBytes());
        // Pairs: a sample of all of them for the large cases.
        std::uniform_int_distribution<std::size_t> pick(0, monomials.size() - 1);
        const std::size_t rounds = std::min<std::size_t>(monomials.size() * monomials.size(), std::size_t(scaled(40000)));
        for (std::size_t r = 0; r < rounds; ++r) {
            const Exps& a = monomials[pick(rng)];
            const Exps& b = monomials[pick(rng)];
            const MonomialTable::Id ia = ids[a], ib = ids[b];
            ASSERT_EQ(table.greater(ia, ib), refGreater(a, b));
            ASSERT_EQ(table.divides(ia, ib), refDivides(a, b));
            if (refDivides(a, b)) {
                ASSERT_EQ((table.mask(ia) & ~table.mask(ib)), 0u);
            }
            Exps sum(a.size()), lcm(a.size());
            bool coprime = true;
            for (std::size_t i = 0; i < a.size(); ++i) {
                sum[i] = std::uint8_t(a[i] + b[i]);
                lcm[i] = std::max(a[i], b[i]);
                coprime = coprime && (a[i] == 0 || b[i] == 0);
            }
            ASSERT_EQ(table.coprime(ia, ib), coprime);
            const MonomialTable::Id product = table.product(ia, ib);
            ASSERT_EQ(exps(table, product), sum);
            ASSERT_EQ(table.insert(sum.data()), product);
            ASSERT_EQ(table.quotient(product, ib), ia);
            ASSERT_EQ(table.findQuotient(product, ib, scratch.data()), ia);
            Exps out(a.size());
            ASSERT_EQ(table.lcmExponents(ia, ib, out.data()), degreeOf(lcm));
            ASSERT_EQ(out, lcm);
        }
        // The read-only lookup of products, one monomial times many: most products are new,
        // so the table grows between lookups; a lookup finds exactly what product inserted.
        std::vector<MonomialTable::Id> batch;
        std::size_t lacked = 0;
        for (std::size_t r = 0; r < std::min<std::size_t>(monomials.size(), 200); ++r) {
            const Exps& a = monomials[pick(rng)];
            batch.clear();
            for (int k = 0; k < 37; ++k) batch.push_back(ids[monomials[pick(rng)]]);
            // The batched lookup (with its fetches ahead) agrees with one lookup at a time.
            std::vector<MonomialTable::Id> found(batch.size());
            bool anyMissing = false;
            for (std::size_t k = 0; k < batch.size(); ++k)
                anyMissing |= table.findProduct(ids[a], batch[k], scratch.data()) == MonomialTable::NONE;
            ASSERT_EQ(table.findProducts(ids[a], batch.data(), found.data(), batch.size(), scratch.data()), anyMissing);
            for (std::size_t k = 0; k < batch.size(); ++k)
                ASSERT_EQ(found[k], table.findProduct(ids[a], batch[k], scratch.data()));
            for (std::size_t k = 0; k < batch.size(); ++k) {
                Exps sum = exps(table, batch[k]);
                for (std::size_t i = 0; i < a.size(); ++i) sum[i] = std::uint8_t(sum[i] + a[i]);
                const MonomialTable::Id before = table.findProduct(ids[a], batch[k], scratch.data());
                const MonomialTable::Id product = table.product(ids[a], batch[k]);
                if (before != MonomialTable::NONE) {
                    ASSERT_EQ(before, product);
                }
                ASSERT_EQ(exps(table, product), sum);
                ASSERT_EQ(table.findProduct(ids[a], batch[k], scratch.data()), product);
                // A quotient that the table lacks is NONE and is not inserted; once the
                // inserting quotient has made it, the lookup finds it.
                const MonomialTable::Id square = table.product(product, product);
                const std::size_t size = table.size();
                const MonomialTable::Id lacking = table.findQuotient(square, ids[a], scratch.data());
                ASSERT_EQ(table.size(), size);
                lacked += lacking == MonomialTable::NONE;
                const MonomialTable::Id quotient = table.quotient(square, ids[a]);
                if (lacking != MonomialTable::NONE) {
                    ASSERT_EQ(lacking, quotient);
                }
                ASSERT_EQ(table.findQuotient(square, ids[a], scratch.data()), quotient);
            }
        }
        EXPECT_GT(lacked, 0u) << "no quotient was missing from the table";
    }
}

// Order keys against the plain grevlex comparison, on both sides of the number of variables
// a key holds: exponents up to 255 (complemented in the key), degrees past one byte, and
// monomials that differ only in their first variables (equal keys beyond the limit).
TEST(MonomialTable, OrderKeysCompareAsGrevlex) {
    SCOPED_TRACE(seedTrace());
    auto rng = makeRng(11);
    for (int n : {1, 2, 14, 15, 16, 23}) {
        SCOPED_TRACE("n=" + std::to_string(n));
        MonomialTable table(n);
        std::uniform_int_distribution<int> exponent(0, 255), small(0, 3), variable(0, n - 1);
        std::vector<Exps> monomials;
        while (monomials.size() < 400) {
            Exps e(static_cast<std::size_t>(n));
            for (auto& x : e) x = std::uint8_t(monomials.size() % 2 ? exponent(rng) : small(rng));
            monomials.push_back(e);
            // Neighbours: the same exponents with one variable changed, and with the first two
            // variables trading one degree (same degree, same key past the limit).
            e[std::size_t(variable(rng))] = std::uint8_t(small(rng));
            monomials.push_back(e);
            if (n >= 2 && e[0] > 0) {
                --e[0], ++e[1];
                monomials.push_back(e);
            }
        }
        std::vector<MonomialTable::Id> ids;
        std::map<MonomialTable::Id, Exps> of;
        for (const Exps& e : monomials)
            if (of.emplace(table.insert(e.data()), e).second) ids.push_back(table.insert(e.data()));
        for (MonomialTable::Id a : ids)
            for (MonomialTable::Id b : ids) {
                const bool greater = refGreater(of[a], of[b]);
                const MonomialTable::OrderKey ka = table.orderKey(a), kb = table.orderKey(b);
                if (table.orderKeyExact()) {
                    ASSERT_EQ(ka > kb, greater);
                } else if (ka != kb) {
                    ASSERT_EQ(ka > kb, greater);
                }
            }
        EXPECT_EQ(table.orderKeyExact(), n <= MonomialTable::ORDER_KEY_VARIABLES);
    }
}

TEST(MonomialTable, ProductsPastTheLimitsRaise) {
    struct Case {
        int n;
        std::vector<std::pair<int, int>> a, b;  // (variable, exponent)
        const char* message;
    };
    std::vector<std::pair<int, int>> low, high;
    for (int i = 0; i < 65; ++i) low.emplace_back(i, 255), high.emplace_back(65 + i, 255);
    const Case cases[] = {
        {2, {{0, 200}}, {{0, 56}, {1, 1}}, "monomial product: exponent of variable 0 above 255"},
        {3, {{2, 255}}, {{2, 1}}, "monomial product: exponent of variable 2 above 255"},
        {130, low, high, "monomial degree 33150 above 32767"},
    };
    for (const Case& c : cases) {
        MonomialTable table(c.n);
        Exps a(std::size_t(c.n), 0), b(std::size_t(c.n), 0);
        for (auto [v, e] : c.a) a[std::size_t(v)] = std::uint8_t(e);
        for (auto [v, e] : c.b) b[std::size_t(v)] = std::uint8_t(e);
        const MonomialTable::Id ia = table.insert(a.data()), ib = table.insert(b.data());
        std::vector<std::uint8_t> scratch(table.scratchBytes());
        EXPECT_EQ(table.findProduct(ia, ib, scratch.data()), MonomialTable::NONE) << c.message;
        try {
            table.product(ia, ib);
            ADD_FAILURE() << c.message;
        } catch (const std::overflow_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // On threads too, with the products before it made, as one at a time.
        {
            MonomialTable alone(c.n), together(c.n);
            std::vector<MonomialTable::Id> left, right;
            for (MonomialTable* t : {&alone, &together}) {
                EXPECT_EQ(t->insert(a.data()), ia);
                EXPECT_EQ(t->insert(b.data()), ib);
            }
            const MonomialTable::Id unit = alone.insert(Exps(std::size_t(c.n), 0).data());
            together.insert(Exps(std::size_t(c.n), 0).data());
            for (int k = 0; k < 40000; ++k) {
                left.push_back(k == 30000 ? ia : unit);
                right.push_back(k == 30000 ? ib : (k % 2 ? ia : ib));
            }
            std::vector<MonomialTable::Id> out(left.size());
            EXPECT_THROW(alone.products(left.data(), right.data(), out.data(), left.size()), std::overflow_error);
            EXPECT_THROW(together.products(left.data(), right.data(), out.data(), left.size(), 4), std::overflow_error);
            EXPECT_EQ(together.size(), alone.size()) << c.message;
        }
        // A product just inside the limits still works.
        EXPECT_EQ(table.degree(table.product(ia, table.insert(Exps(std::size_t(c.n), 0).data()))), degreeOf(a));
    }
    // Factors stored just before exponents of 255: their product is in range, and is found.
    for (int n : {2, 15, 16, 17}) {
        MonomialTable table(n);
        Exps a(std::size_t(n), 0), b(std::size_t(n), 0), full(std::size_t(n), 255);
        a[0] = 1;
        b[std::size_t(n - 1)] = 2;
        const MonomialTable::Id ia = table.insert(a.data());
        table.insert(full.data());
        const MonomialTable::Id ib = table.insert(b.data());
        table.insert(full.data());
        const MonomialTable::Id product = table.product(ia, ib);
        std::vector<std::uint8_t> scratch(table.scratchBytes());
        EXPECT_EQ(table.findProduct(ia, ib, scratch.data()), product) << n << " variables";
        EXPECT_EQ(table.findProduct(ib, ia, scratch.data()), product) << n << " variables";
    }
}

// Many products at once give the ids and the table that the same products one after the other
// give, through the growth of the table and with repeated and new products mixed.
TEST(MonomialTable, ProductsAtOnceAreProductsInOrder) {
    for (int n : {3, 13, 20}) {
        MonomialTable one(n), many(n), threaded(n);
        std::mt19937 rng{std::uint32_t(n)};
        std::vector<MonomialTable::Id> a, b;
        for (int k = 0; k < 300; ++k) {
            Exps e(std::size_t(n), 0);
            for (auto& x : e) x = std::uint8_t(rng() % 4);
            const MonomialTable::Id id = one.insert(e.data());
            ASSERT_EQ(many.insert(e.data()), id);
            ASSERT_EQ(threaded.insert(e.data()), id);
            a.push_back(id);
        }
        // Enough products for several threads, most of them repeated (factors from a few
        // dozen monomials), some of them already in the tables.
        std::vector<MonomialTable::Id> left, right;
        for (int k = 0; k < 100000; ++k) {
            const bool repeated = k % 4 != 0;
            left.push_back(a[rng() % (repeated ? 40 : a.size())]);
            right.push_back(a[rng() % (repeated ? 30 : a.size())]);
        }
        for (int k = 0; k < 50; ++k) {
            one.product(left[std::size_t(k) * 7], right[std::size_t(k) * 7]);
            many.product(left[std::size_t(k) * 7], right[std::size_t(k) * 7]);
            threaded.product(left[std::size_t(k) * 7], right[std::size_t(k) * 7]);
        }
        std::vector<MonomialTable::Id> expected, got(left.size()), gotThreaded(left.size());
        for (std::size_t k = 0; k < left.size(); ++k) expected.push_back(one.product(left[k], right[k]));
        many.products(left.data(), right.data(), got.data(), left.size());
        EXPECT_EQ(got, expected) << n << " variables";
        EXPECT_EQ(many.size(), one.size());
        threaded.products(left.data(), right.data(), gotThreaded.data(), left.size(), 6);
        EXPECT_EQ(gotThreaded, expected) << n << " variables, on threads";
        EXPECT_EQ(threaded.size(), one.size());
        // The tables went through the same insertions: the next monomial gets the same id.
        Exps fresh(std::size_t(n), 7);
        EXPECT_EQ(threaded.insert(fresh.data()), one.insert(fresh.data()));
        if (n > 3) {
            EXPECT_GT(one.size(), 1024u);  // the table grew on the way (with 3, products repeat)
        }
        for (std::size_t k = 0; k < got.size(); k += 97) {
            EXPECT_TRUE(std::equal(many.exponents(got[k]), many.exponents(got[k]) + n, one.exponents(expected[k])));
            // The threads make a new monomial from what they found of it: all of it must match.
            const MonomialTable::Id t = gotThreaded[k], e = expected[k];
            EXPECT_TRUE(std::equal(threaded.exponents(t), threaded.exponents(t) + n, one.exponents(e)));
            EXPECT_EQ(threaded.degree(t), one.degree(e));
            EXPECT_EQ(threaded.mask(t), one.mask(e));
        }
    }
}

}  // namespace
