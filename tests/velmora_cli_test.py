"""Tests of the velmora command.

    velmora_cli_test.py VELMORA SOURCE_DIR CASE

runs one case (the names of the functions below without the leading case_) against the
program VELMORA, with the examples, README and expected bases of SOURCE_DIR.  Exits 0 when
the case passes; otherwise prints what went wrong and exits 1.
"""

import os
import pty
import re
import select
import subprocess
import sys
import tempfile

VELMORA = ""
SOURCE = ""
EXAMPLES = ["cyclic6_p65521", "katsura7_p65521", "gf2_fieldeq", "gf2e8_quadrics"]

# Small systems whose reduced bases are known by hand: (system text, basis as a set).
KNOWN = [
    ("x0,x1\n7\nx0+x1,\nx1+1\n", {"x0-1", "x1+1"}),
    # t^-1 = t^7+t^3+t^2+1 modulo t^8+t^4+t^3+t+1
    ("x\nGF(2)[t]/(t^8+t^4+t^3+t+1)\n(t)*x+1\n", {"x+(t^7+t^3+t^2+1)"}),
    ("x,y\n7\n5*x*y+3,\n0\n", {"x*y+2"}),  # 3/5 = 2 modulo 7
    ("x,y\n7\nx*y+x,\n5\n", {"1"}),
    ("x,y\n65521\n0\n", {"0"}),
    ("a,b\n2\na*b+a,\na^2+a,\nb^2+b,\na+b+1\n", {"a", "b+1"}),
    # Over Q: x = 10 + 4/65521, y = 11 + 3/65521
    ("x,y\n0\n3/4*x-y+7/2,\nx-y+1-1/65521\n", {"x-655214/65521", "y-720734/65521"}),
    ("x,y\n0\n2*x^2-3,\n4*x^2+y\n", {"x^2-3/2", "y+6"}),
    ("x\n0\nx-123456789012345678901234567891/17,\n0\n", {"x-123456789012345678901234567891/17"}),
]


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(args, stdin=None):
    """Runs velmora; returns (status, stdout, stderr) as texts."""
    result = subprocess.run([VELMORA] + args, input=stdin, capture_output=True, text=True, timeout=600)
    return result.returncode, result.stdout, result.stderr


def write(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def parse_system(text):
    """(variables line, field line, generators) of a system file, comments dropped."""
    lines = [line.split("#", 1)[0] for line in text.split("\n")]
    lines = [line for line in lines if line.strip()]
    check(len(lines) >= 2, "not a system file:\n" + text)
    body = " ".join(lines[2:])
    generators = [g.strip() for g in body.split(",")] if body.strip() else []
    return lines[0].strip(), lines[1].strip(), generators


def basis_of(text):
    return set(parse_system(text)[2])


def ok_run(args, stdin=None):
    status, out, err = run(args, stdin)
    check(status == 0, "velmora %s: status %d\n%s" % (" ".join(args), status, err))
    return out, err


def expect_failure(args, status, patterns, stdin=None):
    code, out, err = run(args, stdin)
    check(code == status, "velmora %s: status %d, expected %d\nstderr: %s" % (" ".join(args), code, status, err))
    check(out == "", "velmora %s wrote to standard output on failure: %r" % (" ".join(args), out))
    for pattern in patterns:
        check(re.search(pattern, err, re.M), "velmora %s: standard error %r lacks /%s/" % (" ".join(args), err, pattern))
    return err


def example(name):
    return os.path.join(SOURCE, "examples", name + ".sys")


def case_known_bases():
    with tempfile.TemporaryDirectory() as d:
        for text, expected in KNOWN:
            out, _ = ok_run([write(d, "s.sys", text)])
            check(basis_of(out) == expected, "basis of %r: %r, expected %r" % (text, basis_of(out), expected))


def case_rationals():
    """Over Q: fractions in and out, the field line kept, the exact check on request, the
    places of malformed fractions, and an unknown verification mode refused."""
    text = "x0,x1\n0\n3/4*x0^2-x1+7/2,\nx1^2-1/65521*x0\n"
    with tempfile.TemporaryDirectory() as d:
        path = write(d, "q.sys", text)
        modular, _ = ok_run([path])
        exact, _ = ok_run(["--verify", "exact", "-t", "2", path])
        check(modular == exact, "--verify exact changed the basis:\n%s\n%s" % (modular, exact))
        variables, field, basis = parse_system(modular)
        check(field == "0", "field line %r over Q" % field)
        check(any("/" in p for p in basis), "no fraction in %r" % basis)
        again, _ = ok_run([write(d, "again.sys", modular)])
        check(basis_of(again) == set(basis), "the basis read back is not its own basis: %r" % again)
        _, err = ok_run(["-v", "1", path])
        check(re.search(r"primes used", err), "no report of the primes at -v 1: %r" % err)
        for generator, column in (("x0+3/0*x1", 6), ("x0+3/-4*x1", 6), ("x0/2", 3)):
            bad = write(d, "bad.sys", "x0,x1\n0\nx1,\n%s\n" % generator)
            expect_failure([bad], 2, ["^" + re.escape(bad) + ":4:%d: polynomial 2: " % column])
        finite = write(d, "finite.sys", "x0,x1\n7\n3/4*x0\n")
        expect_failure([finite], 2, [re.escape(finite) + ":3:2: .*only over the rationals"])
        expect_failure(["--verify", "sometimes", path], 2, ["unknown verification 'sometimes'"])


def case_examples():
    """Each example's basis is the stored one (as a set); the GF(2) one is known: its only
    solution, since the field equations make the ideal radical."""
    for name in EXAMPLES:
        out, _ = ok_run([example(name)])
        with open(os.path.join(SOURCE, "tests", "data", "velmora", name + ".gb")) as f:
            expected = set(line.strip() for line in f if line.strip())
        got = basis_of(out)
        check(got == expected, "%s: %d polynomials, expected %d; missing %s; extra %s" %
              (name, len(got), len(expected), sorted(expected - got)[:3], sorted(got - expected)[:3]))
    out, _ = ok_run([example("gf2_fieldeq")])
    check(basis_of(out) == {"x0+1", "x1", "x2+1", "x3+1", "x4"}, "gf2_fieldeq: " + out)


def case_round_trip():
    """The output is a system file again, with the same variables and field, whose basis is itself."""
    with tempfile.TemporaryDirectory() as d:
        inputs = [example(name) for name in EXAMPLES]
        inputs += [write(d, "known%d.sys" % k, text) for k, (text, _) in enumerate(KNOWN)]
        for path in inputs:
            with open(path) as f:
                original = parse_system(f.read())
            first, _ = ok_run([path])
            again, _ = ok_run([write(d, "again.sys", first)])
            a, b = parse_system(first), parse_system(again)
            check(a[0] == original[0].replace(" ", ""), "%s: variables line %r" % (path, a[0]))
            check(a[1] == original[1].replace(" ", ""), "%s: field line %r" % (path, a[1]))
            check(a[:2] == b[:2] and set(a[2]) == set(b[2]),
                  "%s: the basis read back gives another basis\n%s\n---\n%s" % (path, first, again))


def case_threads():
    for name in EXAMPLES:
        one, _ = ok_run(["-t", "1", example(name)])
        four, _ = ok_run(["--threads", "4", example(name)])
        check(basis_of(one) == basis_of(four), "%s: bases differ at 1 and 4 threads" % name)


def case_native_format():
    with tempfile.TemporaryDirectory() as d:
        out, _ = ok_run(["--format", "native", write(d, "a.sys", KNOWN[0][0])])
        check(set(out.splitlines()) == {"(1*x0^1) + (-1*1)", "(1*x1^1) + (1*1)"}, "native: %r" % out)
        out, _ = ok_run(["--format=native", write(d, "b.sys", KNOWN[1][0])])
        check(out == "((+1)*x^1) + ((t^7+t^3+t^2+1)*1)\n", "native GF(2^8): %r" % out)
        # The same polynomials as the system format, one per line.
        native, _ = ok_run(["--format", "native", example("cyclic6_p65521")])
        plain, _ = ok_run(["--format", "system", example("cyclic6_p65521")])
        lines = native.splitlines()
        check(len(lines) == len(basis_of(plain)) and all(l.startswith("(") for l in lines),
              "native output of cyclic-6 has %d lines, the system output %d polynomials" %
              (len(lines), len(basis_of(plain))))


def case_standard_input():
    path = example("gf2_fieldeq")
    with open(path) as f:
        text = f.read()
    from_file, _ = ok_run([path])
    for args in ([], ["-"], ["-t", "2", "-"]):
        out, _ = ok_run(args, stdin=text)
        check(out == from_file, "standard input (%s) gave %r" % (args, out))
    expect_failure([], 2, [r"^<stdin>:4:\d+: "], stdin="x,y\n7\nx+1,\n  y$\n")


def case_verbose_reports_on_stderr():
    quiet, _ = ok_run([example("cyclic6_p65521")])
    loud, err = ok_run(["-v", "2", example("cyclic6_p65521")])
    check(quiet == loud, "-v 2 changed standard output")
    check(err.strip() != "", "-v 2 printed no report on standard error")


def case_stats():
    out, err = ok_run(["--stats", example("cyclic6_p65521")])
    pattern = (r"velmora: wall time \d+\.\d{3} s\n"
               r"velmora: processor time \d+\.\d{3} s\n"
               r"velmora: peak memory \d+\.\d MB\n"
               r"velmora: F4 steps (\d+)\n"
               r"velmora: largest matrix (\d+) x (\d+)\n"
               r"velmora: basis size (\d+)\n$")
    m = re.search(pattern, err)
    check(m, "--stats report not in its format:\n" + err)
    steps, height, width, size = (int(g) for g in m.groups())
    check(steps >= 1 and height >= 1 and width >= 1, "--stats: no step seen:\n" + err)
    check(size == len(basis_of(out)), "--stats basis size %d, output has %d" % (size, len(basis_of(out))))


def case_progress():
    # Not a terminal: nothing but the basis and the library's messages.
    out, err = ok_run(["--progress", example("gf2_fieldeq")])
    check(err == "", "--progress wrote to a non-terminal: %r" % err)
    # A terminal: a status line naming the step.
    master, slave = pty.openpty()
    process = subprocess.Popen([VELMORA, "--progress", example("cyclic6_p65521")],
                               stdout=subprocess.PIPE, stderr=slave, text=True)
    os.close(slave)
    out = process.communicate(timeout=600)[0]
    status = process.wait()
    seen = b""
    while True:
        ready, _, _ = select.select([master], [], [], 0.5)
        if not ready:
            break
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    os.close(master)
    check(status == 0 and basis_of(out), "--progress on a terminal: status %d" % status)
    check(re.search(rb"step \d+, degree \d+, matrix \d+ x \d+, basis \d+, pairs left \d+, [\d.]+ s", seen),
          "--progress status line missing: %r" % seen[-300:])


def case_bad_token():
    with tempfile.TemporaryDirectory() as d:
        # The bad character on the second line of a generator that spans three.
        path = write(d, "bad.sys", "# comment\nx0,x1\n65521\nx0^2+1,\n  x0*x1\n   +x1$3\n   -1,\nx1\n")
        err = expect_failure([path], 2, [r"^%s:6:7: .*\S" % re.escape(path)])
        check(err.count("\n") == 1, "more than one line for one error: %r" % err)
        path = write(d, "caret.sys", "x0,x1\n65521\nx0^+1\n")
        expect_failure([path], 2, [r"^%s:3:\d+: " % re.escape(path)])
        # Structure errors of the file itself.
        path = write(d, "empty.sys", "x0,x1\n65521\nx0+1,,x1\n")
        expect_failure([path], 2, [r"^%s:3:6: empty generator" % re.escape(path)])
        path = write(d, "field.sys", "x0,x1\nZ/7Z\nx0\n")
        expect_failure([path], 2, [r"^%s:2:1: unknown field 'Z/7Z'" % re.escape(path)])
        path = write(d, "names.sys", "x0,1x\n7\nx0\n")
        expect_failure([path], 2, [r"^%s:1:4: bad variable name '1x'" % re.escape(path)])


def case_unknown_variable():
    with tempfile.TemporaryDirectory() as d:
        path = write(d, "unknown.sys", "x,y\n7\nx*y+1,\n x^2 + 3*x*zeta - 1\n")
        expect_failure([path], 2, [r"^%s:4:12: .*zeta" % re.escape(path)])


def case_refused_field():
    cases = [
        ("65535", "Modulo must be a prime number: 65535"),
        ("4294967311", "Modulo must be at most 4294967291: 4294967311"),
        ("123456789012345678901234567890", "Modulo must be at most 4294967291: 123456789012345678901234567890"),
        ("GF(2)[t]/(t^64+t+1)", "Impossible for the moment to compute in GF(2^n) with n > 63"),
        ("GF(2)[t]/(t^4+t^2+1)", "The defining polynomial must be irreducible over GF(2): t^4+t^2+1"),
    ]
    with tempfile.TemporaryDirectory() as d:
        for field, message in cases:
            path = write(d, "refused.sys", "x,y\n%s\nx*y+1,\ny^2\n" % field)
            expect_failure([path], 3, ["^" + re.escape(message) + "$"])
            out_path = os.path.join(d, "out.sys")
            expect_failure(["-o", out_path, path], 3, [re.escape(message)])
            check(not os.path.exists(out_path), "refused field left an output file")


def katsura_system(n):
    """Katsura-n over Z/65521Z as a system file, in x0..xn."""
    variables = ["x%d" % i for i in range(n + 1)]
    generators = []
    for m in range(n):
        terms = {}
        for l in range(-n, n + 1):
            a, b = abs(l), abs(m - l)
            if b <= n:
                key = (max(a, b), min(a, b))
                terms[key] = terms.get(key, 0) + 1
        generators.append("+".join("%d*x%d*x%d" % (c, a, b) for (a, b), c in sorted(terms.items())) + "-x%d" % m)
    generators.append("x0+" + "+".join("2*x%d" % i for i in range(1, n + 1)) + "-1")
    return ",".join(variables) + "\n65521\n" + ",\n".join(generators) + "\n"


def peak_megabytes(err):
    m = re.search(r"^velmora: peak memory (\d+\.\d) MB$", err, re.M)
    check(m, "no peak memory in %r" % err)
    return float(m.group(1))


def case_memory_cap():
    """A cap well below what a system needs ends the run as out of memory, at 1 and 8
    threads, with no output file; a cap above it changes nothing."""
    with tempfile.TemporaryDirectory() as d:
        path = write(d, "katsura10.sys", katsura_system(10))
        _, err = ok_run(["--stats", write(d, "tiny.sys", KNOWN[0][0])])
        start = peak_megabytes(err)
        expected, err = ok_run(["--stats", path])
        peak = peak_megabytes(err)
        check(peak > start + 8, "katsura-10 needs only %.1f MB beyond %.1f MB" % (peak - start, start))
        cap = int(start + (peak - start) / 4)
        out_path = os.path.join(d, "out.sys")
        for threads in ("1", "8"):
            expect_failure(["-t", threads, "--max-memory", str(cap), "-o", out_path, path], 1,
                           ["^velmora: out of memory$"])
            check(not os.path.exists(out_path), "a run out of memory left an output file")
            expect_failure(["-t", threads, "--max-memory", "1", path], 1, ["^velmora: out of memory$"])
            out, _ = ok_run(["-t", threads, "--max-memory", str(int(2 * peak) + 10), path])
            check(basis_of(out) == basis_of(expected), "a cap above the need changed the basis")
        out, _ = ok_run(["--max-memory", "0", path])
        check(basis_of(out) == basis_of(expected), "no cap changed the basis")
        for bad in ("-1", "x", "", "1.5", "1000000001"):
            expect_failure(["--max-memory", bad, path], 2, [r"^velmora: invalid value .* for --max-memory"])
    check(re.search(r"--max-memory MB", run(["--help"])[1]), "--help does not show --max-memory")


def case_unreadable_file():
    with tempfile.TemporaryDirectory() as d:
        missing = os.path.join(d, "missing.sys")
        expect_failure([missing], 2, [re.escape(missing)])
        expect_failure([d], 2, [re.escape(d)])


def case_bad_option():
    path = example("gf2_fieldeq")
    for args in (["--bogus", path], ["-q", path], ["-t", "0", path], ["-t", "x", path], ["--threads"],
                 ["-v", "-1", path], ["--format", "xml", path], [path, path], ["-o"], ["-o", "", path]):
        expect_failure(args, 2, [r"^velmora: ", r"^Usage: velmora \[options\] \[FILE\]"])
    # A count out of range says the range.
    for count in ("0", "1000001", "99999999999999"):
        expect_failure(["-t", count, path], 2,
                       [r"^velmora: invalid value '%s' for --threads \(an integer from 1 to 1000000\)$" % count])
    out, _ = ok_run(["--help"])
    check(out.startswith("Usage: velmora"), "--help: %r" % out)
    out, _ = ok_run(["--version"])
    check(re.match(r"velmora \d+\.\d+\.\d+\n$", out), "--version: %r" % out)


def case_output_file():
    with tempfile.TemporaryDirectory() as d:
        out_path = os.path.join(d, "basis.sys")
        stdout_version, _ = ok_run([example("gf2_fieldeq")])
        out, _ = ok_run(["-o", out_path, example("gf2_fieldeq")])
        check(out == "", "-o also wrote to standard output")
        with open(out_path) as f:
            check(f.read() == stdout_version, "-o file differs from standard output")
        # A failure leaves no new file and an old one untouched; no temporary stays behind.
        bad = write(d, "bad.sys", "x\n7\nx$\n")
        fresh = os.path.join(d, "fresh.sys")
        expect_failure(["-o", fresh, bad], 2, [r"bad\.sys:3:2: "])
        check(not os.path.exists(fresh), "-o created a file after a failure")
        expect_failure(["--output", out_path, bad], 2, [])
        with open(out_path) as f:
            check(f.read() == stdout_version, "-o changed the old file after a failure")
        check(sorted(os.listdir(d)) == ["bad.sys", "basis.sys"], "files left: %s" % os.listdir(d))
        # An output directory that does not exist: the run fails, status 1, naming the file.
        nowhere = os.path.join(d, "no", "such", "dir.sys")
        expect_failure(["-o", nowhere, example("gf2_fieldeq")], 1, [re.escape(nowhere)])


def case_readme_quick_start():
    """The README's quick start: two commands, the second prints the basis shown there."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        readme = f.read()
    m = re.search(r"## Quick start\n(.*?)\n## ", readme, re.S)
    check(m, "README has no Quick start section")
    blocks = re.findall(r"```[a-z]*\n(.*?)```", m.group(1), re.S)
    check(len(blocks) >= 2, "Quick start needs the commands and the printed basis")
    commands = [line for line in blocks[0].splitlines() if line.strip()]
    check(commands[0] == "cmake --workflow --preset default" and len(commands) == 2,
          "Quick start commands: %r" % commands)
    words = commands[1].split()
    check(words[0] == "build/velmora", "second command: %r" % commands[1])
    result = subprocess.run([VELMORA] + words[1:], cwd=SOURCE, capture_output=True, text=True)
    check(result.returncode == 0, "quick start command failed: " + result.stderr)
    check(result.stdout == blocks[1], "quick start prints\n%s\nbut the README shows\n%s" % (result.stdout, blocks[1]))


def main():
    global VELMORA, SOURCE
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    VELMORA, SOURCE, name = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    case = globals().get("case_" + name)
    if case is None:
        print("no case named " + name)
        return 2
    try:
        case()
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


def cases():
    return [n[len("case_"):] for n in globals() if n.startswith("case_")]


if __name__ == "__main__":
    if len(sys.argv) == 2 and sys.argv[1] == "--list":
        print(";".join(cases()))
        sys.exit(0)
    sys.exit(main())
