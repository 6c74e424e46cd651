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

// The same for this process now.
std::uint64_t availableMemory();

}  // namespace hueframe::runtime::posix
