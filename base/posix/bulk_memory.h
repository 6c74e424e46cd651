// Zero-filled memory for bitmap pixels and picture files.
//
// A fresh page costs the kernel a fault, a zeroing and its accounting, and a
// picture's bitmaps span thousands of 4 KB pages. Blocks of half a megabyte
// and more are therefore mapped on their own, aligned to and rounded up to
// 2 MB, with transparent huge pages asked for over the whole mapping: one
// fault then maps 2 MB in place of 512 small ones. The rounding costs at most
// 2 MB of memory a block. Such a block faults in as it is first written, so
// that the zeroing of each 2 MB happens just before its bytes are written
// (still in cache), and a huge picture that a hostile file claims, and whose
// decode then fails, costs no more than what was decoded of it. Smaller
// blocks come from the C library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hueframe::base {

class BulkMemory {
public:
    BulkMemory() noexcept = default;
    BulkMemory(BulkMemory&& other) noexcept;
    BulkMemory& operator=(BulkMemory&& other) noexcept;
    BulkMemory(const BulkMemory&) = delete;
    BulkMemory& operator=(const BulkMemory&) = delete;
    ~BulkMemory();

    // `bytes` of zeroed memory, or an empty object when it cannot be had.
    // With `prefault`, a block of 4 KB pages is mapped at once, one call
    // instead of a fault a page: a small block, or a mapped one up to 32 MB on
    // a kernel that gives no huge pages; with huge pages a mapped block faults
    // in as it is written (see above).
    static BulkMemory allocate(std::size_t bytes, bool prefault) noexcept;

    std::uint8_t* get() const noexcept { return m_data; }
    explicit operator bool() const noexcept { return m_data != nullptr; }

private:
    // A huge page is zeroed whole at its first fault: below this, that costs
    // more than the faults of the small pages it saves.
    static constexpr std::size_t kMappedMinBytes = std::size_t{512} << 10;

    void release() noexcept;

    std::uint8_t* m_data = nullptr;
    std::size_t m_mappedBytes = 0;  // 0: m_data came from calloc
};

}  // namespace hueframe::base
