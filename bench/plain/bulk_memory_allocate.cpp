// The plain way of having pixel memory: every block from the C library, no
// mapping of its own and no huge pages. Linked into a benchmark build of the
// converter in place of base/posix/bulk_memory_allocate.cpp, so that what
// the huge pages gain can be measured.
#include <cstdlib>

#include "base/posix/bulk_memory.h"

namespace hueframe::base {

BulkMemory BulkMemory::allocate(std::size_t bytes, bool /*prefault*/) noexcept {
    BulkMemory memory;
    if (bytes != 0) memory.m_data = static_cast<std::uint8_t*>(std::calloc(bytes, 1));
    return memory;
}

}  // namespace hueframe::base
