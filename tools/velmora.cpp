// velmora: the reduced Groebner basis of a system file, from the command line.
//
// Standard output holds only the basis: whatever the library writes to standard output
// during the computation (its reports, its refusals) is sent to standard error.  The output
// file of -o is written through a temporary file in the same directory and renamed when
// complete, so a failed run leaves any previous file as it was and creates none.
//
// Exit status: 0 basis written; 1 the run failed otherwise (beyond the library's limits, out
// of memory, output not writable); 2 malformed input, unreadable file or usage error; 3 field
// refused.

#include <getopt.h>
#include <omp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velmora/MemoryBudget.h>
#include <velmora/ParseError.h>
#include <velmora/StepObserver.h>
#include <velmora/SystemFile.h>

namespace {

constexpr int EXIT_RUN_FAILED = 1;
constexpr int EXIT_BAD_INPUT = 2;
constexpr int EXIT_REFUSED = 3;

const char* const USAGE =
    "Usage: velmora [options] [FILE]\n"
    "Computes the reduced Groebner basis (graded reverse lexicographic order, first variable\n"
    "largest) of the system in FILE, or in standard input when FILE is '-' or absent, and\n"
    "writes it as a system file.\n"
    "\n"
    "Options:\n"
    "  -o, --output FILE    write the basis to FILE (replaced only when the run succeeds)\n"
    "      --format FORMAT  'system' (default): a system file, readable again as input;\n"
    "                       'native': the library's own strings, one per line\n"
    "  -t, --threads N      number of threads (default: all processors)\n"
    "  -v, --verbose N      the library's reports at level N, on standard error (default 0)\n"
    "      --stats          wall and processor time, peak memory, F4 steps, largest matrix\n"
    "                       and basis size on standard error after the run\n"
    "      --progress       a live status line on standard error when it is a terminal\n"
    "      --max-memory MB  end the run as out of memory before the process would need more\n"
    "                       than MB megabytes (10^6 bytes); 0: no cap (default: the memory\n"
    "                       available when the run starts)\n"
    "      --verify MODE    over Q (field line 0): 'modular' (default) checks the basis modulo\n"
    "                       one more prime; 'exact' also checks it over Q, which can take long\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 basis written, 1 run failed, 2 malformed input, unreadable file or\n"
    "usage error, 3 field refused.\n";

// The settings of one run. The initial values are what a command line without options means,
// except for the thread count, which parseOptions fills in.
struct Options {
    std::string input = "-";
    std::string output;  // empty: standard output
    bool native = false;
    // Placeholder: parseOptions stores the processor count here before it reads the options, and
    // -t accepts nothing below 1.
    int threads = 0;
    int verbose = 0;
    bool stats = false;
    bool progress = false;
    bool memoryCap = false;  // --max-memory given
    // In bytes, and read only when memoryCap is set: 0 is itself a valid request (no cap), so it
    // cannot also stand for an absent option.
    std::size_t maxMemory = 0;
    bool exact = false;
};

// Must not return: the switch in parseOptions has cases that end in this call without a break, and
// the number parsers go on to use their value after it.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "velmora: " << message << '\n' << USAGE;
    std::exit(EXIT_BAD_INPUT);
}

// Parses a whole decimal argument between minimum and LARGEST, or ends the program through
// usageError. LARGEST is small enough for the final conversion to int to keep the value.
int parseCount(const char* option, const char* text, int minimum) {
    constexpr long LARGEST = 1000000;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // An empty text needs its own test, because strtol then leaves end at the terminator just as
    // after a complete number. For "12x" end stops at the x, and a value too large for long shows
    // in errno, which is why errno is cleared first.
    if (*text == '\0' || *end != '\0' || errno == ERANGE || value < minimum || value > LARGEST) {
        usageError(std::string("invalid value '") + text + "' for " + option + " (an integer from " +
                   std::to_string(minimum) + " to " + std::to_string(LARGEST) + ")");
    }
    return int(value);
}

// A size in megabytes (10^6 bytes), as bytes.
std::size_t parseMegabytes(const char* option, const char* text) {
    // The cap also keeps the product below in range: 1000000000 * 1000000 is 10^15 bytes, which
    // fits a 64-bit size.
    constexpr unsigned long long LARGEST = 1000000000ULL;  // a petabyte
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The first character must be a digit because strtoull accepts a minus sign and wraps the
    // value around: "-1" would otherwise be read as the largest unsigned number. An empty text
    // fails the same test.
    if (*text < '0' || *text > '9' || *end != '\0' || errno == ERANGE || value > LARGEST)
        usageError(std::string("invalid value '") + text + "' for " + option + " (megabytes, an integer from 0)");
    // "2000" becomes 2000000000 bytes.
    return std::size_t(value) * 1000000;
}

// Turns the command line into Options. Bad usage, --help and --version end the program from here,
// so a caller that gets a result has valid settings. When an option is repeated, the last one
// wins.
Options parseOptions(int argc, char** argv) {
    // Codes for options without a short form. They start at 256, above every character code, so
    // they cannot collide with 'o', 't', 'v', 'h' or ':' in the switch.
    enum { FORMAT = 256, STATS, PROGRESS, VERSION, MAX_MEMORY, VERIFY };
    static const option longOptions[] = {
        {"output", required_argument, nullptr, 'o'},  {"format", required_argument, nullptr, FORMAT},
        {"threads", required_argument, nullptr, 't'}, {"verbose", required_argument, nullptr, 'v'},
        {"stats", no_argument, nullptr, STATS},       {"progress", no_argument, nullptr, PROGRESS},
        {"help", no_argument, nullptr, 'h'},          {"version", no_argument, nullptr, VERSION},
        {"max-memory", required_argument, nullptr, MAX_MEMORY},
        {"verify", required_argument, nullptr, VERIFY},
        {nullptr, 0, nullptr, 0}};
    Options options;
    options.threads = omp_get_num_procs();
    // Silences getopt's own messages; the errors are worded in the switch instead. The leading ':'
    // in the option string below makes a missing value come back as ':' rather than as '?', so the
    // two faults can be told apart.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, ":o:t:v:h", longOptions, nullptr)) != -1) {
        switch (c) {
        case 'o':
            if (*optarg == '\0') usageError("empty output file name");
            options.output = optarg;
            break;
        case FORMAT:
            if (std::strcmp(optarg, "native") == 0) options.native = true;
            else if (std::strcmp(optarg, "system") == 0) options.native = false;
            else usageError(std::string("unknown format '") + optarg + "' (system or native)");
            break;
        case 't':
            options.threads = parseCount("--threads", optarg, 1);
            break;
        case 'v':
            options.verbose = parseCount("--verbose", optarg, 0);
            break;
        case STATS:
            options.stats = true;
            break;
        case PROGRESS:
            options.progress = true;
            break;
        case MAX_MEMORY:
            options.memoryCap = true;
            options.maxMemory = parseMegabytes("--max-memory", optarg);
            break;
        case VERIFY:
            if (std::strcmp(optarg, "exact") == 0) options.exact = true;
            else if (std::strcmp(optarg, "modular") == 0) options.exact = false;
            else usageError(std::string("unknown verification '") + optarg + "' (modular or exact)");
            break;
        case 'h':
            std::cout << USAGE;
            std::exit(0);
        case VERSION:
            std::cout << "velmora " VELMORA_VERSION "\n";
            std::exit(0);
        case ':':
            usageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            if (optopt) usageError(std::string("unknown option '-") + char(optopt) + "'");
            usageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // After the loop optind is the index of the first argument that is not an option. With argc 4
    // and optind 2 two names are left, and 3 < 4 reports it; with one name left, optind + 1 equals
    // argc.
    if (optind + 1 < argc) usageError("more than one input file");
    if (optind < argc) options.input = argv[optind];
    return options;
}

// Reads the whole input; exits with status 2 naming the file when it cannot be read.
std::string readInput(const std::string& path) {
    // Only the exact name "-" means standard input; a file of that name can be given as "./-".
    FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (!file) {
        std::cerr << "velmora: cannot read '" << path << "': " << std::strerror(errno) << '\n';
        std::exit(EXIT_BAD_INPUT);
    }
    std::string text;
    char buffer[1 << 16];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    // fread returns 0 both at the end of the input and on an error, so the stream has to be asked
    // which it was. Text read before an error is not used.
    if (std::ferror(file)) {
        // Saved at once, since writing to std::cerr may change errno.
        int error = errno;
        std::cerr << "velmora: cannot read '" << path << "': " << std::strerror(error) << '\n';
        std::exit(EXIT_BAD_INPUT);
    }
    if (file != stdin) std::fclose(file);
    return text;
}

// Sends the process's standard output to standard error while it lives.
class StdoutToStderr {
public:
    // Works on the file descriptor, so it catches std::cout, printf and direct writes from every
    // thread of the process. Both buffers are flushed first; text still waiting in them would
    // otherwise come out on standard error.
    StdoutToStderr() {
        std::cout.flush();
        std::fflush(stdout);
        _saved = dup(STDOUT_FILENO);
        if (_saved >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // The flush must come before the descriptor is put back: text the library left in a buffer
    // would otherwise reach the real standard output and mix with the basis.
    ~StdoutToStderr() {
        std::cout.flush();
        std::fflush(stdout);
        if (_saved >= 0) {
            dup2(_saved, STDOUT_FILENO);
            close(_saved);
        }
    }
    StdoutToStderr(const StdoutToStderr&) = delete;
    StdoutToStderr& operator=(const StdoutToStderr&) = delete;

private:
    // The duplicate of the original standard output. It stays -1 when dup fails; nothing is
    // redirected then, and the destructor has nothing to restore.
    int _saved = -1;
};

// What the step observer saw, and the live status line.
class StepMonitor {
public:
    // The ticker is started in the body, not in the initializer list, because its thread uses the
    // mutex, the condition variable and the flags, which are declared after it and so are
    // initialized later.
    explicit StepMonitor(bool live) : _live(live), _start(std::chrono::steady_clock::now()) {
        if (_live) _ticker = std::thread([this] { tick(); });
    }
    // The thread must be joined before the members go: it uses them, and destroying a std::thread
    // that is still joinable ends the program.
    ~StepMonitor() { stop(); }

    // A static function can be passed as a plain callback pointer; self is the monitor that was
    // given to setStepCallback along with it.
    static void observe(const F4::StepInfo& info, void* self) { static_cast<StepMonitor*>(self)->record(info); }

    // Ends the ticker, draws the last state and closes the status line with a newline, so that
    // later messages start on a line of their own. It does nothing without a live line or on a
    // second call, so error paths and the destructor can both call it.
    void stop() {
        if (!_ticker.joinable()) return;
        {
            // The lock covers only the flag. Joining with the mutex held would deadlock, because
            // tick needs the mutex to leave its wait.
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        _wake.notify_all();
        _ticker.join();
        std::lock_guard<std::mutex> lock(_mutex);
        draw();
        std::fputc('\n', stderr);
    }

    // These read without the mutex, so call them when no more steps can be reported, as main does
    // after the callback is removed.
    int steps() const { return _steps; }
    std::int64_t largestHeight() const { return _largestHeight; }
    std::int64_t largestWidth() const { return _largestWidth; }

private:
    void record(const F4::StepInfo& info) {
        std::lock_guard<std::mutex> lock(_mutex);
        // The final reduction is not counted as a step, but its matrix does compete for the
        // largest below.
        if (!info.final && info.step > _steps) _steps = info.step;
        // Matrices are compared by area: 300 x 500 (150000) replaces 1000 x 100 (100000). The cast
        // makes the product 64 bits wide, since the area of a large matrix can exceed an int. On
        // equal areas the earlier one stays.
        if (std::int64_t(info.height) * info.width > _largestHeight * _largestWidth) {
            _largestHeight = info.height;
            _largestWidth = info.width;
        }
        _last = info;
        _seen = true;
        if (_live) draw();
    }

    // Redraws every half second so that the elapsed time moves during a long step. The wait
    // releases the mutex, which lets record in. The flag is tested with the mutex held, so a stop
    // cannot slip in between the test and the wait; an early wake-up merely redraws.
    void tick() {
        std::unique_lock<std::mutex> lock(_mutex);
        while (!_stopping) {
            draw();
            _wake.wait_for(lock, std::chrono::milliseconds(500));
        }
    }

    // Called with the mutex held.
    void draw() const {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - _start).count();
        char line[200];
        if (!_seen) {
            std::snprintf(line, sizeof line, "velmora: reading the generators, %.1f s", elapsed);
        } else if (_last.final) {
            std::snprintf(line, sizeof line, "velmora: final reduction, matrix %d x %d, basis %d, %.1f s",
                          _last.height, _last.width, _last.basisLength, elapsed);
        } else {
            std::snprintf(line, sizeof line,
                          "velmora: step %d, degree %d, matrix %d x %d, basis %d, pairs left %lld, %.1f s",
                          _last.step, _last.degree, _last.height, _last.width, _last.basisLength,
                          static_cast<long long>(_last.pairsLeft), elapsed);
        }
        // The carriage return goes back to the start of the line, and the escape sequence clears
        // what a longer previous text left behind.
        std::fprintf(stderr, "\r%s\033[K", line);
        std::fflush(stderr);
    }

    bool _live;
    std::chrono::steady_clock::time_point _start;
    std::thread _ticker;
    std::mutex _mutex;
    std::condition_variable _wake;
    bool _stopping = false;
    bool _seen = false;
    F4::StepInfo _last;
    int _steps = 0;
    std::int64_t _largestHeight = 0;
    std::int64_t _largestWidth = 0;
};

// Processor time of the whole process, summed over its threads, so a difference can exceed the
// wall time: 8 threads busy for 2 seconds add up to about 16.
double processorSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A message on one line: line ends and tabs of quoted generator texts made visible.
std::string oneLine(const char* message) {
    std::string out;
    for (const char* c = message; *c; ++c) {
        if (*c == '\n') out += "\\n";
        else if (*c == '\r') out += "\\r";
        else if (*c == '\t') out += "\\t";
        else out += *c;
    }
    return out;
}

// Gives the prefix "name:line:column: ", for example "in.txt:3:5: ".
std::string where(const std::string& name, F4::SourcePosition position) {
    return name + ":" + std::to_string(position._line) + ":" + std::to_string(position._column) + ": ";
}

// Writes `text` to `path` through a temporary file in the same directory.
bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    // mkstemp replaces the six X in place with a unique suffix. The file lies beside the target
    // because rename cannot move a file from one file system to another.
    std::string temporary = path + ".XXXXXX";
    int fd = mkstemp(&temporary[0]);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The mask can only be read by setting it, hence the second call that puts it back. mkstemp
    // creates the file for its owner alone; this gives it the permissions of an ordinary new file,
    // for example 0644 with a mask of 022.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        // write may take only part of the text, so the loop goes on from what was written. A call
        // interrupted by a signal before it wrote anything is repeated.
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += std::size_t(n);
    }
    // Taken before close and remove, which may overwrite errno. In the same way, a later failure
    // of close does not replace the first error.
    if (!ok) error = std::strerror(errno);
    // Some file systems report a failed write only at close, so the target is not replaced until
    // close has succeeded.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    // After a failure the temporary file goes; the target has not been touched, because the rename
    // is the last step that can fail.
    if (!ok) std::remove(temporary.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    const std::string name = options.input == "-" ? "<stdin>" : options.input;
    const std::string text = readInput(options.input);

    F4::SystemFile system;
    try {
        system = F4::readSystemFile(text);
    } catch (const F4::SystemFileError& e) {
        std::cerr << where(name, e.position()) << oneLine(e.what()) << '\n';
        return EXIT_BAD_INPUT;
    }
    // The entry function would print the same message on its standard output and return
    // nothing; deciding here keeps an empty result meaning the zero ideal.
    const std::string refusal = F4::fieldRefusal(system);
    if (!refusal.empty()) {
        std::cerr << refusal << '\n';
        return EXIT_REFUSED;
    }

    std::vector<std::string> basis;
    // Declared outside the try block so that it outlives the callback that points to it and is
    // still there for the handlers and the statistics.
    StepMonitor monitor(options.progress && isatty(STDERR_FILENO));
    const auto wallStart = std::chrono::steady_clock::now();
    const double processorStart = processorSeconds();
    try {
        // Declared before the uninstaller, so on leaving the block, normally or by an exception,
        // the callback is removed first and standard output restored second. Both are done before
        // a handler runs.
        StdoutToStderr redirect;
        F4::setStepCallback(&StepMonitor::observe, &monitor);
        struct Uninstall {
            ~Uninstall() { F4::setStepCallback(nullptr, nullptr); }
        } uninstall;
        // Called only when the option was given, because a limit of 0 switches the cap off and
        // would replace the default.
        if (options.memoryCap) F4::setMemoryLimit(options.maxMemory);
        basis = F4::computeBasis(system, options.threads, options.verbose, options.exact);
    } catch (const F4::PolynomialSyntaxError& e) {
        monitor.stop();
        std::cerr << where(name, system.locate(e.position())) << oneLine(e.what()) << '\n';
        return EXIT_BAD_INPUT;
    } catch (const F4::PolynomialRangeError& e) {
        monitor.stop();
        std::cerr << where(name, system.locate(e.position())) << oneLine(e.what()) << '\n';
        return EXIT_BAD_INPUT;
    } catch (const std::invalid_argument& e) {
        // This exception carries no position, so the message points to the line of the variables.
        monitor.stop();
        std::cerr << where(name, system._variablesPosition) << oneLine(e.what()) << '\n';
        return EXIT_BAD_INPUT;
    } catch (const std::out_of_range& e) {
        monitor.stop();
        std::cerr << where(name, system._variablesPosition) << oneLine(e.what()) << '\n';
        return EXIT_BAD_INPUT;
    } catch (const std::bad_alloc&) {
        monitor.stop();
        std::cerr << "velmora: out of memory\n";
        return EXIT_RUN_FAILED;
    } catch (const std::exception& e) {
        monitor.stop();
        std::cerr << "velmora: " << e.what() << '\n';
        return EXIT_RUN_FAILED;
    }
    // Both times are taken before the monitor stops and the basis is converted, so they cover the
    // computation without the output.
    const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double processorUsed = processorSeconds() - processorStart;
    monitor.stop();

    // The output is built completely in memory first: a fault during the conversion then leaves
    // standard output empty and the output file untouched.
    std::ostringstream out;
    std::size_t nonZero = 0;
    try {
        // Large bases (hundreds of megabytes of text over Q) are converted on the run's threads;
        // a fault is reported for the first polynomial that has one, at every thread count.
        // Small ones (below a few megabytes, converted in milliseconds) are converted here
        // alone: a team of OpenMP threads would spin for longer than the conversion takes.
        std::vector<std::string> plain(basis.size());
        // One entry per polynomial, so threads write to separate elements without a lock. An empty
        // entry means the conversion succeeded.
        std::vector<std::string> fault(basis.size());
        // No exception may leave the parallel loop: a lack of memory is raised after it.
        bool outOfMemory = false;
        const long count = long(basis.size());
        std::size_t text = 0;
        for (const std::string& polynomial : basis) text += polynomial.size();
        const bool large = text >= (std::size_t(4) << 20);
#pragma omp parallel for num_threads(options.threads) schedule(dynamic, 1) reduction(+ : nonZero) if (large)
        // The loop runs for the native format too: it supplies the basis size for --stats, and a
        // polynomial that cannot be converted fails the run in either format.
        for (long i = 0; i < count; ++i) {
            try {
                plain[std::size_t(i)] = F4::plainPolynomial(basis[std::size_t(i)]);
                // A zero polynomial is written out but not counted. Each thread counts on its own
                // copy, and the reduction adds the copies up.
                if (plain[std::size_t(i)] != "0") ++nonZero;
            } catch (const std::invalid_argument& e) {
                fault[std::size_t(i)] = e.what();
            } catch (const std::bad_alloc&) {
#pragma omp atomic write
                outOfMemory = true;
            }
        }
        if (outOfMemory) throw std::bad_alloc();
        // Scanning from the front picks the fault with the lowest index, whichever thread met its
        // fault first.
        for (const std::string& f : fault)
            if (!f.empty()) throw std::invalid_argument(f);
        if (options.native) {
            for (const std::string& polynomial : basis) out << polynomial << '\n';
        } else {
            F4::writeSystemFile(out, system._variables, system.fieldLine(), plain);
        }
    } catch (const std::invalid_argument& e) {
        std::cerr << "velmora: " << e.what() << '\n';
        return EXIT_RUN_FAILED;
    } catch (const std::bad_alloc&) {
        std::cerr << "velmora: out of memory\n";
        return EXIT_RUN_FAILED;
    }

    if (options.output.empty()) {
        // The flush comes before the test because a full disk or closed pipe may show only when
        // the buffered text is really written.
        std::cout << out.str() << std::flush;
        if (!std::cout) {
            std::cerr << "velmora: cannot write the basis to standard output\n";
            return EXIT_RUN_FAILED;
        }
    } else {
        std::string error;
        if (!writeFileAtomically(options.output, out.str(), error)) {
            std::cerr << "velmora: cannot write '" << options.output << "': " << error << '\n';
            return EXIT_RUN_FAILED;
        }
    }

    // Printed after the basis has been written, so a run that fails on its output reports no
    // statistics.
    if (options.stats) {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::fprintf(stderr,
                     "velmora: wall time %.3f s\n"
                     "velmora: processor time %.3f s\n"
                     "velmora: peak memory %.1f MB\n"
                     "velmora: F4 steps %d\n"
                     "velmora: largest matrix %lld x %lld\n"
                     "velmora: basis size %zu\n",
                     wallSeconds, processorUsed, double(usage.ru_maxrss) / 1024.0, monitor.steps(),
                     static_cast<long long>(monitor.largestHeight()), static_cast<long long>(monitor.largestWidth()),
                     nonZero);
    }
    return 0;
}
