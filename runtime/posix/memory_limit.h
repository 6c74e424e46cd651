// How much memory this process can still take: what a picture, with the
// surfaces a run makes of it, must fit in before it is decoded.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace hueframe::runtime::posix {

inline constexpr std::uint64_t kNoMemoryLimit = std::numeric_limits<std::uint64_t>::max();

// The process's own resource limits (getrlimit's soft values).
struct ResourceLimits {
    std::uint64_t addressSpace = kNoMemoryLimit;  // RLIMIT_AS
    std::uint64_t data = kNoMemoryLimit;          // RLIMIT_DATA
};

// The smallest of: the system's available memory (MemAvailable of
// /proc/meminfo); the room under each memory cgroup limit the process is in,
// from its own group up (v2 memory.max, v1 memory.limit_in_bytes, less what
// the group uses, its inactive file pages, which the kernel drops first, not
// counted); and the room under its address-space and data limits (less VmSize
// and VmData of /proc/self/status). The files are read below `root` ("" for
// the system's own). kNoMemoryLimit when none of them says anything.
std::uint64_t availableMemory(const std::string& root, const ResourceLimits& limits);

// The same for this process now, unless a test has set a figure.
std::uint64_t availableMemory();

// For tests and fuzz targets, which must not depend on the machine they run
// on: availableMemory() gives `bytes` from now on; 0 gives the system's
// figure back. A figure set so is had at no cost, so it is used for pictures
// of every size (availableMemoryIsForTesting).
void setAvailableMemoryForTesting(std::uint64_t bytes);
bool availableMemoryIsForTesting();

}  // namespace hueframe::runtime::posix
