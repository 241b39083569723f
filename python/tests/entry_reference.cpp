// Calls one entry function of the library directly, for the tests of the Python module to
// compare against.
//
//     velmora_entry_reference prime P THREADS     groebnerBasisF4(P, ...)
//     velmora_entry_reference gf2 THREADS         groebnerBasisGF2F4(...)
//     velmora_entry_reference ext P T THREADS     groebnerBasisGF2ExtensionF4(P, ..., T, ...)
//
// Standard input: the variable names on the first line, separated by blanks, then one
// generator per line.  Standard output: the library's strings, one per line, after a line
// "basis N" (N strings); what the library prints itself comes before that line.  An
// exception is written as "error TYPE: message" on standard output with exit status 2,
// TYPE being invalid_argument or out_of_range.

#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <velmora/libvelmora.h>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const bool prime = args.size() == 3 && args[0] == "prime";
    const bool gf2 = args.size() == 2 && args[0] == "gf2";
    const bool ext = args.size() == 4 && args[0] == "ext";
    if (!prime && !gf2 && !ext) {
        std::cerr << "usage: velmora_entry_reference prime P THREADS | gf2 THREADS | ext P T THREADS\n";
        return 1;
    }
    std::string line;
    std::getline(std::cin, line);
    std::istringstream names(line);
    std::vector<std::string> variables;
    for (std::string name; names >> name;) variables.push_back(name);
    std::vector<std::string> generators;
    while (std::getline(std::cin, line)) generators.push_back(line);
    const int nbVariable = int(variables.size());
    const int threads = std::stoi(args.back());

    std::vector<std::string> basis;
    try {
        if (prime) basis = groebnerBasisF4(std::stol(args[1]), nbVariable, variables, generators, threads, 0);
        if (gf2) basis = groebnerBasisGF2F4(nbVariable, variables, generators, threads, 0);
        if (ext) basis = groebnerBasisGF2ExtensionF4(args[1], nbVariable, variables, args[2], generators, threads, 0);
    } catch (const std::invalid_argument& e) {
        std::cout << "error invalid_argument: " << e.what() << '\n';
        return 2;
    } catch (const std::out_of_range& e) {
        std::cout << "error out_of_range: " << e.what() << '\n';
        return 2;
    }
    std::cout << "basis " << basis.size() << '\n';
    for (const std::string& p : basis) std::cout << p << '\n';
    return 0;
}
