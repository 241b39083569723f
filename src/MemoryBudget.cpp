#include <velmora/MemoryBudget.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace F4 {
namespace {

// Read from the calling thread and from parallel regions alike.
std::atomic<std::size_t> explicitLimit{0};
std::atomic<bool> explicitSet{false};
std::atomic<std::size_t> defaultLimit{0};

// Reads a small /proc file into buf (NUL-terminated); false when it cannot be read.
// Plain system calls: this runs before every large allocation and must not allocate.
bool readSmallFile(const char* path, char* buf, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::size_t used = 0;
    while (used + 1 < size) {
        const ssize_t n = ::read(fd, buf + used, size - 1 - used);
        if (n <= 0) break;
        used += std::size_t(n);
    }
    ::close(fd);
    buf[used] = '\0';
    return used > 0;
}

std::size_t limitInForce() {
    return explicitSet.load(std::memory_order_relaxed) ? explicitLimit.load(std::memory_order_relaxed)
                                                        : defaultLimit.load(std::memory_order_relaxed);
}

bool exceeds(std::size_t resident, std::size_t bytes, std::size_t limit) {
    return bytes > limit || resident > limit - bytes;
}

}  // namespace

void setMemoryLimit(std::size_t bytes) {
    explicitLimit.store(bytes, std::memory_order_relaxed);
    explicitSet.store(true, std::memory_order_relaxed);
}

void useDefaultMemoryLimit() {
    explicitSet.store(false, std::memory_order_relaxed);
    explicitLimit.store(0, std::memory_order_relaxed);
}

bool hasExplicitMemoryLimit() { return explicitSet.load(std::memory_order_relaxed); }

std::size_t memoryLimit() { return limitInForce(); }

void startMemoryBudget() {
    if (explicitSet.load(std::memory_order_relaxed)) return;
    const std::size_t available = availableMemory();
    // A system that does not report its free memory gets no default cap.
    defaultLimit.store(available == 0 ? 0 : residentMemory() + available, std::memory_order_relaxed);
}

std::size_t residentMemory() {
    char buf[256];
    if (!readSmallFile("/proc/self/statm", buf, sizeof buf)) return 0;
    // Fields: total program size, resident set size, ... in pages.
    char* end = nullptr;
    std::strtoull(buf, &end, 10);
    const unsigned long long pages = std::strtoull(end, nullptr, 10);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    return std::size_t(pages) * std::size_t(pageSize > 0 ? pageSize : 4096);
}

std::size_t availableMemory() {
    char buf[8192];
    if (!readSmallFile("/proc/meminfo", buf, sizeof buf)) return 0;
    const char* line = std::strstr(buf, "MemAvailable:");
    if (!line) return 0;
    const unsigned long long kib = std::strtoull(line + std::strlen("MemAvailable:"), nullptr, 10);
    return std::size_t(kib) * 1024;
}

void checkAllocation(std::size_t bytes) {
    const std::size_t limit = limitInForce();
    if (limit == 0) return;
    if (!exceeds(residentMemory(), bytes, limit)) return;
#if defined(__GLIBC__)
    // Memory freed by earlier steps may still be counted as resident by the allocator's
    // free lists; give it back to the system and look again before refusing.
    ::malloc_trim(0);
    if (!exceeds(residentMemory(), bytes, limit)) return;
#endif
    throw std::bad_alloc();
}

}  // namespace F4
