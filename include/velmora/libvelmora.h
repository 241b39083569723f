#ifndef VELMORA_LIBVELMORA_H
#define VELMORA_LIBVELMORA_H

// Main header of libvelmora: the entry functions that compute reduced Groebner
// bases for the graded reverse lexicographic order (first variable largest).
//
// Every function takes the variable names, the generators as strings, a thread count
// and a verbosity level, and returns the reduced basis, one string per polynomial, in
// the text form "(c*x0^2*x1^1) + (c*1)".  Malformed input raises std::invalid_argument
// or std::out_of_range with a message that quotes the offending text; a refused field
// prints its message on standard output and returns an empty vector.  Calls from
// several threads are serialised: one computation runs at a time.

#include <string>
#include <vector>

// Z/pZ for a prime p <= 4294967291.
std::vector<std::string> groebnerBasisF4(long modulo, int nbVariable,
                                         std::vector<std::string> variableName,
                                         std::vector<std::string> polynomialList,
                                         int nbThread, int verbose);

// GF(2).
std::vector<std::string> groebnerBasisGF2F4(int nbVariable,
                                            std::vector<std::string> variableName,
                                            std::vector<std::string> polynomialList,
                                            int nbThread, int verbose);

// GF(2^n) = GF(2)[generatorName]/(modulo), n <= 63, modulo irreducible.
std::vector<std::string> groebnerBasisGF2ExtensionF4(std::string modulo, int nbVariable,
                                                     std::vector<std::string> variableName,
                                                     std::string generatorName,
                                                     std::vector<std::string> polynomialList,
                                                     int nbThread, int verbose);

// Q.  Coefficients are integers of any size or fractions a/b (b > 0; the sign belongs to the
// term, as in -3/4*x0).  The basis is monic, with coefficients in lowest terms, in the same
// text form: "(3/4*x0^2*x1^1) + (-1/65521*1)".  It is computed modulo many primes and
// checked modulo one more; with exactVerification it is also checked over Q (every
// generator and every S-polynomial reduces to zero), which can take much longer.
std::vector<std::string> groebnerBasisRationalF4(int nbVariable, std::vector<std::string> variableName,
                                                 std::vector<std::string> polynomialList, int nbThread,
                                                 int verbose);
std::vector<std::string> groebnerBasisRationalF4(int nbVariable, std::vector<std::string> variableName,
                                                 std::vector<std::string> polynomialList, int nbThread,
                                                 int verbose, bool exactVerification);

#endif
