// Uses an installed velmora: an entry function, and the system-file functions.
#include <velmora/libvelmora.h>
#include <velmora/SystemFile.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

int main() {
    // The second generator gives x1 = -1 modulo 7, so x0+x1 reduces to x0-1. The library's strings
    // write that coefficient as -1, not 6.
    std::vector<std::string> basis = groebnerBasisF4(7, 2, {"x0", "x1"}, {"x0+x1", "x1+1"}, 1, 0);
    // Sorted so that the comparison does not depend on the order of the elements returned.
    std::sort(basis.begin(), basis.end());
    const std::vector<std::string> expected = {"(1*x0^1) + (-1*1)", "(1*x1^1) + (1*1)"};
    if (basis != expected) {
        std::cerr << "consumer: unexpected basis:";
        for (const std::string& p : basis) std::cerr << " [" << p << "]";
        std::cerr << '\n';
        return 1;
    }
    // The last generator gives a = b+1; with b^2 = b, a*b+a then becomes b+1, leaving a and b+1.
    F4::SystemFile system = F4::readSystemFile(std::string("a,b\n2\na*b+a,\na^2+a,\nb^2+b,\na+b+1\n"));
    std::vector<std::string> plain;
    for (const std::string& p : F4::computeBasis(system, 2, 0)) plain.push_back(F4::plainPolynomial(p));
    std::sort(plain.begin(), plain.end());
    if (plain != std::vector<std::string>{"a", "b+1"}) {
        std::cerr << "consumer: unexpected GF(2) basis\n";
        return 1;
    }
    std::cout << "consumer: ok\n";
    return 0;
}
