#!/usr/bin/env python3
"""Writes the benchmark systems as system files.

Usage:
  generate.py [--out DIR]              write every benchmark system into DIR
                                       (default: the directory of this script)
  generate.py --list                   print the names of the benchmark systems
  generate.py FAMILY N FIELD           print one system on standard output

FAMILY is cyclic, katsura, eco, noon, quad, square or over (random dense
quadratics with a planted solution: 2n, n or n+2 equations in n variables),
coords (N variables, see coords() below), fourvar (N = 4), highdeg (a
generator of degree N) or threevar (three variables, generators of degree N).  FIELD is a prime (65521), `2` (GF(2)), gf2eK for
GF(2^K) with a built-in defining polynomial (K = 8, 16, 63), or q (or 0) for Q
(the families with integer coefficients); the names p65521, gf2 and gf2e8 are
accepted too.

The families are written in variables x0, x1, ... (first variable largest):
  cyclic-n   x0..x(n-1):  sum_i prod_{j<k} x((i+j) mod n) for k = 1..n-1,
                          and x0*x1*...*x(n-1) - 1
  katsura-n  x0..xn:      sum_{l=-n..n} x|l|*x|m-l| - xm for m = 0..n-1
                          (only |m-l| <= n), and x0 + 2*(x1+...+xn) - 1
  eco-n      x0..x(n-1):  x(n-1)*(x(k-1) + sum_{i=1..n-k-1} x(i-1)*x(i+k-1)) - k
                          for k = 1..n-1, and x0 + ... + x(n-2) + 1
  noon-n     x0..x(n-1):  10*xi*(sum_{j != i} xj^2) - 11*xi + 10 for i = 0..n-1
                          (the network model with 1.1 scaled by 10)
Integer coefficients are reduced into the field (over GF(2^K) modulo 2).

quad-n: m = 2n polynomials whose every monomial of degree at most 2 has a
coefficient drawn uniformly from the field, except the constant term, which is
chosen so that a random point (written in a comment) is a common zero.  Over
GF(2) the monomials are square-free and the field equations xi^2 + xi follow
the m polynomials.  square-n and over-n are the same with m = n and m = n + 2.
The random numbers come from Python's generator seeded with a string made of
SEED and the system's name, so every file is fixed by its name alone.
"""

import os
import random
import sys

SEED = "velmora-bench-1"

# Defining polynomials of the binary extension fields, as bit masks.
GF2E_MODULI = {8: (1 << 8) | 0b11011,          # t^8+t^4+t^3+t+1
               16: (1 << 16) | 0b101101,       # t^16+t^5+t^3+t^2+1 (t is primitive)
               63: (1 << 63) | 0b11}           # t^63+t+1


# ------------------------------------------------------------------ fields

class Field:
    """Base of the coefficient fields: elements are non-negative ints."""

    def from_int(self, k):
        raise NotImplementedError

    def random(self, rng):
        raise NotImplementedError


class RationalField(Field):
    """Q, for the families with integer coefficients: elements are the integers themselves."""

    def __init__(self):
        self.line = "0"
        self.tag = "q"
        self.label = "Q"

    def from_int(self, k):
        return k

    def signed(self, a):
        return a


class PrimeField(Field):
    def __init__(self, p):
        self.p = p
        self.line = str(p)
        self.tag = "gf2" if p == 2 else "p%d" % p
        self.label = "GF(2)" if p == 2 else "Z/%dZ" % p

    def from_int(self, k):
        return k % self.p

    def add(self, a, b):
        return (a + b) % self.p

    def mul(self, a, b):
        return a * b % self.p

    def neg(self, a):
        return (-a) % self.p

    def random(self, rng):
        return rng.randrange(self.p)

    def signed(self, a):
        """Symmetric representative, so that -1 reads as "-1" rather than "65520"."""
        return a if a <= self.p // 2 else a - self.p


class BinaryExtensionField(Field):
    def __init__(self, k, modulus=None):
        self.k = k
        self.modulus = GF2E_MODULI[k] if modulus is None else modulus
        self.line = "GF(2)[t]/(%s)" % bits_to_poly(self.modulus)
        self.tag = "gf2e%d" % k
        self.label = "GF(2^%d) = %s" % (k, self.line)

    def from_int(self, k):
        return k & 1

    def add(self, a, b):
        return a ^ b

    def neg(self, a):
        return a

    def mul(self, a, b):
        r = 0
        while b:
            if b & 1:
                r ^= a
            b >>= 1
            a <<= 1
            if a >> self.k:
                a ^= self.modulus
        return r

    def random(self, rng):
        return rng.getrandbits(self.k)


def bits_to_poly(bits):
    terms = []
    for e in range(bits.bit_length() - 1, -1, -1):
        if bits >> e & 1:
            terms.append("1" if e == 0 else "t" if e == 1 else "t^%d" % e)
    return "+".join(terms) if terms else "0"


def parse_field(text):
    t = text.strip().lower()
    if t == "gf2":
        return PrimeField(2)
    if t in ("q", "0"):
        return RationalField()
    if t.startswith("gf2e"):
        k = int(t[4:])
        if k not in GF2E_MODULI:
            raise SystemExit("generate.py: no defining polynomial for GF(2^%d)" % k)
        return BinaryExtensionField(k)
    if t.startswith("p"):
        t = t[1:]
    p = int(t)
    if p < 2 or any(p % d == 0 for d in range(2, int(p ** 0.5) + 1)):
        raise SystemExit("generate.py: %s is not a prime" % text)
    return PrimeField(p)


# ------------------------------------------------------------ polynomials
# A polynomial is a dict {exponent tuple: integer coefficient or field element}.

def monomial(nvars, *indices):
    e = [0] * nvars
    for i in indices:
        e[i] += 1
    return tuple(e)


def add_term(poly, mono, coeff):
    poly[mono] = poly.get(mono, 0) + coeff


def grevlex_key(e):
    """Sort key, larger key = larger monomial in grevlex, x0 largest."""
    return (sum(e), tuple(-x for x in reversed(e)))


def reduce_into(field, poly):
    """Integer coefficients to field elements, zero terms dropped."""
    out = {}
    for m, c in poly.items():
        v = field.from_int(c)
        if v:
            out[m] = v
    return out


def format_monomial(e, names):
    parts = []
    for i, x in enumerate(e):
        if x == 1:
            parts.append(names[i])
        elif x > 1:
            parts.append("%s^%d" % (names[i], x))
    return "*".join(parts)


def format_polynomial(field, poly, names):
    """Terms in decreasing grevlex order; poly holds field elements."""
    text = ""
    for m in sorted(poly, key=grevlex_key, reverse=True):
        c = poly[m]
        mono = format_monomial(m, names)
        if isinstance(field, BinaryExtensionField):
            coeff = bits_to_poly(c)
            if coeff == "1":
                term = mono or "1"
            else:
                term = "(%s)" % coeff + ("*" + mono if mono else "")
            text += ("+" if text else "") + term
        else:
            v = field.signed(c)
            sign = "-" if v < 0 else "+"
            a = abs(v)
            if not mono:
                term = str(a)
            elif a == 1:
                term = mono
            else:
                term = "%d*%s" % (a, mono)
            if text or sign == "-":
                text += sign
            text += term
    return text or "0"


# ---------------------------------------------------------------- families

def cyclic(n):
    polys = []
    for k in range(1, n):
        p = {}
        for i in range(n):
            add_term(p, monomial(n, *[(i + j) % n for j in range(k)]), 1)
        polys.append(p)
    p = {}
    add_term(p, monomial(n, *range(n)), 1)
    add_term(p, monomial(n), -1)
    polys.append(p)
    return n, polys


def katsura(n):
    nv = n + 1
    polys = []
    for m in range(n):
        p = {}
        for l in range(-n, n + 1):
            if abs(m - l) <= n:
                add_term(p, monomial(nv, abs(l), abs(m - l)), 1)
        add_term(p, monomial(nv, m), -1)
        polys.append(p)
    p = {}
    add_term(p, monomial(nv, 0), 1)
    for i in range(1, nv):
        add_term(p, monomial(nv, i), 2)
    add_term(p, monomial(nv), -1)
    polys.append(p)
    return nv, polys


def eco(n):
    last = n - 1
    polys = []
    for k in range(1, n):
        p = {}
        add_term(p, monomial(n, k - 1, last), 1)
        for i in range(1, n - k):
            add_term(p, monomial(n, i - 1, i + k - 1, last), 1)
        add_term(p, monomial(n), -k)
        polys.append(p)
    p = {}
    for i in range(n - 1):
        add_term(p, monomial(n, i), 1)
    add_term(p, monomial(n), 1)
    polys.append(p)
    return n, polys


def noon(n):
    polys = []
    for i in range(n):
        p = {}
        for j in range(n):
            if j != i:
                add_term(p, monomial(n, i, j, j), 10)
        add_term(p, monomial(n, i), -11)
        add_term(p, monomial(n), 10)
        polys.append(p)
    return n, polys


FAMILIES = {"cyclic": cyclic, "katsura": katsura, "eco": eco, "noon": noon}

FAMILY_TITLES = {"cyclic": "cyclic-%d", "katsura": "katsura-%d", "eco": "eco-%d",
                 "noon": "noon-%d"}


def family_system(family, n, field):
    nv, polys = FAMILIES[family](n)
    polys = [reduce_into(field, p) for p in polys]
    polys = [p for p in polys if p]
    names = ["x%d" % i for i in range(nv)]
    header = ["%s over %s" % (FAMILY_TITLES[family] % n, field.label)]
    return names, header, polys


# ------------------------------------------------------- random quadratics

def evaluate(field, poly, point):
    total = 0
    for m, c in poly.items():
        v = c
        for i, x in enumerate(m):
            for _ in range(x):
                v = field.mul(v, point[i])
        total = field.add(total, v)
    return total


def quad_system(n, field, name, equations=None):
    """Random dense quadrics with a planted zero; 2n equations unless told otherwise."""
    m = 2 * n if equations is None else equations
    rng = random.Random("%s:%s" % (SEED, name))
    binary = isinstance(field, PrimeField) and field.p == 2
    monos = []
    for i in range(n):
        for j in range(i, n):
            if not (binary and i == j):
                monos.append(monomial(n, i, j))
    monos += [monomial(n, i) for i in range(n)]
    point = [field.random(rng) for _ in range(n)]
    polys = []
    for _ in range(m):
        p = {}
        for mono in monos:
            c = field.random(rng)
            if c:
                p[mono] = c
        c = field.neg(evaluate(field, p, point))
        if c:
            p[monomial(n)] = c
        polys.append(p)
    names = ["x%d" % i for i in range(n)]
    header = ["random dense quadratic system, %d equations in %d variables over %s"
              % (m, n, field.label)]
    if binary:
        header[0] += ", with the field equations"
        for i in range(n):
            polys.append({monomial(n, i, i): 1, monomial(n, i): 1})
    if isinstance(field, BinaryExtensionField):
        shown = ["(%s)" % bits_to_poly(v) if v > 1 else str(v) for v in point]
    else:
        shown = [str(v) for v in point]
    header.append("planted zero (seed \"%s:%s\"): %s" % (
        SEED, name, ", ".join("%s=%s" % (names[i], shown[i]) for i in range(n))))
    return names, header, polys


# Equations of the planted families for n variables: square ones keep every zero over the
# algebraic closure (2^n of them), so their bases are large; two more equations leave the
# planted zero alone, so the reduced basis is the n linear polynomials xi - ai.
PLANTED = {"quad": lambda n: 2 * n, "square": lambda n: n, "over": lambda n: n + 2}


# ------------------------------------------------------------ fixed systems

def fourvar(n, field):
    """Four variables, three sparse generators of degree at most 13: the polynomials that the
    strings -1-17x^6*y^6*x, x--1x^5+w-173-72-1-7-17-1x*z*x*x, -17-3-17y-x^9 denote, with
    their terms collected."""
    e = lambda a, b, c, d: (a, b, c, d)  # noqa: E731
    polys = [{e(7, 6, 0, 0): -17, e(0, 0, 0, 0): -1},
             {e(5, 0, 0, 0): 1, e(3, 0, 1, 0): -1, e(1, 0, 0, 0): 1, e(0, 0, 0, 1): 1,
              e(0, 0, 0, 0): -270},
             {e(9, 0, 0, 0): -1, e(0, 1, 0, 0): -17, e(0, 0, 0, 0): -20}]
    return ["x", "y", "z", "w"], ["four variables, three generators of degree at most 13"
                                  " over %s" % field.label], polys


def highdeg(n, field):
    """A generator of degree n in four variables (n = 150 in the benchmarks)."""
    e = lambda a, b, c, d: (a, b, c, d)  # noqa: E731
    polys = [{e(n, 0, 0, 0): 1, e(0, 0, 1, 0): 1},
             {e(0, 3, 0, 0): 1, e(0, 0, 0, 1): 1},
             {e(2, 2, 0, 0): 1, e(0, 0, 1, 2): 1, e(1, 0, 0, 1): 1, e(0, 1, 0, 0): 1,
              e(0, 0, 0, 0): 7}]
    return ["x", "y", "z", "w"], ["x^%d+z, y^3+w, x^2*y^2+z*w^2+x*w+y+7 over %s"
                                  % (n, field.label)], polys


def threevar(n, field):
    """Three variables, three sparse generators of degree about n (n = 163 in the benchmarks):
    x1^n+x2^2+1, x0^n*x1^3+x0*x1+x2^2+x0, x1^(n-3)+x0+x1+1.  Its F4 steps are mostly of one
    pair, whose reducers, over GF(2), mostly cancel before the row meets them."""
    e = lambda a, b, c: (a, b, c)  # noqa: E731
    polys = [{e(0, n, 0): 1, e(0, 0, 2): 1, e(0, 0, 0): 1},
             {e(n, 3, 0): 1, e(1, 1, 0): 1, e(0, 0, 2): 1, e(1, 0, 0): 1},
             {e(0, n - 3, 0): 1, e(1, 0, 0): 1, e(0, 1, 0): 1, e(0, 0, 0): 1}]
    return ["x0", "x1", "x2"], ["x1^%d+x2^2+1, x0^%d*x1^3+x0*x1+x2^2+x0, x1^%d+x0+x1+1 over %s"
                                % (n, n, n - 3, field.label)], polys


def coords(n, field, name, free=4, degree=16, high=3):
    """A known small basis in hidden coordinates y, written in coordinates x.

    y0 .. y(n-free-1) are sparse linear forms (xi and two later variables); the last `free`
    y's are each their own x, one earlier x and a dense combination of the last `free` x's.
    The generators are y0 .. y(n-free-1) and, for j < high, y(n-free+j)^(degree+j) +
    y(n-1-j): in the y's a Groebner basis already (the leading monomials are coprime), in
    the x's a computation whose basis elements reach degree 2*degree and thousands of terms
    in the last `free` variables, while every step lives in n variables."""
    rng = random.Random("%s:%s" % (SEED, name))
    lead = n - free

    def linear(pairs):
        p = {}
        for i, c in pairs:
            add_term(p, monomial(n, i), c)
        return reduce_into(field, p)

    ys = [linear([(i, 1)] + [(rng.randrange(i + 1, n), field.random(rng)) for _ in range(2)])
          for i in range(lead)]
    ys += [linear([(j, 1), (rng.randrange(lead), field.random(rng))]
                  + [(m, field.random(rng)) for m in range(lead, n) if m != j])
           for j in range(lead, n)]

    def times(a, b):
        out = {}
        for m1, c1 in a.items():
            for m2, c2 in b.items():
                m = tuple(u + v for u, v in zip(m1, m2))
                out[m] = field.add(out.get(m, 0), field.mul(c1, c2))
        return {m: c for m, c in out.items() if c}

    polys = ys[:lead]
    for j in range(high):
        p = {monomial(n): 1}
        for _ in range(degree + j):
            p = times(p, ys[lead + j])
        for m, c in ys[n - 1 - j].items():
            p[m] = field.add(p.get(m, 0), c)
        polys.append({m: c for m, c in p.items() if c})
    names = ["x%d" % i for i in range(n)]
    header = ["%d sparse linear forms and %d powers of degree %d+ in hidden coordinates, "
              "%d variables over %s" % (lead, high, degree, n, field.label)]
    return names, header, polys


FIXED = {"fourvar": fourvar, "highdeg": highdeg, "threevar": threevar}


# ----------------------------------------------------------------- output

def system_name(family, n, field):
    return "%s%d_%s" % (family, n, field.tag)


def system_text(family, n, field):
    name = system_name(family, n, field)
    if family in PLANTED:
        names, header, polys = quad_system(n, field, name, PLANTED[family](n))
    elif family == "coords":
        names, header, polys = coords(n, field, name)
    elif family in FIXED:
        names, header, polys = FIXED[family](n, field)
        polys = [reduce_into(field, p) for p in polys]
    else:
        names, header, polys = family_system(family, n, field)
    lines = ["# " + h for h in header]
    lines.append(",".join(names))
    lines.append(field.line)
    body = [format_polynomial(field, p, names) for p in polys]
    lines.append(",\n".join(body))
    return "\n".join(lines) + "\n"


def benchmark_systems():
    """(family, n, field) of every benchmark system."""
    p65521, p251, p4294967291 = PrimeField(65521), PrimeField(251), PrimeField(4294967291)
    out = []
    for n in (6, 7, 8):
        out.append(("cyclic", n, p65521))
    for n in range(8, 14):
        out.append(("katsura", n, p65521))
    for n in range(10, 14):
        out.append(("eco", n, p65521))
    for n in (7, 8, 9):
        out.append(("noon", n, p65521))
    for field in (p251, p4294967291):
        out.append(("katsura", 11, field))
        out.append(("cyclic", 7, field))
    q = RationalField()
    for family, n in (("katsura", 8), ("katsura", 9), ("katsura", 10), ("cyclic", 7), ("eco", 10)):
        out.append((family, n, q))
    for n in (12, 14, 16):
        out.append(("quad", n, PrimeField(31)))
    for n in range(14, 23):
        out.append(("quad", n, PrimeField(2)))
    for n in range(8, 12):
        out.append(("quad", n, BinaryExtensionField(8)))
    out.append(("eco", 14, p65521))
    out += [("fourvar", 4, p65521), ("fourvar", 4, BinaryExtensionField(8)),
            ("highdeg", 150, p65521), ("coords", 18, p65521), ("threevar", 163, PrimeField(2))]
    for k in (8, 16):
        for family in ("square", "over"):
            out += [(family, n, BinaryExtensionField(k)) for n in range(8, 13)]
    out += [("square", n, PrimeField(2)) for n in range(20, 27)]
    return out


def main(argv):
    if len(argv) == 3 and not argv[0].startswith("-"):
        family = argv[0].lower()
        if family not in FAMILIES and family not in PLANTED and family not in FIXED \
                and family != "coords":
            raise SystemExit("generate.py: unknown family '%s'" % argv[0])
        sys.stdout.write(system_text(family, int(argv[1]), parse_field(argv[2])))
        return 0
    if argv == ["--list"]:
        for family, n, field in benchmark_systems():
            print(system_name(family, n, field))
        return 0
    out = os.path.dirname(os.path.abspath(__file__))
    if len(argv) == 2 and argv[0] == "--out":
        out = argv[1]
    elif argv:
        sys.stderr.write(__doc__)
        return 2
    os.makedirs(out, exist_ok=True)
    for family, n, field in benchmark_systems():
        path = os.path.join(out, system_name(family, n, field) + ".sys")
        with open(path, "w") as f:
            f.write(system_text(family, n, field))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
