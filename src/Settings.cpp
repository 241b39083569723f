#include <velmora/Settings.h>

namespace F4 {

int NB_THREAD = 1;
int VERBOSE = 0;

}  // namespace F4
