// Parts of the step reduction shared by the three fields.

#include "SparseReduction.h"

namespace F4 {

SparseReductionTuning& sparseReductionTuning() {
    static SparseReductionTuning tuning;
    return tuning;
}

namespace sparse {

std::string describeRow(const char* kind, std::size_t index) {
    return std::string("reduceStep: ") + kind + " " + std::to_string(index);
}

}  // namespace sparse
}  // namespace F4
