// The leak fixture of the tests over the Linux platform layer: every test
// must hand back every platform object it made, as the handle table counts
// them.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include <hueframe/winapi/posix/dib_engine.h>

namespace fixtures {

class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { m_liveAtStart = hueframe::winapi::posix::liveObjectCount(); }
    void TearDown() override {
        EXPECT_EQ(hueframe::winapi::posix::liveObjectCount(), m_liveAtStart)
            << "platform objects leaked";
    }

private:
    std::size_t m_liveAtStart = 0;
};

}  // namespace fixtures
