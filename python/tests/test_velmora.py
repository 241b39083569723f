"""Tests of the Python module velmora.

ctest runs them with PYTHONPATH at the module in the build tree and with
    VELMORA_ENTRY_REFERENCE  a program that calls the library's entry functions directly
    VELMORA_COMMAND          the velmora command
    VELMORA_PYTHON_DIR       the folder of the module
    VELMORA_SOURCE_DIR       the source tree (examples, README)
Tests that need one of these are skipped without it.  Random systems take their seed from
VELMORA_TEST_SEED and their sizes from VELMORA_TEST_SCALE, as the C++ tests do.
"""

import doctest
import os
import random
import re
import subprocess
import sys
import threading
import time

import pytest

import velmora

REFERENCE = os.environ.get("VELMORA_ENTRY_REFERENCE", "")
COMMAND = os.environ.get("VELMORA_COMMAND", "")
PYTHON_DIR = os.environ.get("VELMORA_PYTHON_DIR", "")
SOURCE = os.environ.get("VELMORA_SOURCE_DIR",
                        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
SEED = int(os.environ.get("VELMORA_TEST_SEED", "20261222"))
SCALE = float(os.environ.get("VELMORA_TEST_SCALE", "1") or 1)
EXAMPLES = os.path.join(SOURCE, "examples")

needs_reference = pytest.mark.skipif(not REFERENCE, reason="VELMORA_ENTRY_REFERENCE not set")

AES_FIELD = "GF(2)[t]/(t^8+t^4+t^3+t+1)"


# ---------------------------------------------------------------------------------------
# The entry functions, called through the reference program, and an independent reading
# of the library's text form.

def entry_functions(polynomials, variables, field, threads=1):
    """Runs the entry function of `field` on the system.  Returns ("basis", strings) or
    ("error", type, message); the lines the library printed are in the third item of a
    basis result (refusals print their message and return no basis)."""
    if field == 2:
        args = ["gf2"]
    elif isinstance(field, int):
        args = ["prime", str(field)]
    else:
        m = re.fullmatch(r"GF\(2\)\[(\w+)\]/\((.*)\)", field)
        assert m, field
        args = ["ext", m.group(2), m.group(1)]
    text = " ".join(variables) + "\n" + "".join(p + "\n" for p in polynomials)
    result = subprocess.run([REFERENCE] + args + [str(threads)], input=text, capture_output=True,
                            text=True, timeout=600)
    lines = result.stdout.split("\n")
    if result.returncode == 2:
        m = re.fullmatch(r"error (\w+): (.*)", result.stdout.rstrip("\n"), re.S)
        assert m, result.stdout
        return ("error", m.group(1), m.group(2))
    assert result.returncode == 0, result.stderr
    at = [i for i, line in enumerate(lines) if re.fullmatch(r"basis \d+", line)][0]
    count = int(lines[at].split()[1])
    return ("basis", lines[at + 1:at + 1 + count], lines[:at])


def split_terms(text):
    """The terms "(coefficient*monomial)" of a library polynomial text."""
    terms, depth, start = [], 0, None
    for i, c in enumerate(text):
        if c == "(":
            if depth == 0:
                start = i + 1
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                terms.append(text[start:i])
        elif depth == 0:
            assert c in " +", text
    assert depth == 0, text
    return terms


def plain(text):
    """The library's text "(1*x0^2*x1^1) + (-3*x1^1) + (-1*1)" in plain notation
    ("x0^2*x1-3*x1-1"), written here independently of the library."""
    out = ""
    for term in split_terms(text):
        if term.startswith("("):  # GF(2^n): "(element)*monomial"
            close = term.index(")")
            coefficient, monomial = term[1:close].lstrip("+"), term[close + 2:]
            negative = False
            if coefficient == "0":
                continue
            if coefficient != "1":
                coefficient = "(" + coefficient + ")"
        else:
            coefficient, monomial = term.split("*", 1)
            negative = coefficient.startswith("-")
            coefficient = coefficient.lstrip("-")
            if coefficient == "0":
                continue
        monomial = re.sub(r"\^1(?!\d)", "", monomial)
        if monomial == "1":
            body = coefficient
        elif coefficient == "1":
            body = monomial
        else:
            body = coefficient + "*" + monomial
        out += ("-" if negative else ("+" if out else "")) + body
    return out or "0"


def katsura(n):
    """Katsura-n in x0..x(n-1)."""
    variables = ["x%d" % i for i in range(n)]
    polynomials = ["+".join(["x0"] + ["2*x%d" % i for i in range(1, n)]) + "-1"]
    for m in range(n - 1):
        terms = ["x%d*x%d" % (abs(l), abs(m - l)) for l in range(-(n - 1), n) if abs(m - l) < n]
        polynomials.append("+".join(terms) + "-x%d" % m)
    return polynomials, variables


def cyclic(n):
    variables = ["x%d" % i for i in range(n)]
    polynomials = []
    for d in range(1, n):
        polynomials.append("+".join("*".join(variables[(i + k) % n] for k in range(d)) for i in range(n)))
    polynomials.append("*".join(variables) + "-1")
    return polynomials, variables


def random_system(rng, variables, count, coefficient):
    """`count` random dense quadrics; `coefficient()` draws a coefficient text."""
    monomials = ["%s*%s" % (a, b) for i, a in enumerate(variables) for b in variables[i:]] + variables + ["1"]
    polynomials = []
    for _ in range(count):
        terms = [coefficient() + "*" + m for m in monomials if rng.random() < 0.6]
        polynomials.append("+".join(terms) or "1")
    return polynomials


def random_element(rng, degree, name="t"):
    bits = [e for e in range(degree) if rng.random() < 0.5] or [0]
    return "(" + "+".join("1" if e == 0 else name if e == 1 else "%s^%d" % (name, e) for e in reversed(bits)) + ")"


def read_example(name):
    return velmora.read_system(os.path.join(EXAMPLES, name + ".sys"))


def systems():
    """(id, polynomials, variables, field) over each field family and coefficient width."""
    rng = random.Random(SEED)
    cases = []
    k4 = katsura(4)
    cases += [("katsura4-p7", k4[0], k4[1], 7), ("katsura4-p251", k4[0], k4[1], 251),
              ("katsura4-p4294967291", k4[0], k4[1], 4294967291)]
    c5 = cyclic(5)
    cases.append(("cyclic5-p65521", c5[0], c5[1], 65521))
    cases.append(("cyclic5-p4294967291", c5[0], c5[1], 4294967291))
    cases.append(("unit", ["5*x*y+3", "0"], ["x", "y"], 7))
    cases.append(("zero", ["0"], ["x", "y"], 65521))
    cases.append(("large-coefficients", ["123456789*x0^2-987654321*x1+65522",
                                          "x0*x1^2-99999999999999999999999999*x0"], ["x0", "x1"], 65521))
    v = ["a", "b", "c", "d"]
    cases.append(("random-p32003", random_system(rng, v, 4, lambda: str(rng.randrange(-32003, 32003))), v, 32003))
    cases.append(("random-p3", random_system(rng, v, 3, lambda: str(rng.randrange(1, 3))), v, 3))

    for name in ("gf2_fieldeq",):
        s = read_example(name)
        cases.append((name, s["polynomials"], s["variables"], s["field"]))
    v = ["x%d" % i for i in range(6)]
    gf2 = random_system(rng, v, 3, lambda: "1") + ["%s^2+%s" % (x, x) for x in v]
    cases.append(("random-gf2-fieldeq", gf2, v, 2))
    cases.append(("gf2-unchanged", ["x^2+x", "y^2+y"], ["x", "y"], 2))

    s = read_example("gf2e8_quadrics")
    cases.append(("gf2e8_quadrics", s["polynomials"], s["variables"], s["field"]))
    cases.append(("gf2e8-inverse", ["(t)*x+1"], ["x"], AES_FIELD))
    # The widths of the GF(2^n) coefficients: degree 15, 16, 31, 32 and 63.
    for modulus, degree in (("t^15+t+1", 15), ("t^16+t^5+t^3+t^2+1", 16), ("t^31+t^3+1", 31),
                            ("t^32+t^7+t^3+t^2+1", 32), ("t^63+t+1", 63)):
        v = ["x", "y", "z"]
        polys = random_system(rng, v, 3, lambda: random_element(rng, degree))
        cases.append(("random-gf2^%d" % degree, polys, v, "GF(2)[t]/(%s)" % modulus))
    cases.append(("generator-u", ["(u^2+1)*a*b+(u)*a+b", "a^2+(u^3)"], ["a", "b"], "GF(2)[u]/(u^5+u^2+1)"))
    return cases


SYSTEMS = systems()


# ---------------------------------------------------------------------------------------
# Results equal those of the entry functions.

@needs_reference
@pytest.mark.parametrize("case", SYSTEMS, ids=[c[0] for c in SYSTEMS])
def test_basis_equals_entry_function(case):
    _, polynomials, variables, field = case
    reference = entry_functions(polynomials, variables, field)
    assert reference[0] == "basis" and reference[1], (reference, "SEED=%d" % SEED)
    basis = velmora.groebner_basis(polynomials, variables, field, threads=1)
    assert basis == [plain(p) for p in reference[1]], "VELMORA_TEST_SEED=%d" % SEED
    # Several threads give the same basis.
    assert velmora.groebner_basis(polynomials, variables, field, threads=4) == basis


def test_bases_known_by_hand():
    assert velmora.groebner_basis(["x0+x1", "x1+1"], ["x0", "x1"], field=7) == ["x0-1", "x1+1"]
    assert velmora.groebner_basis(["x^2+x", "y^2+y"], ["x", "y"], field=2) == ["x^2+x", "y^2+y"]
    # t^-1 = t^7+t^3+t^2+1 modulo t^8+t^4+t^3+t+1
    assert velmora.groebner_basis(["(t)*x+1"], ["x"], field=AES_FIELD) == ["x+(t^7+t^3+t^2+1)"]
    assert velmora.groebner_basis(["2*x-1"], ["x"]) == ["x+32760"]  # 1/2 = 32761 = -32760
    assert velmora.groebner_basis(["0"], ["x"]) == ["0"]
    # More threads than processors: all of them.
    assert velmora.groebner_basis(["x0+x1", "x1+1"], ["x0", "x1"], 7, threads=10 ** 30) == ["x0-1", "x1+1"]
    assert velmora.groebner_basis([], ["x"]) == []
    # 1/2 = 4 = -3 modulo 7; the field given as the text of a field line.
    assert sorted(velmora.groebner_basis(["x*y-1", "y-2"], ["x", "y"], field="  7 ")) == ["x+3", "y-2"]


def test_rationals():
    """field=0 is Q: fractions in, fractions in lowest terms out; malformed fractions raise."""
    basis = velmora.groebner_basis(["3/4*x-y+7/2", "x-y+1-1/65521"], ["x", "y"], field=0)
    assert sorted(basis) == ["x-655214/65521", "y-720734/65521"]
    assert velmora.groebner_basis(["6/4*x^2-1", "x^3-2/3*x"], ["x"], field="0") == ["x^2-2/3"]
    assert velmora.groebner_basis(["x*y-1/2", "x*y+1/3"], ["x", "y"], field=0) == ["1"]
    for bad in ["x-3/0", "x-3/-4", "x/2"]:
        with pytest.raises(ValueError):
            velmora.groebner_basis([bad], ["x"], field=0)
    with pytest.raises(ValueError):
        velmora.groebner_basis(["3/4*x"], ["x"], field=7)


def test_plain_reading_of_the_library_text():
    """The test's own conversion, on the forms the library writes."""
    assert plain("(1*x0^2*x1^1) + (-3*x1^1) + (-1*1)") == "x0^2*x1-3*x1-1"
    assert plain("((+1)*x0^1) + ((t^2+t)*1)") == "x0+(t^2+t)"
    assert plain("((t^2+t)*x0^1) + ((+1)*1)") == "(t^2+t)*x0+1"
    assert plain("(1*x0^12*x1^1)") == "x0^12*x1"
    assert plain("(0*1)") == "0"


# ---------------------------------------------------------------------------------------
# Errors.

BAD_POLYNOMIALS = [
    (["x0*z+1"], ["x0", "x1"], 65521),
    (["x0+1", "x1^300"], ["x0", "x1"], 7),
    (["3$x0"], ["x0"], 65521),
    (["x0*x1+"], ["x0", "x1"], 2),
    (["(t^2+s)*x0"], ["x0"], AES_FIELD),
    (["(t^2+1*x0"], ["x0"], AES_FIELD),
]


@needs_reference
@pytest.mark.parametrize("polynomials,variables,field", BAD_POLYNOMIALS)
def test_malformed_polynomial_is_value_error_with_library_message(polynomials, variables, field):
    reference = entry_functions(polynomials, variables, field)
    assert reference[0] == "error", reference
    with pytest.raises(ValueError) as raised:
        velmora.groebner_basis(polynomials, variables, field)
    assert str(raised.value) == reference[2]
    assert type(raised.value) is ValueError  # also for the library's out_of_range


REFUSED = [
    (10, "Modulo must be a prime number: 10"),
    (4294967292, "Modulo must be at most 4294967291: 4294967292"),
    (4294967295, "Modulo must be at most 4294967291: 4294967295"),
    ("GF(2)[t]/(t^64+t+1)", "Impossible for the moment to compute in GF(2^n) with n > 63"),
    ("GF(2)[t]/(t^2+1)", "The defining polynomial must be irreducible over GF(2): t^2+1"),
]


@pytest.mark.parametrize("field,message", REFUSED)
def test_refused_field_raises_the_library_refusal(field, message):
    with pytest.raises(ValueError) as raised:
        velmora.groebner_basis(["x+1"], ["x"], field)
    assert str(raised.value) == message
    if REFERENCE:
        # The entry function prints this very message and returns nothing.
        reference = entry_functions(["x+1"], ["x"], field)
        assert reference[0] == "basis" and reference[1] == [] and reference[2] == [message]


FIELD_ERRORS = [
    (10 ** 30, ValueError, "Modulo must be at most 4294967291: 1" + "0" * 30),
    (1, ValueError, "Modulo must be a prime number: 1"),
    (-7, ValueError, "unknown field '-7': expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q"),
    ("GF(3)", ValueError, "unknown field 'GF(3)': expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q"),
    ("7 # comment", ValueError,
     "unknown field '7 # comment': expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q"),
    ("7\nx", ValueError, "unknown field '7\\x0ax': expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q"),
    ("", ValueError, "unknown field '': expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q"),
    ("GF(2)[x]/(x^2+x+1)", ValueError, "the field generator 'x' is also a variable"),
    ("GF(2)[t]/(t^2+s)", ValueError, "unknown name 's' in the defining polynomial (its generator is 't')"),
    ("GF(2)[t]/(t^2+t+1", ValueError, "missing ')' at the end of the field line"),
    (2.0, TypeError, None),
    (True, TypeError, None),
    (None, TypeError, None),
]


@pytest.mark.parametrize("field,kind,message", FIELD_ERRORS)
def test_field_errors(field, kind, message):
    with pytest.raises(kind) as raised:
        velmora.groebner_basis(["x+1"], ["x"], field)
    if message is not None:
        assert str(raised.value) == message


ARGUMENT_ERRORS = [
    # variables
    (dict(variables=[]), ValueError, "no variables: at least one is needed"),
    (dict(variables=["x", "1y"]), ValueError,
     "bad variable name '1y': a name is letters, digits and '_', starting with a letter"),
    (dict(variables=["x", "y,z"]), ValueError,
     "bad variable name 'y,z': a name is letters, digits and '_', starting with a letter"),
    (dict(variables=["x", "y#"]), ValueError,
     "bad variable name 'y#': a name is letters, digits and '_', starting with a letter"),
    (dict(variables=["x", "y\n"]), ValueError,
     "bad variable name 'y\\x0a': a name is letters, digits and '_', starting with a letter"),
    (dict(variables=["x", " y"]), ValueError,
     "bad variable name ' y': a name is letters, digits and '_', starting with a letter"),
    (dict(variables=["x", ""]), ValueError, "missing variable name"),
    (dict(variables=["x", "x"]), ValueError, "variable 'x' is named twice"),
    (dict(variables="xy"), TypeError, None),
    (dict(variables=["x", 3]), TypeError, None),
    # polynomials
    (dict(polynomials="x+1"), TypeError, None),
    (dict(polynomials=["x+1", None]), TypeError, None),
    # threads and verbosity
    (dict(threads=0), ValueError, "threads must be at least 1, got 0"),
    (dict(threads=-3), ValueError, "threads must be at least 1, got -3"),
    (dict(threads=-10 ** 30), ValueError, "threads must be at least 1, got -" + "1" + "0" * 30),
    (dict(threads="2"), TypeError, "threads must be an int or None"),
    (dict(threads=2.5), TypeError, "threads must be an int or None"),
    (dict(verbose=-1), ValueError, "verbose must be at least 0, got -1"),
    (dict(verbose="1"), TypeError, None),
    # memory cap
    (dict(max_memory=-1), ValueError, "max_memory must be from 0 to 1000000000 megabytes, got -1"),
    (dict(max_memory=10 ** 30), ValueError,
     "max_memory must be from 0 to 1000000000 megabytes, got 1" + "0" * 30),
    (dict(max_memory=1.5), TypeError, "max_memory must be an int (megabytes) or None"),
    (dict(max_memory=True), TypeError, "max_memory must be an int (megabytes) or None"),
]


@pytest.mark.parametrize("change,kind,message", ARGUMENT_ERRORS)
def test_argument_errors(change, kind, message):
    arguments = dict(polynomials=["x+1"], variables=["x", "y"], field=7)
    arguments.update(change)
    with pytest.raises(kind) as raised:
        velmora.groebner_basis(**arguments)
    if message is not None:
        assert str(raised.value) == message


def test_module_still_works_after_errors():
    for field in (10, "GF(3)"):
        with pytest.raises(ValueError):
            velmora.groebner_basis(["x+1"], ["x"], field)
    with pytest.raises(ValueError):
        velmora.groebner_basis(["x+z"], ["x"], 7)
    assert velmora.groebner_basis(["x0+x1", "x1+1"], ["x0", "x1"], field=7) == ["x0-1", "x1+1"]


def resident_megabytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


@pytest.mark.parametrize("threads", [1, 8])
def test_memory_cap_ends_in_memory_error_and_the_next_call_works(threads):
    small, small_variables = katsura(5)
    expected_small = velmora.groebner_basis(small, small_variables, 65521, threads=threads)
    # Katsura-9 needs some 25 MB beyond what the process holds; the cap leaves it 2.
    big, big_variables = katsura(9)
    with pytest.raises(MemoryError):
        velmora.groebner_basis(big, big_variables, 65521, threads=threads, max_memory=int(resident_megabytes()) + 2)
    with pytest.raises(MemoryError):
        velmora.groebner_basis(small, small_variables, 65521, threads=threads, max_memory=1)
    # The cap was for that call only.
    assert velmora.groebner_basis(small, small_variables, 65521, threads=threads) == expected_small
    assert velmora.groebner_basis(small, small_variables, 65521, threads=threads, max_memory=0) == expected_small
    assert velmora.groebner_basis(small, small_variables, 65521, threads=threads,
                                  max_memory=int(resident_megabytes()) + 1000) == expected_small


# ---------------------------------------------------------------------------------------
# System files.

def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return str(path)


def test_read_system(tmp_path):
    path = write(tmp_path / "k.sys", "# katsura-2\nx0, x1,x2\n 7 \nx0+2*x1+2*x2-1,\nx0^2+2*x1^2\n  +2*x2^2-x0,  # two lines\n"
                                     "2*x0*x1+2*x1*x2-x1\n")
    assert velmora.read_system(path) == {
        "polynomials": ["x0+2*x1+2*x2-1", "x0^2+2*x1^2\n  +2*x2^2-x0", "2*x0*x1+2*x1*x2-x1"],
        "variables": ["x0", "x1", "x2"],
        "field": 7,
    }
    assert velmora.read_system(write(tmp_path / "2.sys", "a\n2\na+1\n"))["field"] == 2
    extension = velmora.read_system(write(tmp_path / "e.sys", "a\nGF(2)[t] / ( t^8 + t^4+t^3+t+1 )\n(t)*a\n"))
    assert extension["field"] == AES_FIELD
    assert velmora.read_system(write(tmp_path / "z.sys", "a\n7\n")) == {"polynomials": [], "variables": ["a"],
                                                                         "field": 7}
    # A pathlib path is accepted too.
    assert velmora.read_system(tmp_path / "2.sys")["variables"] == ["a"]


@pytest.mark.parametrize("text,where,message", [
    ("", "1:1", "missing variables line"),
    ("x0,1x\n7\nx0\n", "1:4", "bad variable name '1x': a name is letters, digits and '_', starting with a letter"),
    ("x0\n", "2:1", "missing field line after the variables"),
    ("x0\nGF(4)\nx0\n", "2:1", "unknown field 'GF(4)': expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q"),
    ("x0\n7\nx0,,x0\n", "3:4", "empty generator before ','"),
    ("x0\n7\nx0,\n", "3:3", "missing generator after the last comma"),
])
def test_read_system_errors(tmp_path, text, where, message):
    path = write(tmp_path / "bad.sys", text)
    with pytest.raises(ValueError) as raised:
        velmora.read_system(path)
    assert str(raised.value) == "%s:%s: %s" % (path, where, message)


def test_read_system_unreadable(tmp_path):
    with pytest.raises(FileNotFoundError):
        velmora.read_system(str(tmp_path / "missing.sys"))
    with pytest.raises(IsADirectoryError):
        velmora.read_system(str(tmp_path))


def test_polynomial_errors_of_a_read_system_name_the_generator(tmp_path):
    system = velmora.read_system(write(tmp_path / "s.sys", "x,y\n7\nx+y,\nx*w\n"))
    with pytest.raises(ValueError, match=r"^polynomial 2: .*'w'"):
        velmora.groebner_basis(**system, threads=1)


def test_write_system(tmp_path):
    path = str(tmp_path / "out.sys")
    velmora.write_system(path, ["x0-1", "x1+1"], ["x0", "x1"], 7)
    assert open(path).read() == "x0,x1\n7\nx0-1,\nx1+1\n"
    velmora.write_system(path, [], ["x"], field=" GF(2)[t]/(t^8 + t^4+t^3+t+1) ")
    assert open(path).read() == "x\nGF(2)[t]/(t^8+t^4+t^3+t+1)\n0\n"
    velmora.write_system(path, ["x+1"], ["x"], field=2)
    assert velmora.read_system(path) == {"polynomials": ["x+1"], "variables": ["x"], "field": 2}


@pytest.mark.parametrize("polynomials,variables,field,kind,message", [
    (["x,y"], ["x", "y"], 7, ValueError, "polynomial 1: ',' cannot be written in a system file: 'x,y'"),
    (["x", "y#z"], ["x", "y"], 7, ValueError, "polynomial 2: '#' cannot be written in a system file: 'y#z'"),
    (["x", " \n"], ["x", "y"], 7, ValueError, "polynomial 2: empty"),
    (["x"], ["x", "x"], 7, ValueError, "variable 'x' is named twice"),
    (["x"], ["x"], "GF(2)[x]/(x^2+x+1)", ValueError, "the field generator 'x' is also a variable"),
    (["x"], ["x"], 7.0, TypeError, None),
])
def test_write_system_errors(tmp_path, polynomials, variables, field, kind, message):
    path = tmp_path / "out.sys"
    with pytest.raises(kind) as raised:
        velmora.write_system(str(path), polynomials, variables, field)
    if message is not None:
        assert str(raised.value) == message
    assert not path.exists()


def test_write_system_unwritable(tmp_path):
    with pytest.raises(OSError):
        velmora.write_system(str(tmp_path / "no" / "such" / "dir.sys"), ["x"], ["x"], 7)


EXAMPLE_NAMES = sorted(f[:-4] for f in os.listdir(EXAMPLES) if f.endswith(".sys")) if os.path.isdir(EXAMPLES) else []


@pytest.mark.skipif(not COMMAND, reason="VELMORA_COMMAND not set")
@pytest.mark.parametrize("name", EXAMPLE_NAMES)
def test_examples_written_as_the_command_writes_them(tmp_path, name):
    path = os.path.join(EXAMPLES, name + ".sys")
    system = velmora.read_system(path)
    basis = velmora.groebner_basis(**system, threads=2)
    out = str(tmp_path / "basis.sys")
    velmora.write_system(out, basis, system["variables"], system["field"])
    command = subprocess.run([COMMAND, "-t", "2", path], capture_output=True, timeout=600)
    assert command.returncode == 0, command.stderr
    with open(out, "rb") as f:
        assert f.read() == command.stdout
    # The written basis reads back as itself, and is its own basis.
    again = velmora.read_system(out)
    assert again == {"polynomials": basis, "variables": system["variables"], "field": system["field"]}
    assert sorted(velmora.groebner_basis(**again, threads=2)) == sorted(basis)


# ---------------------------------------------------------------------------------------
# Threads.

def long_system():
    """A system whose basis takes a noticeable time here (at least 0.2 s at one thread),
    with the time it took."""
    for n in (8, 9, 10, 11):
        polynomials, variables = katsura(n)
        start = time.monotonic()
        basis = velmora.groebner_basis(polynomials, variables, 65521, threads=1)
        elapsed = time.monotonic() - start
        if elapsed >= 0.2:
            return polynomials, variables, basis, elapsed
    return polynomials, variables, basis, elapsed


def test_computation_does_not_block_other_python_threads():
    polynomials, variables, expected, _ = long_system()
    window = {}
    result = {}

    def compute():
        window["start"] = time.monotonic()
        result["basis"] = velmora.groebner_basis(polynomials, variables, 65521, threads=1)
        window["end"] = time.monotonic()

    worker = threading.Thread(target=compute)
    ticks = []
    worker.start()
    while worker.is_alive():
        # Pure Python work: it runs only while this thread holds the GIL.
        sum(i * i for i in range(200))
        ticks.append(time.monotonic())
    worker.join()
    assert result["basis"] == expected
    start, end = window["start"], window["end"]
    duration = end - start
    inside = [t for t in ticks if start <= t <= end]
    # Holding the GIL through the computation would leave one gap as long as the computation.
    points = [start] + inside + [end]
    largest_gap = max(b - a for a, b in zip(points, points[1:]))
    assert len(inside) > 10, (len(inside), duration)
    assert largest_gap < duration / 2, (largest_gap, duration)


def test_concurrent_computations_from_threads():
    """Computations started together from several threads all give their own basis."""
    cases = [SYSTEMS[i] for i in range(len(SYSTEMS)) if SYSTEMS[i][0] in
             ("cyclic5-p65521", "katsura4-p7", "gf2e8_quadrics", "random-gf2-fieldeq", "random-gf2^32")]
    expected = [velmora.groebner_basis(p, v, f, threads=2) for _, p, v, f in cases]
    results = [None] * (2 * len(cases))
    errors = []

    def compute(i):
        _, p, v, f = cases[i % len(cases)]
        try:
            results[i] = velmora.groebner_basis(p, v, f, threads=2)
        except Exception as e:  # reported below
            errors.append(e)

    workers = [threading.Thread(target=compute, args=(i,)) for i in range(len(results))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert not errors
    assert results == expected + expected


def test_errors_from_a_thread():
    caught = []

    def compute():
        try:
            velmora.groebner_basis(["x+z"], ["x"], 7)
        except ValueError as e:
            caught.append(str(e))

    worker = threading.Thread(target=compute)
    worker.start()
    worker.join()
    assert len(caught) == 1 and "'z'" in caught[0]


# ---------------------------------------------------------------------------------------
# The module in the build tree, its documentation.

@pytest.mark.skipif(not PYTHON_DIR, reason="VELMORA_PYTHON_DIR not set")
def test_imports_from_build_tree_with_documented_pythonpath(tmp_path):
    """PYTHONPATH=build/python is all it takes: the library is found through the module's
    run path, from any working directory."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "PYTHONPATH": PYTHON_DIR}
    for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):  # the sanitizer build's runtime
        if name in os.environ:
            env[name] = os.environ[name]
    script = ("import velmora; print(velmora.__file__); "
              "print(velmora.groebner_basis(['x0+x1', 'x1+1'], ['x0', 'x1'], field=7))")
    result = subprocess.run([sys.executable, "-c", script], env=env, cwd=str(tmp_path),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    module_file, basis = result.stdout.splitlines()
    assert os.path.dirname(os.path.realpath(module_file)) == os.path.realpath(PYTHON_DIR)
    assert basis == "['x0-1', 'x1+1']"


def test_module_attributes():
    assert re.fullmatch(r"\d+\.\d+\.\d+", velmora.__version__)
    for name in ("groebner_basis", "read_system", "write_system"):
        doc = getattr(velmora, name).__doc__
        assert doc and name in doc and "ValueError" in doc


def run_doctests(text, name):
    test = doctest.DocTestParser().get_doctest(text, {"velmora": velmora}, name, None, 0)
    assert test.examples, "no examples in " + name
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    runner.run(test)
    failed, attempted = runner.summarize(verbose=False)
    assert failed == 0 and attempted > 0


def test_docstring_examples():
    run_doctests(velmora.__doc__, "velmora")
    run_doctests(velmora.groebner_basis.__doc__, "velmora.groebner_basis")


def test_readme_example(tmp_path):
    readme = os.path.join(SOURCE, "README.md")
    if not os.path.exists(readme):
        pytest.skip("no README.md")
    text = open(readme, encoding="utf-8").read()
    section = re.search(r"^## Python\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    assert section, "README.md has no '## Python' section"
    blocks = re.findall(r"^```python\n(.*?)^```", section.group(1), re.S | re.M)
    # The example reads examples/... and writes a file: it runs in a folder of its own.
    os.symlink(EXAMPLES, str(tmp_path / "examples"))
    old = os.getcwd()
    os.chdir(str(tmp_path))
    try:
        run_doctests("\n".join(blocks), "README.md")
    finally:
        os.chdir(old)
