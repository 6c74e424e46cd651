// A block's life: moved, and given back the way it was had. How a block is
// had is bulk_memory_allocate.cpp's alone, so that the benchmark can link a
// plain way in its place.
#include "base/posix/bulk_memory.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

namespace hueframe::base {

BulkMemory::BulkMemory(BulkMemory&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_mappedBytes(std::exchange(other.m_mappedBytes, 0)) {}

BulkMemory& BulkMemory::operator=(BulkMemory&& other) noexcept {
    if (this != &other) {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_mappedBytes = std::exchange(other.m_mappedBytes, 0);
    }
    return *this;
}

BulkMemory::~BulkMemory() { release(); }

void BulkMemory::release() noexcept {
    if (m_mappedBytes != 0)
        ::munmap(m_data, m_mappedBytes);
    else
        std::free(m_data);
    m_data = nullptr;
    m_mappedBytes = 0;
}

}  // namespace hueframe::base
