// The kernel subset of the Linux layer: exclusive opens, replacing files,
// system error texts, global blocks.
#include <hueframe/winapi/kernel.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/files.h"

namespace {

using namespace hueframe::winapi;
namespace fs = std::filesystem;

// Exercises file, error-text and global-memory calls and checks return values together with their
// visible effects: the error code, the byte count, the size on disk or the block's contents. The
// file tests share one opener that requests share mode 0 and always-create, so a single call can
// show both exclusion and truncation. They work inside a temporary directory of their own.
HANDLE openForWriting(const fs::path& path) {
    return CreateFileA(path.c_str(), kGenericRead | kGenericWrite, 0, nullptr, kCreateAlways,
                       kFileAttributeNormal, nullptr);
}

TEST(Kernel, ShareModeZeroAdmitsNoSecondOpenerAndLeavesTheFileAlone) {
    fixtures::TempDir dir;
    const fs::path path = dir.path() / "f.bin";
    HANDLE first = openForWriting(path);
    ASSERT_NE(first, kInvalidHandleValue);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(first, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);

    // The first handle is still open here. The refusal has to come before any truncation, which is
    // why the size is checked afterwards; the error code is read before any other call can replace
    // it.
    EXPECT_EQ(openForWriting(path), kInvalidHandleValue);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EBUSY));
    EXPECT_EQ(fs::file_size(path), 3u) << "a refused open must not empty the file";

    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first)) << "a closed handle stays closed";
    EXPECT_FALSE(WriteFile(first, "x", 1, &written, nullptr));

    // Closing the first handle ended its exclusive claim, so the same path opens again.
    HANDLE again = openForWriting(path);
    ASSERT_NE(again, kInvalidHandleValue);
    EXPECT_EQ(fs::file_size(path), 0u) << "always-create empties an existing file";
    CloseHandle(again);
}

TEST(Kernel, CreateFailsWithTheSystemsCode) {
    fixtures::TempDir dir;
    EXPECT_EQ(openForWriting(dir.path() / "no" / "f"), kInvalidHandleValue);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOENT));
    EXPECT_EQ(openForWriting(dir.path()), kInvalidHandleValue);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(EISDIR));
}

TEST(Kernel, WriteFromNoBufferFailsWithoutTouchingMemory) {
    fixtures::TempDir dir;
    HANDLE h = openForWriting(dir.path() / "f");
    ASSERT_NE(h, kInvalidHandleValue);
    // Starts at 99 so that the zero below can only come from the call itself.
    DWORD written = 99;
    EXPECT_FALSE(WriteFile(h, nullptr, 10, &written, nullptr));
    EXPECT_EQ(written, 0u);
    // With a length of zero there is nothing to read, so a null buffer is accepted.
    EXPECT_TRUE(WriteFile(h, nullptr, 0, &written, nullptr));
    CloseHandle(h);
}

TEST(Kernel, FormatMessageGivesTheCLibrarysTextOrNothing) {
    char buffer[256];
    const DWORD flags = kFormatMessageFromSystem | kFormatMessageIgnoreInserts;
    const DWORD n = FormatMessageA(flags, nullptr, ENOENT, 0, buffer, sizeof buffer, nullptr);
    // The string is built from the returned count, so that count must leave out the terminator.
    EXPECT_EQ(std::string(buffer, n), std::strerror(ENOENT));
    EXPECT_EQ(FormatMessageA(flags, nullptr, 0x7ABCDE, 0, buffer, sizeof buffer, nullptr), 0u);
    EXPECT_EQ(FormatMessageA(flags, nullptr, ENOENT, 0, buffer, 4, nullptr), 0u)
        << "a text that does not fit is not cut";
}

TEST(Kernel, GlobalBlocksAreZeroFilledAndFreedOnce) {
    HGLOBAL block = GlobalAlloc(kGmemFixed | kGmemZeroInit, 14);
    ASSERT_NE(block, nullptr);
    auto* bytes = static_cast<std::uint8_t*>(GlobalLock(block));
    ASSERT_NE(bytes, nullptr);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(bytes[i], 0);
    RtlMoveMemory(bytes + 2, "xyz", 3);
    EXPECT_EQ(bytes[3], 'y');
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
    // GlobalFree reports success with null and failure by returning the handle.
    EXPECT_EQ(GlobalFree(block), block) << "a second free is refused";
    EXPECT_EQ(GlobalLock(block), nullptr);
}

}  // namespace
