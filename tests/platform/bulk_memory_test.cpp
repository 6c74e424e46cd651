// Pixel and file memory: zeroed, writable to its last byte, mapped on 2 MB
// boundaries when large, refused cleanly when it cannot be had, and handed
// over by moves without being freed twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>

#include "platform/posix/bulk_memory.h"

namespace {

using platform::posix::BulkMemory;

constexpr std::uintptr_t kTwoMegabytes = std::uintptr_t{2} << 20;

struct BlockCase {
    const char* name;
    std::size_t bytes;
    bool prefault;
    bool mapped;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BulkMemoryBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BulkMemoryBlock, IsZeroedWritableAndLaidOutByItsSize) {
    const BlockCase& c = GetParam();
    BulkMemory memory = BulkMemory::allocate(c.bytes, c.prefault);
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory.mapped(), c.mapped);
    if (c.mapped) {
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.get()) % kTwoMegabytes, 0u);
    }
    std::uint8_t* p = memory.get();
    EXPECT_TRUE(std::all_of(p, p + c.bytes, [](std::uint8_t b) { return b == 0; }));
    std::memset(p, 0xA5, c.bytes);
    EXPECT_EQ(p[0], 0xA5);
    EXPECT_EQ(p[c.bytes - 1], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BulkMemoryBlock,
    ::testing::Values(
        BlockCase{"OneByte", 1, true, false},
        BlockCase{"JustBelowTheMappedSize", BulkMemory::kMappedMinBytes - 1, true, false},
        BlockCase{"TheMappedSize", BulkMemory::kMappedMinBytes, true, true},
        BlockCase{"NotAMultipleOfTwoMegabytes", (std::size_t{5} << 20) + 3, true, true},
        BlockCase{"Large", (std::size_t{40} << 20) + 4096, true, true},
        BlockCase{"MappedWithoutPrefault", std::size_t{3} << 20, false, true}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BulkMemory, NothingOrTooMuchGivesAnEmptyBlock) {
    EXPECT_FALSE(BulkMemory::allocate(0, true));
    // More than any address space holds: refused, not wrapped round to a small size.
    EXPECT_FALSE(BulkMemory::allocate(~std::size_t{0} - 4096, true));
    EXPECT_FALSE(BulkMemory::allocate(std::size_t{1} << 62, false));
    EXPECT_FALSE(BulkMemory().mapped());
}

TEST(BulkMemory, MovesHandTheBlockOverOnce) {
    BulkMemory first = BulkMemory::allocate(std::size_t{3} << 20, true);
    ASSERT_TRUE(first);
    std::uint8_t* const address = first.get();
    address[12345] = 7;

    BulkMemory second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_EQ(second.get(), address);
    EXPECT_EQ(second.get()[12345], 7);

    BulkMemory third = BulkMemory::allocate(16, false);
    ASSERT_TRUE(third);
    third = std::move(second);  // frees third's own block, takes the mapped one
    EXPECT_EQ(third.get(), address);
    EXPECT_TRUE(third.mapped());
    third = BulkMemory();
    EXPECT_FALSE(third);
}

// A mapped block given back serves the next ones: the same resident memory,
// zeroed again, split when it is larger than a block asks.
TEST(BulkMemory, GivenBackMappingsServeLaterBlocksZeroed) {
    BulkMemory::releaseKept();
    constexpr std::size_t kMegabyte = std::size_t{1} << 20;
    constexpr std::size_t kFirstBytes = 6 * kMegabyte - 100;
    std::uint8_t* first = nullptr;
    {
        BulkMemory block = BulkMemory::allocate(kFirstBytes, true);
        ASSERT_TRUE(block.mapped());
        first = block.get();
        std::memset(first, 0xA5, kFirstBytes);
    }
    EXPECT_EQ(BulkMemory::keptBytes(), 6 * kMegabyte);

    BulkMemory small = BulkMemory::allocate(kMegabyte, true);        // a 2 MB mapping
    BulkMemory larger = BulkMemory::allocate(3 * kMegabyte, false);  // 4 MB
    EXPECT_EQ(small.get(), first);
    EXPECT_EQ(larger.get(), first + 2 * kMegabyte);
    EXPECT_EQ(BulkMemory::keptBytes(), 0u);
    for (const auto& [block, bytes] : {std::pair{&small, kMegabyte}, {&larger, 3 * kMegabyte}}) {
        ASSERT_TRUE(block->mapped());
        std::uint8_t* p = block->get();
        EXPECT_TRUE(std::all_of(p, p + bytes, [](std::uint8_t b) { return b == 0; }));
        p[bytes - 1] = 1;
    }

    // Nothing kept fits: a mapping of its own.
    BulkMemory another = BulkMemory::allocate(kMegabyte, true);
    ASSERT_TRUE(another.mapped());
    EXPECT_NE(another.get(), first);
    EXPECT_NE(another.get(), first + 2 * kMegabyte);
}

// A kept mapping of several huge pages comes back zeroed: every byte of the
// block, whatever its size.
TEST(BulkMemory, KeptMappingsOfSeveralHugePagesComeBackZeroedWhole) {
    constexpr std::size_t kMegabyte = std::size_t{1} << 20;
    for (const std::size_t bytes : {4 * kMegabyte, 7 * kMegabyte - 37, 14 * kMegabyte + 5}) {
        BulkMemory::releaseKept();
        std::uint8_t* address = nullptr;
        {
            BulkMemory block = BulkMemory::allocate(bytes, false);
            ASSERT_TRUE(block.mapped());
            address = block.get();
            std::memset(address, 0xA5, bytes);
        }
        const BulkMemory again = BulkMemory::allocate(bytes, false);
        ASSERT_EQ(again.get(), address) << bytes;
        const std::uint8_t* p = again.get();
        EXPECT_EQ(std::count(p, p + bytes, std::uint8_t{0}), static_cast<std::ptrdiff_t>(bytes))
            << bytes;
    }
    BulkMemory::releaseKept();
}

// What is given back beyond the kept amount goes back to the system at once.
TEST(BulkMemory, OnlySoMuchIsKept) {
    BulkMemory::releaseKept();
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    {
        BulkMemory block = BulkMemory::allocate(kBytes, true);
        ASSERT_TRUE(block.mapped());
        std::memset(block.get(), 1, kBytes);
    }
    EXPECT_EQ(BulkMemory::keptBytes(), BulkMemory::kKeptBytes);
    // Small blocks come from the C library, which keeps its own.
    { BulkMemory small = BulkMemory::allocate(4096, true); }
    EXPECT_EQ(BulkMemory::keptBytes(), BulkMemory::kKeptBytes);
    BulkMemory::releaseKept();
    EXPECT_EQ(BulkMemory::keptBytes(), 0u);
}

}  // namespace
