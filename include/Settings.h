#ifndef VELMORA_SETTINGS_H
#define VELMORA_SETTINGS_H

namespace F4 {
extern int NB_THREAD;
extern int VERBOSE;
}  // namespace F4

#endif
