#ifndef VELMORA_SRC_BOOLEAN_ENTRY_H
#define VELMORA_SRC_BOOLEAN_ENTRY_H

// The choice of the Boolean engine by groebnerBasisGF2F4.

#include <string>
#include <vector>

#include <velmora/MonomialTable.h>

namespace F4 {

// When the Boolean path is enabled, there are at most 64 variables and the generators hold the
// field equation xi^2+xi of every variable, computes the reduced Groebner basis of the ideal
// they generate in the Boolean ring, writes the reduced basis of the same ideal in the
// polynomial ring to `basis` (the library's text form, leading monomials decreasing) and
// returns true.  Otherwise returns false and leaves `basis` alone.  Each generator is given by
// its monomials in `table` (the terms with coefficient 1, like terms already combined); the
// variables' names come from the monomial context.
bool booleanGroebnerBasis(int nbVariable, const MonomialTable& table,
                          const std::vector<std::vector<MonomialTable::Id>>& generators,
                          std::vector<std::string>& basis);

}  // namespace F4

#endif
