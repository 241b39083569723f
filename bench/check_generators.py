#!/usr/bin/env python3
"""Checks bench/systems/generate.py against independent data.

Usage: check_generators.py [CORPUS_DIR]     (default: ../shared/corpus beside the checkout)

1. Every named_cyclic* and named_katsura* system of the corpus is generated again (same family,
   size and field) and compared with the corpus file: same variables, same field, and the same
   generators as a set, each polynomial made monic, so term order and sign do not matter.
2. Every committed bench/systems/*.sys file equals what the generator writes now.
3. The planted zero written in each random quadratic file is a zero of all its polynomials,
   and its counts are right (2n equations for quad, n for square, n + 2 for over; n more
   over GF(2) for the field equations).

The polynomial reader here is separate from the generator's writer, so a fault in either shows.
Prints one line per failure and ends with "N passed, M failed"; exits 1 when M > 0.
"""

import glob
import os
import re
import sys

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "systems"))
import generate  # noqa: E402


# --------------------------------------------------------------- reading

class Prime:
    def __init__(self, p):
        self.p = p

    def parse_coeff(self, text):
        return int(text) % self.p

    def mul(self, a, b):
        return a * b % self.p

    def add(self, a, b):
        return (a + b) % self.p

    def neg(self, a):
        return (-a) % self.p

    def inv(self, a):
        return pow(a, self.p - 2, self.p)


class Gf2e:
    """GF(2^k) by bit-by-bit multiplication, elements as bit masks."""

    def __init__(self, gen, modulus):
        self.gen = gen
        self.modulus = modulus
        self.k = modulus.bit_length() - 1

    def parse_coeff(self, text):
        text = text.strip()
        if text.startswith("(") and text.endswith(")"):
            text = text[1:-1]
        return poly_bits(text, self.gen)

    def mul(self, a, b):
        r = 0
        for i in range(b.bit_length()):
            if b >> i & 1:
                r ^= a << i
        for i in range(r.bit_length() - 1, self.k - 1, -1):
            if r >> i & 1:
                r ^= self.modulus << (i - self.k)
        return r

    def add(self, a, b):
        return a ^ b

    def neg(self, a):
        return a

    def power(self, a, e):
        """a^e by square and multiply."""
        r = 1
        while e:
            if e & 1:
                r = self.mul(r, a)
            a = self.mul(a, a)
            e >>= 1
        return r

    def inv(self, a):
        return self.power(a, (1 << self.k) - 2)


def poly_bits(text, gen):
    bits = 0
    for term in text.replace(" ", "").split("+"):
        if term == "1":
            bits ^= 1
        elif term == "0":
            pass
        elif term == gen:
            bits ^= 2
        elif term.startswith(gen + "^"):
            bits ^= 1 << int(term[len(gen) + 1:])
        else:
            raise ValueError("bad field element term '%s'" % term)
    return bits


def read_field(line):
    m = re.fullmatch(r"GF\(2\)\[(\w+)\]/\((.*)\)", line.strip())
    if m:
        return Gf2e(m.group(1), poly_bits(m.group(2), m.group(1)))
    return Prime(int(line))


def split_top(text, sep, keep=False):
    """Splits at the characters of sep outside parentheses; keep=True starts each
    later part with its separator (for signs)."""
    parts, depth, cur = [], 0, ""
    for ch in text:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch in sep and depth == 0:
            parts.append(cur)
            cur = ch if keep else ""
        else:
            cur += ch
    parts.append(cur)
    return parts


def read_polynomial(text, names, field):
    """{exponent tuple: coefficient}, like terms combined, zero terms dropped."""
    index = {n: i for i, n in enumerate(names)}
    poly = {}
    for raw in split_top(text.replace(" ", ""), "+-", keep=True):
        if not raw or raw in "+-":
            if raw:
                raise ValueError("dangling sign in '%s'" % text)
            continue
        negative = raw[0] == "-"
        body = raw[1:] if raw[0] in "+-" else raw
        coeff = field.parse_coeff("1")
        expo = [0] * len(names)
        for factor in split_top(body, "*"):
            if factor.startswith("(") or factor.isdigit():
                coeff = field.mul(coeff, field.parse_coeff(factor))
                continue
            name, _, power = factor.partition("^")
            if name not in index:
                raise ValueError("unknown variable '%s' in '%s'" % (name, text))
            expo[index[name]] += int(power) if power else 1
        if negative:
            coeff = field.neg(coeff)
        key = tuple(expo)
        poly[key] = field.add(poly.get(key, 0), coeff)
    return {m: c for m, c in poly.items() if c}


def monic(poly, field):
    if not poly:
        return frozenset()
    lead = max(poly, key=generate.grevlex_key)
    s = field.inv(poly[lead])
    return frozenset((m, field.mul(c, s)) for m, c in poly.items())


def read_system(text):
    lines = [l for l in text.splitlines() if l.strip() and not l.lstrip().startswith("#")]
    names = lines[0].replace(" ", "").split(",")
    field = read_field(lines[1])
    body = "".join(lines[2:])
    polys = [read_polynomial(p, names, field) for p in split_top(body, ",")]
    return names, lines[1].strip(), field, polys


# ---------------------------------------------------------------- checks

def generator_field(field_line, field):
    if isinstance(field, Gf2e):
        return generate.BinaryExtensionField(field.k, field.modulus)
    return generate.PrimeField(field.p)


def check_corpus(corpus, failures):
    count = 0
    files = sorted(glob.glob(os.path.join(corpus, "named_cyclic*.sys")) +
                   glob.glob(os.path.join(corpus, "named_katsura*.sys")))
    for path in files:
        m = re.match(r"named_(cyclic|katsura)(\d+)_", os.path.basename(path))
        count += 1
        try:
            with open(path) as f:
                names, field_line, field, polys = read_system(f.read())
        except (ValueError, IndexError) as e:
            failures.append("%s: unreadable: %s" % (os.path.basename(path), e))
            continue
        text = generate.system_text(m.group(1), int(m.group(2)),
                                    generator_field(field_line, field))
        g_names, g_field_line, _, g_polys = read_system(text)
        what = None
        if g_names != names:
            what = "variables %s, corpus has %s" % (g_names, names)
        elif g_field_line != field_line:
            what = "field '%s', corpus has '%s'" % (g_field_line, field_line)
        else:
            want = {monic(p, field) for p in polys} - {frozenset()}
            got = {monic(p, field) for p in g_polys} - {frozenset()}
            if want != got:
                what = "%d generators differ" % len(want ^ got)
        if what:
            failures.append("%s: %s" % (os.path.basename(path), what))
    return count


def check_committed(failures):
    count = 0
    systems = os.path.join(HERE, "systems")
    expected = set()
    for family, n, field in generate.benchmark_systems():
        name = generate.system_name(family, n, field)
        expected.add(name + ".sys")
        path = os.path.join(systems, name + ".sys")
        count += 1
        if not os.path.exists(path):
            failures.append("%s.sys: missing (run bench/systems/generate.py)" % name)
            continue
        with open(path) as f:
            if f.read() != generate.system_text(family, n, field):
                failures.append("%s.sys: differs from the generator's output" % name)
    for path in glob.glob(os.path.join(systems, "*.sys")):
        if os.path.basename(path) not in expected:
            count += 1
            failures.append("%s: not a benchmark system" % os.path.basename(path))
    return count


def check_planted(failures):
    count = 0
    for path in sorted(glob.glob(os.path.join(HERE, "systems", "*.sys"))):
        base = os.path.basename(path)
        with open(path) as f:
            text = f.read()
        shape = re.search(r"^# random dense quadratic system, (\d+) equations in (\d+) "
                          r"variables", text, re.M)
        if not shape:
            continue
        count += 1
        try:
            names, _, field, polys = read_system(text)
            m = re.search(r"^# planted zero .*?: (.*)$", text, re.M)
            point = {}
            for item in m.group(1).split(", ") if m else []:
                var, _, value = item.partition("=")
                point[var] = field.parse_coeff(value)
        except (ValueError, IndexError) as e:
            failures.append("%s: unreadable: %s" % (base, e))
            continue
        m, n = int(shape.group(1)), int(shape.group(2))
        family = re.match(r"[a-z]+", base).group()
        expected = generate.PLANTED[family](n) if family in generate.PLANTED else None
        extra = n if isinstance(field, Prime) and field.p == 2 else 0
        if len(names) != n or m != expected or len(polys) != m + extra or len(point) != n:
            failures.append("%s: %d variables, %d polynomials, %d planted values"
                            % (base, len(names), len(polys), len(point)))
            continue
        values = [point[v] for v in names]
        for i, p in enumerate(polys):
            total = 0
            for expo, c in p.items():
                for j, e in enumerate(expo):
                    for _ in range(e):
                        c = field.mul(c, values[j])
                total = field.add(total, c)
            if total:
                failures.append("%s: polynomial %d does not vanish at the planted zero"
                                % (base, i + 1))
                break
    return count


def main(argv):
    corpus = argv[0] if argv else os.path.join(HERE, "..", "..", "shared", "corpus")
    failures = []
    total = 0
    if os.path.isdir(corpus):
        n = check_corpus(corpus, failures)
        if n == 0:
            failures.append("%s: no named_cyclic*/named_katsura* systems" % corpus)
        total += max(n, 1)
    else:
        print("no corpus at %s: skipping the comparison with it" % corpus)
    total += check_committed(failures)
    total += check_planted(failures)
    for f in failures:
        print("FAIL " + f)
    print("%d passed, %d failed" % (total - len(failures), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
