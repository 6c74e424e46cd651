// The byte source the decoders read a file through: its reads, peeks and
// skips in any mix give the data's bytes in order, across buffer refills, and
// a read error is told apart from the end of the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <hueframe/runtime/posix/decode/decode.h>
#include "tests/support/decoding.h"

namespace runtime = hueframe::runtime;

namespace {

using namespace runtime::posix;

std::vector<std::uint8_t> numbered(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(fixtures::mix(static_cast<std::uint32_t>(i)));
    return bytes;
}

// Hands out the data a few bytes at a time, as a pipe or a slow file would,
// and fails for good at `failAt` (never when it is past the end).
class TrickleSource final : public ByteSource {
public:
    TrickleSource(std::span<const std::uint8_t> bytes, std::size_t failAt, std::size_t step)
        : ByteSource(bytes.size()), m_bytes(bytes), m_failAt(failAt), m_step(step) {}

    int fetches = 0;

protected:
    std::size_t fetch(std::uint8_t* to, std::size_t count) override {
        ++fetches;
        if (m_done >= m_failAt) {
            fail("Input/output error");
            return 0;
        }
        const std::size_t n = std::min({count, m_step, m_bytes.size() - m_done, m_failAt - m_done});
        std::copy_n(m_bytes.data() + m_done, n, to);
        m_done += n;
        return n;
    }

private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_failAt;
    std::size_t m_step;
    std::size_t m_done = 0;
};

// Walks through the data with peeks, reads, nexts and skips by turns, in
// sizes that cross the buffer's end, checking each against the data; the
// bytes it got through, which must be all of them.
std::size_t walk(ByteSource& source, const std::vector<std::uint8_t>& data) {
    const std::size_t sizes[] = {1, 7, ByteSource::kBufferBytes - 3, 4096, 3, 100000, 2};
    std::size_t at = 0;
    for (std::size_t turn = 0;; ++turn) {
        const std::size_t size = sizes[turn % std::size(sizes)];
        const std::size_t left = data.size() - at;
        const std::span<const std::uint8_t> peeked = source.peek(size);
        EXPECT_EQ(peeked.size(), std::min({size, left, ByteSource::kMostPeeked}));
        EXPECT_TRUE(std::equal(peeked.begin(), peeked.end(), data.begin() + at));
        EXPECT_EQ(source.position(), at) << "a peek consumes nothing";
        std::size_t got = 0;
        switch (turn % 3) {
            case 0: {
                std::vector<std::uint8_t> chunk(size);
                got = source.read(chunk.data(), size);
                EXPECT_EQ(got, std::min(size, left)) << "fewer only at the end";
                EXPECT_TRUE(std::equal(chunk.begin(), chunk.begin() + got, data.begin() + at));
                break;
            }
            case 1: {
                const std::span<const std::uint8_t> next = source.next(size);
                got = next.size();
                EXPECT_TRUE(got > 0 || left == 0) << "empty only at the end";
                EXPECT_LE(got, size);
                EXPECT_TRUE(std::equal(next.begin(), next.end(), data.begin() + at));
                break;
            }
            default:
                got = static_cast<std::size_t>(source.skip(size));
                EXPECT_EQ(got, std::min(size, left));
                break;
        }
        at += got;
        EXPECT_EQ(source.position(), at);
        if (left == 0) return at;
    }
}

TEST(ByteSource, EveryMixOfReadsPeeksAndSkipsGivesTheBytesInOrder) {
    const std::vector<std::uint8_t> data = numbered(3 * ByteSource::kBufferBytes + 12345);
    for (const std::size_t step : {std::size_t{1} << 30, std::size_t{1000}, std::size_t{1}}) {
        SCOPED_TRACE(step);
        TrickleSource trickle(data, data.size() + 1, step);
        MemorySource memory(data);
        for (ByteSource* source :
             {static_cast<ByteSource*>(&trickle), static_cast<ByteSource*>(&memory)}) {
            EXPECT_EQ(source->size(), data.size());
            EXPECT_EQ(walk(*source, data), data.size());
            EXPECT_FALSE(source->failed()) << "the end of the data is no error";
            std::uint8_t byte = 0;
            EXPECT_EQ(source->read(&byte, 1), 0u);
            EXPECT_TRUE(source->next().empty());
        }
    }
}

TEST(ByteSource, AReadErrorEndsTheDataAndIsKept) {
    const std::vector<std::uint8_t> data = numbered(ByteSource::kBufferBytes + 500);
    for (const std::size_t failAt :
         {std::size_t{0}, std::size_t{3}, ByteSource::kBufferBytes + 1}) {
        SCOPED_TRACE(failAt);
        TrickleSource source(data, failAt, 4096);
        std::vector<std::uint8_t> all(data.size());
        EXPECT_EQ(source.read(all.data(), all.size()), failAt);
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(failAt),
                               all.begin()));
        EXPECT_TRUE(source.failed());
        EXPECT_EQ(source.failure(), "Input/output error");
        // Nothing more is asked of a file that failed.
        const int fetches = source.fetches;
        EXPECT_EQ(source.skip(10), 0u);
        EXPECT_TRUE(source.peek(10).empty());
        EXPECT_EQ(source.fetches, fetches);
    }
}

TEST(ByteSource, APeekShowsNoMoreThanItsLimitAndAShortDataAll) {
    const std::vector<std::uint8_t> data = numbered(2 * ByteSource::kMostPeeked);
    MemorySource source(data);
    EXPECT_EQ(source.peek(data.size()).size(), ByteSource::kMostPeeked);
    const std::vector<std::uint8_t> three(data.begin(), data.begin() + 3);
    MemorySource shortSource(three);
    const std::span<const std::uint8_t> peeked = shortSource.peek(8);
    EXPECT_EQ(std::vector<std::uint8_t>(peeked.begin(), peeked.end()), three);
    EXPECT_EQ(shortSource.skip(100), 3u);
    EXPECT_FALSE(shortSource.failed());
}

}  // namespace
