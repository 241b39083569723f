/*
 * Reads and prints elements of the two-element field, keeping just the parity of a decimal number
 * and printing it as 0 or 1.
 */
#include <velmora/ElementGF2.h>
#include <velmora/ParseError.h>

#include <stdexcept>

namespace F4 {

void ElementGF2::setDecimal(const std::string& digits) {
    if (digits.empty()) throw std::invalid_argument("GF(2) element: empty decimal number");
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9')
            throw std::invalid_argument("GF(2) element: " + quoteForMessage(std::string(1, digits[i])) +
                                        " at offset " + std::to_string(i) +
                                        " is not a decimal digit in \"" + visibleText(digits) + "\"");
    }
    // Ten is even, so the last digit alone settles parity (137 gives 1), whatever the length.
    // Rejected text has thrown before this point, leaving the element unchanged.
    _element = ((digits.back() - '0') & 1) != 0;
}

void ElementGF2::printElementGF2(std::ostream& os) const { os << (_element ? 1 : 0); }

std::ostream& operator<<(std::ostream& os, const ElementGF2& a) {
    a.printElementGF2(os);
    return os;
}

}  // namespace F4
