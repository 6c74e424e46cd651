// The figure of free memory the picture loader sees, set for one scope: the
// tests of its limits hold the loader to a figure of their own instead of
// the machine's.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <hueframe/runtime/win32/memory.h>
#else
#include <hueframe/runtime/posix/memory_limit.h>
#endif

namespace fixtures {

class AvailableMemory {
public:
    explicit AvailableMemory(std::uint64_t bytes) { set(bytes); }
    ~AvailableMemory() { set(0); }  // 0: the machine's own figure again
    AvailableMemory(const AvailableMemory&) = delete;
    AvailableMemory& operator=(const AvailableMemory&) = delete;

private:
    static void set(std::uint64_t bytes) {
#ifdef _WIN32
        hueframe::runtime::win32::setAvailableMemoryForTesting(bytes);
#else
        hueframe::runtime::posix::setAvailableMemoryForTesting(bytes);
#endif
    }
};

}  // namespace fixtures
