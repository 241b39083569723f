// Arithmetic on Boolean polynomials: normal form of a list of monomials, product by a monomial.

#include <velmora/BooleanMonomial.h>

#include <algorithm>

namespace F4 {

void booleanNormalize(BooleanPolynomial& p) {
    std::sort(p.begin(), p.end(), [](BooleanMonomial a, BooleanMonomial b) { return booleanGreater(a, b); });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < p.size();) {
        std::size_t j = i + 1;
        while (j < p.size() && p[j] == p[i]) ++j;
        if ((j - i) & 1) p[kept++] = p[i];
        i = j;
    }
    p.resize(kept);
}

BooleanPolynomial booleanMultiply(BooleanMonomial u, const BooleanPolynomial& p) {
    BooleanPolynomial product(p.size());
    bool ordered = true;
    for (std::size_t i = 0; i < p.size(); ++i) {
        product[i] = p[i] | u;
        // Terms disjoint from u keep their relative order; only overlaps can reorder or collide.
        if (i > 0 && !booleanGreater(product[i - 1], product[i])) ordered = false;
    }
    if (!ordered) booleanNormalize(product);
    return product;
}

}  // namespace F4
