// Loading a picture file through the Windows runtime: the picture last loaded
// keeps its file open, so that a second load of its path reads the same file.
// Nobody can replace or rewrite that file meanwhile (it is open for reading
// only, shared with readers only); if a platform lets a rename over it through
// all the same, the second load still gives the first picture.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/files.h"
#include "tests/wine/pictures.h"

namespace {

namespace fs = std::filesystem;

// 40 x 30 and 20 x 10: a picture's width tells which file it came from.
fixtures::Bytes firstPicture() { return winefix::encodeBmp(winefix::gradient(40, 30)); }
fixtures::Bytes otherPicture() { return winefix::encodeBmp(winefix::gradient(20, 10)); }

bool replace(const fs::path& from, const fs::path& to) {
    return MoveFileExA(from.string().c_str(), to.string().c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

TEST(LoadPicture, ASecondLoadOfThePathGivesTheFirstPictureWhateverWasTried) {
    const fixtures::TempDir dir;
    const fs::path input = dir.path() / "Temp.jpg";
    const fs::path other = dir.path() / "other.jpg";
    fixtures::writeFile(input, firstPicture());
    fixtures::writeFile(other, otherPicture());
    platform::StdPicture first = platform::loadPicture(input.string());
    ASSERT_EQ(first.Width(), 40);

    const bool replaced = replace(other, input);
    const HANDLE writer = CreateFileA(input.string().c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "the picture's file could be opened for writing";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    platform::StdPicture second = platform::loadPicture(input.string());
    EXPECT_EQ(second.Handle(), first.Handle());
    EXPECT_EQ(second.Width(), 40);

    // With the pictures gone the file is closed: the name can be given to
    // the other picture, and a load reads that.
    first = {};
    second = {};
    if (!replaced) {
        ASSERT_TRUE(replace(other, input)) << GetLastError();
    }
    EXPECT_EQ(platform::loadPicture(input.string()).Width(), 20);
}

TEST(LoadPicture, AnotherPathIsDecoded) {
    const fixtures::TempDir dir;
    fixtures::writeFile(dir.path() / "a.jpg", firstPicture());
    fixtures::writeFile(dir.path() / "b.jpg", otherPicture());
    const platform::StdPicture a = platform::loadPicture((dir.path() / "a.jpg").string());
    const platform::StdPicture b = platform::loadPicture((dir.path() / "b.jpg").string());
    EXPECT_NE(b.Handle(), a.Handle());
    EXPECT_EQ(b.Width(), 20);
}

}  // namespace
