// The Python module `velmora`: reduced Groebner bases from Python, and system files.
//
// Every argument is checked and copied into C++ values while the GIL is held; the
// computation itself runs with the GIL released, so other Python threads go on meanwhile.
// The library runs one computation at a time: a second call waits (without the GIL) for the
// first to finish.
//
// The arguments of groebner_basis mean what the lines of a system file mean: the variables
// and the field go through the system file reader, the field refusals are those of
// F4::fieldRefusal, and the basis comes back in the plain notation of the velmora command.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <omp.h>

#include <climits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmora/MemoryBudget.h>
#include <velmora/ParseError.h>
#include <velmora/SystemFile.h>

namespace py = pybind11;

namespace {

using F4::quoteForMessage;

// The field argument as the text of a field line: an int is written in decimal, a str is
// taken as it is.
std::string fieldText(const py::handle& field) {
    if (py::isinstance<py::bool_>(field) || !(py::isinstance<py::int_>(field) || py::isinstance<py::str>(field))) {
        throw py::type_error("field must be an int (a prime, 2 for GF(2) or 0 for Q) or a str such as "
                             "\"GF(2)[t]/(t^8+t^4+t^3+t+1)\", not " +
                             std::string(py::str(py::type::handle_of(field).attr("__name__"))));
    }
    return py::str(field);
}

// The variables and the field, read as the first two lines of a system file, so that names
// and fields are accepted and refused exactly as in one.  Characters that would change the
// structure of those lines (',' '#' and line ends) cannot be part of a name or a field, and
// are refused here before the text is composed.
F4::SystemFile readHeader(const std::vector<std::string>& variables, const std::string& field) {
    if (variables.empty()) throw std::invalid_argument("no variables: at least one is needed");
    std::string text;
    for (std::size_t i = 0; i < variables.size(); ++i) {
        const std::string& name = variables[i];
        if (name.find_first_of(",#\n\r") != std::string::npos) {
            throw std::invalid_argument("bad variable name " + quoteForMessage(name) +
                                        ": a name is letters, digits and '_', starting with a letter");
        }
        if (name.find_first_not_of(" \t\v\f") == std::string::npos) throw std::invalid_argument("missing variable name");
        text += (i ? "," : "") + name;
    }
    if (field.find_first_of("#\n\r") != std::string::npos || field.find_first_not_of(" \t\v\f") == std::string::npos) {
        throw std::invalid_argument("unknown field " + quoteForMessage(field) +
                                    ": expected a prime, 2 for GF(2), GF(2)[t]/(P) with P irreducible, or 0 for Q");
    }
    text += "\n" + field + "\n";
    F4::SystemFile system = F4::readSystemFile(text);
    // Blanks around a name are dropped by the reader; a name given with them is not one.
    for (std::size_t i = 0; i < variables.size(); ++i) {
        if (system._variables[i] != variables[i]) {
            throw std::invalid_argument("bad variable name " + quoteForMessage(variables[i]) +
                                        ": a name is letters, digits and '_', starting with a letter");
        }
    }
    return system;
}

int threadCount(const py::object& threads) {
    if (threads.is_none()) return omp_get_num_procs();
    if (py::isinstance<py::bool_>(threads) || !py::isinstance<py::int_>(threads)) {
        throw py::type_error("threads must be an int or None");
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(threads.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && n < 1)) {
        throw std::invalid_argument("threads must be at least 1, got " + std::string(py::str(threads)));
    }
    // The library uses at most one thread per processor: a larger count means all of them.
    return overflow > 0 || n > INT_MAX ? INT_MAX : int(n);
}

// max_memory in megabytes (10^6 bytes), as bytes; None leaves the library's default cap.
bool memoryCap(const py::object& maxMemory, std::size_t& bytes) {
    if (maxMemory.is_none()) return false;
    if (py::isinstance<py::bool_>(maxMemory) || !py::isinstance<py::int_>(maxMemory)) {
        throw py::type_error("max_memory must be an int (megabytes) or None");
    }
    constexpr long long LARGEST = 1000000000LL;  // a petabyte
    int overflow = 0;
    const long long mb = PyLong_AsLongLongAndOverflow(maxMemory.ptr(), &overflow);
    if (overflow != 0 || mb < 0 || mb > LARGEST) {
        throw std::invalid_argument("max_memory must be from 0 to " + std::to_string(LARGEST) + " megabytes, got " +
                                    std::string(py::str(maxMemory)));
    }
    bytes = std::size_t(mb) * 1000000;
    return true;
}

// The memory cap is a setting of the whole process: a call that sets one holds this lock
// from setting it to restoring the previous one, so that a computation of another Python
// thread never runs under it.
std::mutex& capLock() {
    static std::mutex lock;
    return lock;
}

// Puts the caller's cap in force for one computation and the previous setting back after it.
class ScopedMemoryCap {
public:
    ScopedMemoryCap(bool active, std::size_t bytes)
        : _hadExplicit(F4::hasExplicitMemoryLimit()), _previous(F4::memoryLimit()) {
        if (active) F4::setMemoryLimit(bytes);
    }
    ~ScopedMemoryCap() {
        if (_hadExplicit) F4::setMemoryLimit(_previous);
        else F4::useDefaultMemoryLimit();
    }
    ScopedMemoryCap(const ScopedMemoryCap&) = delete;
    ScopedMemoryCap& operator=(const ScopedMemoryCap&) = delete;

private:
    bool _hadExplicit;
    std::size_t _previous;
};

std::string displayPath(const py::object& path) {
    return py::str(py::module_::import("os").attr("fsdecode")(path));
}

std::vector<std::string> groebnerBasis(const std::vector<std::string>& polynomials,
                                       const std::vector<std::string>& variables, const py::object& field,
                                       const py::object& threads, int verbose, const py::object& maxMemory) {
    if (verbose < 0) throw std::invalid_argument("verbose must be at least 0, got " + std::to_string(verbose));
    const int nbThread = threadCount(threads);
    std::size_t capBytes = 0;
    const bool capped = memoryCap(maxMemory, capBytes);
    F4::SystemFile system = readHeader(variables, fieldText(field));
    const std::string refusal = F4::fieldRefusal(system);
    if (!refusal.empty()) throw std::invalid_argument(refusal);
    for (const std::string& p : polynomials) {
        F4::SystemGenerator generator;
        generator._text = p;
        system._generators.push_back(generator);
    }

    std::vector<std::string> basis;
    {
        py::gil_scoped_release release;
        std::lock_guard<std::mutex> lock(capLock());
        ScopedMemoryCap cap(capped, capBytes);
        basis = F4::computeBasis(system, nbThread, verbose);
    }
    for (std::string& p : basis) p = F4::plainPolynomial(p);
    return basis;
}

py::dict readSystem(const py::object& path) {
    py::object file = py::module_::import("io").attr("open")(path, "rb");
    std::string text;
    try {
        text = py::bytes(file.attr("read")());
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();

    F4::SystemFile system;
    try {
        system = F4::readSystemFile(text);
    } catch (const F4::SystemFileError& e) {
        throw std::invalid_argument(displayPath(path) + ":" + std::to_string(e.position()._line) + ":" +
                                    std::to_string(e.position()._column) + ": " + e.what());
    }
    py::dict result;
    result["polynomials"] = system.generatorTexts();
    result["variables"] = system._variables;
    if (system._fieldKind == F4::FieldKind::GF2Extension) {
        result["field"] = system.fieldLine();
    } else {
        result["field"] = py::int_(system._fieldKind == F4::FieldKind::GF2 ? 2 : system._modulus);
    }
    return result;
}

void writeSystem(const py::object& path, const std::vector<std::string>& polynomials,
                 const std::vector<std::string>& variables, const py::object& field) {
    const F4::SystemFile system = readHeader(variables, fieldText(field));
    for (std::size_t i = 0; i < polynomials.size(); ++i) {
        const std::string& p = polynomials[i];
        const std::string which = "polynomial " + std::to_string(i + 1) + ": ";
        if (p.find_first_not_of(" \t\n\r\v\f") == std::string::npos) throw std::invalid_argument(which + "empty");
        std::size_t bad = p.find_first_of(",#");
        if (bad != std::string::npos) {
            throw std::invalid_argument(which + quoteForMessage(std::string(1, p[bad])) + " cannot be written in a system file: " +
                                        quoteForMessage(p));
        }
    }
    std::ostringstream out;
    F4::writeSystemFile(out, system._variables, system.fieldLine(), polynomials);
    py::object file = py::module_::import("io").attr("open")(path, "wb");
    try {
        file.attr("write")(py::bytes(out.str()));
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

const char* const MODULE_DOC = R"doc(Reduced Groebner bases with the F4 algorithm over Z/pZ, GF(2) and GF(2^n).

The order is the graded reverse lexicographic order with the first variable largest.
Polynomials are strings such as "x0^2+3*x1*x2-5"; over GF(2^n) a coefficient is a
polynomial in the field generator written in parentheses: "(t^3+t+1)*x0^2+x1".

Functions:
    groebner_basis(polynomials, variables, field=65521, threads=None, verbose=0, max_memory=None)
    read_system(path)
    write_system(path, polynomials, variables, field=65521)

Malformed input and refused fields raise ValueError with the library's message.
The computation releases the GIL: other Python threads keep running while it works.

>>> import velmora
>>> velmora.groebner_basis(["x0+x1", "x1+1"], ["x0", "x1"], field=7)
['x0-1', 'x1+1']
)doc";

const char* const GROEBNER_BASIS_DOC = R"doc(The reduced Groebner basis of the ideal generated by `polynomials`, for the graded
reverse lexicographic order with the first variable largest.

polynomials: list of str, the generators ("x0^2*x1-3*x1-1", "(t^2+t)*x0+1").
variables:   list of str, the variable names, the largest first; a name is letters,
             digits and '_', starting with a letter.
field:       an int prime p <= 4294967291 for Z/pZ, 2 for GF(2), 0 for Q, or a str
             "GF(2)[t]/(P)" for GF(2^n) = GF(2)[t]/(P), P irreducible of degree n <= 63,
             written in a generator name t that is not a variable. A str is read as the
             field line of a system file ("65521", "2" and "0" are accepted too). Over Q
             coefficients are integers of any size or fractions a/b ("3/4*x0-1/2").
threads:     number of threads of the matrix reduction; None uses every processor.
verbose:     the library's reports on the process's standard output (0: none, 1: one per
             step, 2: timings and memory, 3 and more: details).
max_memory:  a cap on the memory of the process during the computation, in megabytes
             (10^6 bytes); 0: no cap; None: the default cap, the memory the machine has
             available when the computation starts.

Returns the basis polynomials, each monic, in the order in which the computation found
them, in plain notation: terms from the largest down, exponents and coefficients 1 left
out, prime-field coefficients as symmetric residues ("x0^2*x1-3*x1-1"), GF(2^n)
coefficients in parentheses ("x0^2+(t^2+t)*x0+1"), rational ones as fractions in lowest
terms ("x0^2-3/4*x1+1/65521"). These are the polynomials the velmora
command writes. The zero ideal given by the single generator "0" has the basis ["0"]; an
empty list of generators gives [].

Raises ValueError with the library's message for a malformed polynomial, variable name or
field, and for a field the library refuses ("Modulo must be a prime number: 10",
"Modulo must be at most 4294967291: 4294967311", "Impossible for the moment to
compute in GF(2^n) with n > 63", "The defining polynomial must be irreducible over GF(2): P").
Raises TypeError for arguments of the wrong type, OverflowError when the computation
goes beyond the library's limits (an exponent above 255), and MemoryError when it would
take the process past the memory cap; the next call computes as usual.

The GIL is released while the basis is computed. Computations from several threads run one
after the other.

>>> velmora.groebner_basis(["x*y+1", "y^2+x"], ["x", "y"], field=65521)
['x*y+1', 'y^2+x', 'x^2-y']
>>> velmora.groebner_basis(["(t)*x+1"], ["x"], field="GF(2)[t]/(t^8+t^4+t^3+t+1)")
['x+(t^7+t^3+t^2+1)']
)doc";

const char* const READ_SYSTEM_DOC = R"doc(Reads a system file and returns {"polynomials": [...], "variables": [...], "field": ...},
the arguments of groebner_basis:

    system = velmora.read_system("examples/gf2_fieldeq.sys")
    basis = velmora.groebner_basis(**system)

"field" is an int (the prime, or 2 for GF(2)) or, for GF(2^n), the str
"GF(2)[t]/(P)" with its blanks removed. The polynomials are the generator texts as in the
file, comments removed; their terms are read when the basis is computed.

Raises ValueError "PATH:LINE:COLUMN: message" for a malformed file (no variables line, a
bad or repeated name, an unknown field line, an empty generator, ...) and OSError when the
file cannot be read.
)doc";

const char* const WRITE_SYSTEM_DOC = R"doc(Writes a system file: the variables line, the field line, then the polynomials separated
by commas, one per line; an empty list is written as the polynomial 0. The file is what the
velmora command writes for the same basis, and read_system reads it back:

    velmora.write_system("basis.sys", basis, variables, field)

The arguments are those of groebner_basis. Raises ValueError for a bad variable name or
field, and for a polynomial that is empty or holds ',' or '#'; OSError when the file
cannot be written.
)doc";

}  // namespace

PYBIND11_MODULE(velmora, m) {
    m.doc() = MODULE_DOC;
    m.attr("__version__") = VELMORA_VERSION;

    // Malformed input is a ValueError whatever the library's exception type: its parse errors
    // derive from std::invalid_argument and std::out_of_range (which pybind11 would turn into
    // IndexError), the system file reader's from std::invalid_argument.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const std::invalid_argument& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        } catch (const std::out_of_range& e) {
            PyErr_SetString(PyExc_ValueError, e.what());
        }
    });

    m.def("groebner_basis", &groebnerBasis, py::arg("polynomials"), py::arg("variables"),
          py::arg("field") = 65521, py::arg("threads") = py::none(), py::arg("verbose") = 0,
          py::arg("max_memory") = py::none(), GROEBNER_BASIS_DOC);
    m.def("read_system", &readSystem, py::arg("path"), READ_SYSTEM_DOC);
    m.def("write_system", &writeSystem, py::arg("path"), py::arg("polynomials"), py::arg("variables"),
          py::arg("field") = 65521, WRITE_SYSTEM_DOC);
}
