// Pixel and file memory: zeroed, writable to its last byte whatever its size,
// zeroed again when memory given back is handed out anew, refused cleanly when
// it cannot be had, and handed over by moves without being freed twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <utility>

#include "base/posix/bulk_memory.h"

namespace base = hueframe::base;

namespace {

using base::BulkMemory;

struct BlockCase {
    const char* name;
    std::size_t bytes;
    bool prefault;
};

void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BulkMemoryBlock : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BulkMemoryBlock, IsZeroedAndWritableToItsLastByte) {
    const BlockCase& c = GetParam();
    BulkMemory memory = BulkMemory::allocate(c.bytes, c.prefault);
    ASSERT_TRUE(memory);
    std::uint8_t* p = memory.get();
    EXPECT_TRUE(std::all_of(p, p + c.bytes, [](std::uint8_t b) { return b == 0; }));
    std::memset(p, 0xA5, c.bytes);
    EXPECT_EQ(p[0], 0xA5);
    EXPECT_EQ(p[c.bytes - 1], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, BulkMemoryBlock,
    ::testing::Values(BlockCase{"OneByte", 1, true}, BlockCase{"Small", 4097, false},
                      BlockCase{"JustBelowHalfAMegabyte", (std::size_t{512} << 10) - 1, true},
                      BlockCase{"HalfAMegabyte", std::size_t{512} << 10, true},
                      BlockCase{"NotAMultipleOfTwoMegabytes", (std::size_t{5} << 20) + 3, true},
                      BlockCase{"Large", (std::size_t{40} << 20) + 4096, true},
                      BlockCase{"LargeWithoutPrefault", std::size_t{3} << 20, false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(BulkMemory, NothingOrTooMuchGivesAnEmptyBlock) {
    EXPECT_FALSE(BulkMemory::allocate(0, true));
    // More than any address space holds: refused, not wrapped round to a small size.
    EXPECT_FALSE(BulkMemory::allocate(~std::size_t{0} - 4096, true));
    EXPECT_FALSE(BulkMemory::allocate(std::size_t{1} << 62, false));
    EXPECT_FALSE(BulkMemory());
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
    third = std::move(second);  // frees third's own block, takes the large one
    EXPECT_EQ(third.get(), address);
    EXPECT_EQ(third.get()[12345], 7);
    third = BulkMemory();
    EXPECT_FALSE(third);
}

// Memory given back and handed out again, of every size, comes back zeroed.
TEST(BulkMemory, BlocksAfterOthersWereGivenBackAreZeroedToo) {
    for (const std::size_t bytes :
         {std::size_t{4096}, std::size_t{700} << 10, (std::size_t{7} << 20) - 37}) {
        for (int round = 0; round < 3; ++round) {
            BulkMemory block = BulkMemory::allocate(bytes, round % 2 == 0);
            ASSERT_TRUE(block) << bytes;
            const std::uint8_t* p = block.get();
            ASSERT_EQ(std::count(p, p + bytes, std::uint8_t{0}), static_cast<std::ptrdiff_t>(bytes))
                << bytes << ", round " << round;
            std::memset(block.get(), 0xA5, bytes);
        }
    }
}

}  // namespace
