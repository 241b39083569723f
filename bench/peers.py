"""Other Gröbner-basis programs ("peers") run on the benchmark system files.

bench/run --peer NAME uses this module: it reads a system file, writes the same ideal in the
peer's own input language (same variables in the same order, grevlex with the first variable
largest, the same field), runs the peer on it under the same time and memory limits as
velmora, and returns a row of the same shape as velmora's (wall s, cpu s, mem MB, basis).

  mgb       mathicgb's F4 (`mgb gb NAME -reducer 26 -threadCount N`): Z/pZ with p < 2^16,
            at every thread count asked; times are those of the whole process.
  m2        Macaulay2 (`M2 --script`): `groebnerBasis(I, Strategy=>"F4")` over ZZ/p (GF(2)
            included; its F4 engine takes p < 2^16, above that Macaulay2 runs its own gb),
            `gb` over GF(2^n), given as GF(ZZ/2[t]/(P)) with a primitive element named, so
            the system's own defining polynomial is used.  1 thread.
  brial     BRiAl's `groebner_basis` in the Boolean ring: GF(2) systems that contain the
            field equation xi^2+xi of every variable (left out of the input, the Boolean
            ring has them built in).  1 thread.
  singular  Singular's `std` with option(redSB) in `ring r=p,(...),dp` (p < 2^31) or
            `ring r=(2,t),(...),dp; minpoly=P;`.  1 thread.

For m2, brial and singular, wall and cpu s are measured inside the peer around the basis
computation (reading the input and starting the interpreter are left out, as velmora's own
figures leave out reading and writing); mem MB is the peak resident memory of the peer's
process, interpreter included.  The basis column is the number of polynomials of the reduced
basis of the ideal in the polynomial ring; for brial the field equations xi^2+xi whose leading
monomial no Boolean basis element divides are counted in, so that it compares with velmora's.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "systems"))
import check_generators as reader  # noqa: E402  (the system-file reader)
import generate  # noqa: E402  (monomial order and polynomial text of field elements)

PEERS = ("mgb", "m2", "brial", "singular")
THREADED = ("mgb",)
# The Debian interpreter has BRiAl; a python3 earlier on the PATH may not.
BRIAL_PYTHON = os.environ.get("BRIAL_PYTHON",
                              "/usr/bin/python3" if os.path.exists("/usr/bin/python3")
                              else "python3")
PROGRAMS = {"mgb": "mgb", "m2": "M2", "brial": BRIAL_PYTHON, "singular": "Singular"}


# ------------------------------------------------------------------ reading system files

class System:
    """A system file read into exponent tuples and field elements (ints)."""

    def __init__(self, names, field, polys):
        self.names = names
        self.field = field        # reader.Prime or reader.Gf2e
        self.polys = polys        # list of {exponent tuple: non-zero coefficient}

    @property
    def nvars(self):
        return len(self.names)

    def is_prime(self):
        return isinstance(self.field, reader.Prime)

    def field_equations(self):
        """Indices of the variables whose field equation xi^2+xi is one of the generators."""
        if not (self.is_prime() and self.field.p == 2):
            return set()
        return {min(p, key=sum).index(1) for p in self.polys if is_field_equation(p)}


def read_system(path):
    with open(path) as f:
        names, _, field, polys = reader.read_system(f.read())
    return System(names, field, [p for p in polys if p])


def signed(field, c):
    """Symmetric representative of a residue, so that -1 is written "-1" rather than "65520"."""
    return c if c <= field.p // 2 else c - field.p


# ------------------------------------------------------------------------- writing

def grevlex_sorted(poly):
    return sorted(poly.items(), key=lambda mc: generate.grevlex_key(mc[0]), reverse=True)


def mgb_names(n):
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    return list(letters[:n])


def mgb_text(system):
    """mathicgb's .ideal format: "p n 1 w1 .. wn" (one grading, all weights 1: grevlex with the
    first variable largest), the number of generators, one generator a line in which a
    monomial is letters with exponents ("a2bc")."""
    p, n = system.field.p, system.nvars
    names = mgb_names(n)
    out = ["%d %d 1 %s" % (p, n, " ".join(["1"] * n)), str(len(system.polys))]
    for poly in system.polys:
        text = ""
        for expo, c in grevlex_sorted(poly):
            v = signed(system.field, c)
            mono = "".join(names[i] + (str(e) if e > 1 else "") for i, e in enumerate(expo) if e)
            a = abs(v)
            body = (str(a) if a != 1 or not mono else "") + mono
            text += ("-" if v < 0 else "+" if text else "") + body
        out.append(" " + text)
    return "\n".join(out) + "\n"


def cas_polynomial(system, poly, names, gen):
    """Macaulay2 and Singular read the same infix form: 3*v0^2*v1, (t^3+t+1)*v0."""
    terms = []
    for expo, c in grevlex_sorted(poly):
        mono = "*".join(names[i] + ("^%d" % e if e > 1 else "")
                        for i, e in enumerate(expo) if e)
        if system.is_prime():
            v = signed(system.field, c)
            a = abs(v)
            body = mono if a == 1 and mono else str(a) + ("*" + mono if mono else "")
            terms.append(("-" if v < 0 else "+") + body)
        else:
            coeff = generate.bits_to_poly(c).replace("t", gen)
            if coeff == "1":
                body = mono or "1"
            else:
                body = "(%s)" % coeff + ("*" + mono if mono else "")
            terms.append("+" + body)
    text = "".join(terms)
    return text[1:] if text.startswith("+") else text


def primitive_element(field):
    """The smallest element (as a bit mask) that generates the multiplicative group."""
    n = (1 << field.k) - 1
    primes, m, d = [], n, 2
    while d * d <= m:
        if m % d == 0:
            primes.append(d)
            while m % d == 0:
                m //= d
        d += 1
    if m > 1:
        primes.append(m)
    for g in range(2, 1 << field.k):
        if all(field.power(g, n // q) != 1 for q in primes):
            return g
    raise ValueError("the defining polynomial is not irreducible")


def m2_text(system):
    names = ["v%d" % i for i in range(system.nvars)]
    lines = []
    if system.is_prime():
        lines.append("R = ZZ/%d[%s];" % (system.field.p, ",".join(names)))
        # Macaulay2 hands ZZ/p, p < 2^16, to its mathicgb engine with all processors unless
        # told otherwise; above that it falls back on its own gb.
        call = 'groebnerBasis(I, Strategy=>"F4", "MGBOptions"=>{"Threads"=>1})'
        count = "numColumns G"
    else:
        modulus = generate.bits_to_poly(system.field.modulus)
        prim = generate.bits_to_poly(primitive_element(system.field))
        lines.append("A = ZZ/2[t]/(%s);" % modulus)
        lines.append("K = GF(A, PrimitiveElement => %s);" % prim)
        lines.append("R = K[%s];" % ",".join(names))
        call = "gb I"
        count = "numColumns gens G"
    lines.append("I = ideal(%s);" % ",\n  ".join(cas_polynomial(system, p, names, "t")
                                               for p in system.polys))
    lines += ["c0 = cpuTime();",
              "e = elapsedTiming (G = %s);" % call,
              "c1 = cpuTime();",
              'print("PEER wall " | toString(first e));',
              'print("PEER cpu " | toString(c1 - c0));',
              'print("PEER basis " | toString(%s));' % count,
              "exit 0"]
    return "\n".join(lines) + "\n"


def singular_text(system):
    names = ["v%d" % i for i in range(system.nvars)]
    lines = ['system("--ticks-per-sec", 1000);']
    if system.is_prime():
        lines.append("ring r = %d, (%s), dp;" % (system.field.p, ",".join(names)))
    else:
        lines.append("ring r = (2,t), (%s), dp;" % ",".join(names))
        lines.append("minpoly = %s;" % generate.bits_to_poly(system.field.modulus))
    lines += ["option(redSB);",
              "ideal I = %s;" % ",\n  ".join(cas_polynomial(system, p, names, "t")
                                             for p in system.polys),
              "int c0 = timer; int r0 = rtimer;",
              "ideal G = std(I);",
              "int c1 = timer; int r1 = rtimer;",
              'print("PEER wall " + string(r1 - r0) + " ms");',
              'print("PEER cpu " + string(c1 - c0) + " ms");',
              'print("PEER basis " + string(size(G)));',
              "quit;"]
    return "\n".join(lines) + "\n"


def brial_text(system):
    fe = system.field_equations()
    gens = []
    for poly in system.polys:
        if is_field_equation(poly):
            continue
        terms = []
        for expo, c in grevlex_sorted(poly):
            if not c:
                continue
            mono = "*".join("v[%d]" % i for i, e in enumerate(expo) if e)
            terms.append(mono or "r.one()")
        gens.append("+".join(terms) if terms else "r.zero()")
    return "\n".join([
        "import time, warnings",
        "warnings.simplefilter('ignore')",
        "from brial import Ring, OrderCode",
        "from brial.gbcore import groebner_basis",
        "n = %d" % system.nvars,
        "r = Ring(n, order=OrderCode.dp_asc, names=['v%d' % i for i in range(n)])",
        "v = [r.variable(i) for i in range(n)]",
        "F = [%s]" % ",\n  ".join(gens),
        "w0, c0 = time.perf_counter(), time.process_time()",
        "G = groebner_basis(F)",
        "w1, c1 = time.perf_counter(), time.process_time()",
        "G = [g for g in G if not g.is_zero()]",
        "if any(g.is_one() for g in G):",
        "    size = 1",
        "else:",
        "    linear = set(str(g.lead()) for g in G if g.lead().deg() == 1)",
        "    size = len(G) + sum(1 for i in %r if str(v[i]) not in linear)" % sorted(fe),
        "print('PEER wall %.6f' % (w1 - w0))",
        "print('PEER cpu %.6f' % (c1 - c0))",
        "print('PEER basis %d' % size)",
    ]) + "\n"


def is_field_equation(poly):
    if len(poly) != 2:
        return False
    lo, hi = sorted(poly, key=sum)
    return sum(lo) == 1 and sum(hi) == 2 and hi[lo.index(1)] == 2


def refusal(peer, system):
    """Why the peer cannot take this system, or None."""
    f = system.field
    if peer == "mgb":
        if not system.is_prime() or f.p >= 1 << 16:
            return "needs Z/pZ, p < 2^16"
        if system.nvars > 52:
            return "more than 52 variables"
    elif peer == "brial":
        if not system.is_prime() or f.p != 2 or len(system.field_equations()) != system.nvars:
            return "needs GF(2) with every field equation"
    elif peer == "singular":
        if system.is_prime() and f.p >= 1 << 31:
            return "needs p < 2^31"
    return None


# ------------------------------------------------------------------------- running

def child_pids(pid):
    """Every descendant of pid (the program under timeout, and anything it started)."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            children = [int(p) for p in f.read().split()]
    except (OSError, ValueError):
        return []
    return children + [d for c in children for d in child_pids(c)]


def resident_mb(pid, field="VmRSS:"):
    """Resident memory of a process now (VmRSS) or at its peak so far (VmHWM), in MB."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024.0
    except (OSError, ValueError, IndexError):
        pass
    return 0.0


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def run_process(cmd, memory_limit, cwd=None, env=None):
    """Runs cmd (normally under `timeout`), reading the resident memory of everything it started
    ten times a second and killing it all past memory_limit MB (when not 0).

    Returns (return code, stdout, stderr, over the limit, elapsed s, processor s, peak MB):
    processor time is what the kernel reports for the process and its descendants; the peak is
    the largest sum of the peak resident memory (VmHWM) of the descendants that a reading saw.
    (The kernel's own maximum for the process would count the memory of this script, which
    the forked child shares until it starts the program.)"""
    over, peak = False, 0.0
    with tempfile.TemporaryFile(mode="w+", errors="replace") as outfile, \
            tempfile.TemporaryFile(mode="w+", errors="replace") as errfile:
        start = time.monotonic()
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=outfile, stderr=errfile,
                                text=True, cwd=cwd, env=env)
        pause = 0.001  # short at first, so that the elapsed time of short runs is exact
        try:
            while True:
                pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
                if pid:
                    break
                time.sleep(pause)
                pause = min(0.1, 2 * pause)
                pids = child_pids(proc.pid)
                peak = max(peak, sum(resident_mb(p, "VmHWM:") for p in pids))
                if memory_limit and sum(resident_mb(p) for p in pids) > memory_limit:
                    over = True
                    kill_all(pids)
        except BaseException:
            kill_all(child_pids(proc.pid) + [proc.pid])
            proc.wait()
            raise
        elapsed = time.monotonic() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        outfile.seek(0)
        errfile.seek(0)
        out, err = outfile.read(), errfile.read()
    cpu = usage.ru_utime + usage.ru_stime
    return proc.returncode, out, err, over, elapsed, cpu, peak


def exit_status(code, over, memory_limit):
    """The row status of a run that did not end normally, or None."""
    if over:
        return "out of memory (> %d MB)" % memory_limit
    if code in (124, 137):
        return "timeout"
    if code != 0:
        if code < 0:
            return "failed (%s)" % signal_name(-code)
        if code > 128:
            return "failed (%s)" % signal_name(code - 128)
        return "failed (exit %d)" % code
    return None


def signal_name(number):
    try:
        return signal.Signals(number).name
    except ValueError:
        return "signal %d" % number


PEER_LINE = re.compile(r"^PEER (wall|cpu|basis) ([0-9.]+)( ms)?$", re.M)


def run_peer(peer, path, threads, timeout, memory_limit):
    """One run of a peer: a dict like bench/run's velmora rows (without steps and matrix), or
    {'status': 'not run: ...'} when the peer does not take the system."""
    try:
        system = read_system(path)
    except (OSError, ValueError, IndexError, ArithmeticError) as e:
        # The rationals (field line 0) and anything else the reader does not know.
        return {"status": "not run: cannot convert (%s)" % e}
    why = refusal(peer, system)
    if why:
        return {"status": "not run: " + why}
    if shutil.which(PROGRAMS[peer]) is None:
        return {"status": "not run: no %s program" % PROGRAMS[peer]}
    with tempfile.TemporaryDirectory(prefix="velmora-peer-") as work:
        if peer == "mgb":
            with open(os.path.join(work, "system.ideal"), "w") as f:
                f.write(mgb_text(system))
            cmd = ["mgb", "gb", "system", "-reducer", "26", "-threadCount", str(threads),
                   "-outputResult"]
        elif peer == "m2":
            with open(os.path.join(work, "system.m2"), "w") as f:
                f.write(m2_text(system))
            cmd = ["M2", "--script", "system.m2"]
        elif peer == "singular":
            with open(os.path.join(work, "system.sing"), "w") as f:
                f.write(singular_text(system))
            cmd = ["Singular", "-q", "--no-rc", "system.sing"]
        else:
            with open(os.path.join(work, "system.py"), "w") as f:
                f.write(brial_text(system))
            cmd = [PROGRAMS["brial"], "-W", "ignore", "system.py"]
        env = dict(os.environ)
        if peer != "mgb":
            env["OMP_NUM_THREADS"] = "1"
        code, out, err, over, elapsed, cpu, peak = run_process(
            ["timeout", "-k", "10", timeout] + cmd, memory_limit, cwd=work, env=env)
        status = exit_status(code, over, memory_limit)
        if status:
            lines = [l for l in (err + out).splitlines() if l.strip()]
            return {"status": status, "message": lines[-1].strip() if lines else ""}
        result = {"status": "ok", "wall": elapsed, "cpu": cpu, "memory": peak}
        if peer == "mgb":
            try:
                with open(os.path.join(work, "system.gb")) as f:
                    result["basis"] = int(f.readline().split()[0])
            except (OSError, ValueError, IndexError):
                return {"status": "failed (no basis written)", "message": last(err + out)}
            return result
        found = {}
        for key, value, ms in PEER_LINE.findall(out):
            found[key] = float(value) / (1000.0 if ms else 1.0)
        if set(found) != {"wall", "cpu", "basis"}:
            return {"status": "failed (no figures in its output)", "message": last(err + out)}
        result.update(wall=found["wall"], cpu=found["cpu"], basis=int(found["basis"]))
        return result


def last(text):
    lines = [l for l in text.splitlines() if l.strip()]
    return lines[-1].strip() if lines else ""
