// Loading a picture file through the Windows runtime: every load reads the
// file the name holds then, and keeps nothing open once it is done; the
// platform's loaders decode whole pictures, so a load of a part gives the
// whole picture.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <string>

#include <hueframe/runtime/runtime.h>
#include "tests/support/files.h"
#include "tests/wine/pictures.h"

namespace runtime = hueframe::runtime;

namespace {

namespace fs = std::filesystem;

// 40 x 30 and 20 x 10: a picture's width tells which file it came from.
fixtures::Bytes firstPicture() { return winefix::encodeBmp(winefix::gradient(40, 30)); }
fixtures::Bytes otherPicture() { return winefix::encodeBmp(winefix::gradient(20, 10)); }

bool replace(const fs::path& from, const fs::path& to) {
    return MoveFileExA(from.string().c_str(), to.string().c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

TEST(LoadPicture, EachLoadReadsTheFileTheNameHoldsThen) {
    const fixtures::TempDir dir;
    const fs::path input = dir.path() / "Temp.jpg";
    const fs::path other = dir.path() / "other.jpg";
    fixtures::writeFile(input, firstPicture());
    fixtures::writeFile(other, otherPicture());
    const runtime::StdPicture first = runtime::loadPicture(input.string());
    ASSERT_EQ(first.Width(), 40);

    // The load is done with the file: it can be replaced.
    ASSERT_TRUE(replace(other, input)) << GetLastError();
    const runtime::StdPicture second = runtime::loadPicture(input.string());
    EXPECT_NE(second.Handle(), first.Handle());
    EXPECT_EQ(second.Width(), 20);
    EXPECT_EQ(first.Width(), 40);
}

TEST(LoadPicture, APartGivesTheWholePicture) {
    const fixtures::TempDir dir;
    const fs::path input = dir.path() / "Temp.jpg";
    fixtures::writeFile(input, firstPicture());
    const runtime::StdPicture part = runtime::loadPicture(input.string(), {10, 5});
    EXPECT_EQ(part.Width(), 40);
    EXPECT_EQ(part.Height(), 30);
}

TEST(LoadPicture, AnotherPathIsDecoded) {
    const fixtures::TempDir dir;
    fixtures::writeFile(dir.path() / "a.jpg", firstPicture());
    fixtures::writeFile(dir.path() / "b.jpg", otherPicture());
    const runtime::StdPicture a = runtime::loadPicture((dir.path() / "a.jpg").string());
    const runtime::StdPicture b = runtime::loadPicture((dir.path() / "b.jpg").string());
    EXPECT_NE(b.Handle(), a.Handle());
    EXPECT_EQ(b.Width(), 20);
}

}  // namespace
