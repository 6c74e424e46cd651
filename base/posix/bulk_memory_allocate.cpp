// How a block is had: from the C library, or for a large one mapped on its
// own with huge pages asked for (bulk_memory.h says why). Alone in its file:
// the benchmark links the plain way (bench/plain/) in its place.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/posix/bulk_memory.h"

namespace hueframe::base {

namespace {

constexpr std::uintptr_t kPageBytes = 4096;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;
// Below this a block is not worth a call that maps its pages.
constexpr std::size_t kPrefaultMinBytes = std::size_t{64} << 10;
// Without huge pages a mapped block is faulted in at once up to this size:
// beyond it, a huge picture that a hostile file claims would cost all its
// memory before its decode fails.
constexpr std::size_t kPrefaultMaxBytes = std::size_t{32} << 20;

std::size_t roundUp(std::size_t value, std::size_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}

// Maps the whole pages of a block in one call; only a hint: a kernel without
// it leaves the pages to fault in as they are written.
void populate(std::uint8_t* first, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    const auto begin =
        (reinterpret_cast<std::uintptr_t>(first) + kPageBytes - 1) & ~(kPageBytes - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(first) + bytes) & ~(kPageBytes - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)first;
    (void)bytes;
#endif
}

// Whether the kernel gives transparent huge pages to a mapping that asks for
// them. Where it never does (some servers turn them off), a mapped block
// would fault in one 4 KB page at a time, and is better mapped at once.
bool hugePagesOnRequest() noexcept {
    static const bool available = [] {
        std::FILE* file = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
        if (!file) return false;
        char text[128] = {};
        const bool read = std::fgets(text, sizeof text, file) != nullptr;
        std::fclose(file);
        return read && std::strstr(text, "[never]") == nullptr;
    }();
    return available;
}

// A private anonymous mapping of `bytes` (a multiple of 2 MB) starting on a
// 2 MB boundary: one 2 MB larger is mapped, then its unaligned ends are given
// back. Null when the address space or memory runs out.
std::uint8_t* mapAligned(std::size_t bytes) noexcept {
    const std::size_t reserved = bytes + kHugePageBytes;
    if (reserved < bytes) return nullptr;
    void* raw =
        ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + bytes;
    if (start + reserved > tail) ::munmap(reinterpret_cast<void*>(tail), start + reserved - tail);
    return reinterpret_cast<std::uint8_t*>(aligned);
}

}  // namespace

BulkMemory BulkMemory::allocate(std::size_t bytes, bool prefault) noexcept {
    BulkMemory memory;
    if (bytes == 0) return memory;
    if (bytes < kMappedMinBytes) {
        // calloc hands back zeroed pages without touching them first.
        memory.m_data = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
        if (memory.m_data && prefault && bytes >= kPrefaultMinBytes) populate(memory.m_data, bytes);
        return memory;
    }
    const std::size_t mappedBytes = roundUp(bytes, kHugePageBytes);
    if (mappedBytes < bytes) return memory;
    memory.m_data = mapAligned(mappedBytes);
    if (!memory.m_data) return memory;
    memory.m_mappedBytes = mappedBytes;
    // Only a hint: without it the block simply faults in 4 KB pages.
    ::madvise(memory.m_data, mappedBytes, MADV_HUGEPAGE);
    if (prefault && !hugePagesOnRequest() && bytes <= kPrefaultMaxBytes)
        populate(memory.m_data, bytes);
    return memory;
}

}  // namespace hueframe::base
