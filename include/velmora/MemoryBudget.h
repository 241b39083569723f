#ifndef VELMORA_MEMORY_BUDGET_H
#define VELMORA_MEMORY_BUDGET_H

#include <cstddef>

namespace F4 {

// Cap on the memory of the process while the library computes, in bytes; 0 means no cap.
//
// The cap is checked where a computation allocates its large arrays (a step's matrix,
// the monomial table and the product table as they grow, the blocks of the node pools),
// against the process's resident size plus the size asked for.  Callers check outside
// parallel regions: the exception has to reach the entry function's caller.  Without an explicit cap each entry function
// starts with the default one: the process's resident size plus the memory the machine
// has available at that moment (MemAvailable in /proc/meminfo), so a run that would
// outgrow the machine ends in std::bad_alloc instead of being killed by the kernel.
void setMemoryLimit(std::size_t bytes);
// The cap in force: the explicit one, or else the default fixed by the latest entry call
// (0 before the first).
std::size_t memoryLimit();
// Throws std::bad_alloc when allocating `bytes` more would take the process past the cap.
void checkAllocation(std::size_t bytes);

// Drops the cap set by setMemoryLimit: the entry functions go back to the default cap.
void useDefaultMemoryLimit();
// Whether the cap in force was set by setMemoryLimit (rather than being the default).
bool hasExplicitMemoryLimit();
// Called by every entry function before it computes: without an explicit cap, fixes the
// default cap from the memory available now.
void startMemoryBudget();

// The process's resident size (/proc/self/statm) and the memory the machine has
// available (/proc/meminfo MemAvailable), in bytes; 0 when the system does not say.
std::size_t residentMemory();
std::size_t availableMemory();

}  // namespace F4

#endif
