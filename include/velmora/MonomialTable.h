#ifndef VELMORA_MONOMIAL_TABLE_H
#define VELMORA_MONOMIAL_TABLE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace F4 {

// The monomials that occur in one computation: exponent vectors stored once each, named by
// a 32-bit id in order of first insertion, found again through an open-addressing hash table.
// Every monomial carries its degree and a 64-bit divisibility mask: bit k is set when the
// exponent of the bit's variable passes the bit's threshold, so a | b implies
// mask(a) & ~mask(b) == 0 and one instruction rejects most non-divisors.
//
// The hash is linear in the exponents, so the hash of a product is the sum of the hashes.
// The order is grevlex with the first variable largest.  Products check the limits of the
// exponent representation (255 per variable, 32767 in total) and raise std::overflow_error.
//
// One table belongs to one computation; it is not safe to insert from several threads, reading
// while nobody inserts is.
class MonomialTable {
public:
    using Id = std::uint32_t;
    static constexpr int MAX_EXPONENT = 255;
    static constexpr int MAX_DEGREE = 32767;

    explicit MonomialTable(int nbVariable);

    int nbVariable() const { return _n; }
    std::size_t size() const { return _degree.size(); }

    // The id of an exponent vector, inserted when new.  The exponents must be in range.
    Id insert(const std::uint8_t* exponents);
    // The id of a * b, inserted when new; raises std::overflow_error past the limits.
    Id product(Id a, Id b);
    // out[k] = product(a[k], b[k]) for k < count, in order: the same ids and the same table as
    // those calls one after the other.  Many products at once are latency-bound (each reads
    // three entries of the table at random places): the entries of the products a few places
    // ahead are fetched while one is made.
    void products(const Id* a, const Id* b, Id* out, std::size_t count);
    // The same ids and the same table as products(a, b, out, count), the work of many products
    // shared among up to `threads` threads: each thread finds the distinct products of its
    // part (a small hash table of their exponents), the calling thread makes the distinct
    // products of all parts in the order of their first places, and each thread writes the
    // ids of its part.  Where products repeat (the monomials that a wave of rows lacks are
    // lacked by many of its rows), the calling thread looks up each monomial once instead of
    // at every place.  With a product past the limits it raises as products does, at the
    // same place.
    void products(const Id* a, const Id* b, Id* out, std::size_t count, int threads);
    // The id of a * b when the table holds it, else NONE (also past the limits, where product
    // raises).  Never inserts, so threads may call it together while nobody inserts; scratch
    // holds scratchBytes() bytes of the caller's.  Here and in product the exponents are added
    // and compared 16 at a time; insert compares them byte by byte (the plain twin that the
    // tests check products against).
    static constexpr Id NONE = 0xFFFFFFFFu;
    std::size_t scratchBytes() const { return std::size_t(_chunks) * 16 + 16; }
    Id findProduct(Id a, Id b, std::uint8_t* scratch) const;
    // out[k] = findProduct(a, b[k], scratch) for k < count, with the entries of the products a
    // few places ahead fetched while one is looked up (as products does); returns whether any
    // is NONE.
    bool findProducts(Id a, const Id* b, Id* out, std::size_t count, std::uint8_t* scratch) const;
    // The id of a / b, inserted when new; b must divide a.
    Id quotient(Id a, Id b);
    // The id of a / b when the table holds it, else NONE; b must divide a.  Never inserts, and
    // takes scratch as findProduct does.
    Id findQuotient(Id a, Id b, std::uint8_t* scratch) const;
    // lcm(a, b) into out (nbVariable() bytes); returns its degree.
    int lcmExponents(Id a, Id b, std::uint8_t* out) const;

    const std::uint8_t* exponents(Id a) const { return &_exponents[std::size_t(a) * std::size_t(_n)]; }
    int degree(Id a) const { return _degree[a]; }
    std::uint64_t mask(Id a) const { return _mask[a]; }
    std::uint64_t maskOf(const std::uint8_t* exponents) const;

    // Whether a divides b.
    bool divides(Id a, Id b) const {
        if ((_mask[a] & ~_mask[b]) != 0 || _degree[a] > _degree[b]) return false;
        const std::uint8_t* ea = exponents(a);
        const std::uint8_t* eb = exponents(b);
        for (int i = 0; i < _n; ++i)
            if (ea[i] > eb[i]) return false;
        return true;
    }
    // Whether a and b have no variable in common.
    bool coprime(Id a, Id b) const {
        const std::uint8_t* ea = exponents(a);
        const std::uint8_t* eb = exponents(b);
        for (int i = 0; i < _n; ++i)
            if (ea[i] != 0 && eb[i] != 0) return false;
        return true;
    }
    // grevlex: a > b.
    bool greater(Id a, Id b) const {
        if (_degree[a] != _degree[b]) return _degree[a] > _degree[b];
        const std::uint8_t* ea = exponents(a);
        const std::uint8_t* eb = exponents(b);
        for (int i = _n - 1; i >= 1; --i)
            if (ea[i] != eb[i]) return ea[i] < eb[i];
        return false;
    }

    // A number that orders monomials as `greater` does, for sorting many of them: the degree,
    // then the exponents of the last variable, the one before, ..., each complemented (a smaller
    // exponent of the last variable makes a larger monomial), as the digits of a 128-bit
    // number.  With up to ORDER_KEY_VARIABLES variables it holds every exponent that decides
    // (the first follows from the degree), so a > b exactly when key(a) > key(b); with more,
    // key(a) > key(b) still implies a > b, and equal keys leave the order to `greater`.
    __extension__ typedef unsigned __int128 OrderKey;
    static constexpr int ORDER_KEY_VARIABLES = 15;
    OrderKey orderKey(Id a) const {
        const std::uint8_t* e = exponents(a);
        OrderKey key = OrderKey(std::uint16_t(_degree[a]));
        int digits = 0;
        for (int i = _n - 1; i >= 1 && digits < ORDER_KEY_VARIABLES - 1; --i, ++digits)
            key = key << 8 | OrderKey(std::uint8_t(~e[i]));
        return key << (8 * (ORDER_KEY_VARIABLES - 1 - digits));
    }
    bool orderKeyExact() const { return _n <= ORDER_KEY_VARIABLES; }

    // Bytes held by the table.
    std::size_t memoryBytes() const;

private:
    Id find(const std::uint8_t* exponents, std::uint64_t hash, int degree);
    // The id in slot s (from locate), or the monomial inserted there.
    Id place(std::size_t s, const std::uint8_t* exponents, std::uint64_t hash, int degree);
    // Inserts the monomial in the empty slot s, with its degree and mask.
    Id insertAt(std::size_t s, const std::uint8_t* exponents, std::uint64_t hash, int degree, std::uint64_t mask);
    // ea + eb into out (_chunks pieces of 16 bytes each); false when an exponent passes 255.
    bool addWide(const std::uint8_t* ea, const std::uint8_t* eb, std::uint8_t* out) const;
    // ea - eb into out, the same way, for eb dividing ea.
    void subtractWide(const std::uint8_t* ea, const std::uint8_t* eb, std::uint8_t* out) const;
    // The slot where the monomial is, or the empty slot where it would go; WIDE: the exponents
    // are readable 16 bytes at a time (_chunks pieces) and compared so.
    template <bool WIDE>
    std::size_t locate(const std::uint8_t* exponents, std::uint64_t hash) const;
    // Whether two exponent vectors readable so are equal.
    bool sameWide(const std::uint8_t* f, const std::uint8_t* e) const;
    void grow();

    int _n;
    // _n bytes per monomial, then PADDING zero bytes: 16 bytes read from the start of any
    // monomial's chunk stay inside the array.
    static constexpr std::size_t PADDING = 16;
    std::vector<std::uint8_t> _exponents;
    int _chunks = 0;                 // 16-byte pieces of an exponent vector
    std::uint32_t _lastChunkBits = 0;  // the bytes of the last piece that belong to it, as movemask bits
    std::vector<std::int32_t> _degree;
    std::vector<std::uint64_t> _mask;
    std::vector<std::uint64_t> _hash;
    std::vector<std::uint64_t> _weight;    // per variable, for the hash
    // Open addressing, linear probing: id + 1 (0 for an empty slot) and the high half of the
    // monomial's hash, so that most probes that miss never touch the monomial itself.
    struct Slot {
        Id id;
        std::uint32_t check;
    };
    std::vector<Slot> _slots;
    std::size_t _slotMask = 0;
    std::vector<std::uint8_t> _scratch;
    // For the mask: variable and threshold of every bit.
    std::vector<std::uint16_t> _bitVariable;
    std::vector<std::uint8_t> _bitThreshold;
};

}  // namespace F4

#endif
