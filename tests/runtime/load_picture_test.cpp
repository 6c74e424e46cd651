// Loading a picture file through the runtime: while the picture last loaded
// lives, a load of its path reads the file that picture came from, whatever
// has happened to the name since, and gives the same picture; a file changed
// in place is refused; another path is decoded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>

#include "runtime/runtime.h"
#include "tests/support/files.h"
#include "tests/support/images.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;

// The first picture is 40 x 30, the other one 20 x 10: a picture's width
// tells which file it came from.
Bytes firstPicture() { return fixtures::encodeBmp(fixtures::gradient(40, 30)); }
Bytes otherPicture() { return fixtures::encodeBmp(fixtures::gradient(20, 10, 7)); }

// Writes into the file that holds the name now, without making a new one.
void rewriteInPlace(const fs::path& path, const Bytes& bytes) {
    // Opening with trunc empties the existing file but keeps it as the same file behind the name,
    // so whoever already has it open sees the new bytes. A rename, or a removal followed by a
    // write, would leave the opened file as it was.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good());
}

// One thing that may happen to a file between two loads of its path, with the outcome expected.
// The name also becomes part of the test's name, so it may hold only letters, digits and
// underscores.
struct BetweenTheLoads {
    const char* name;
    // The folder is passed as well so that a second file can be written next to the input and
    // renamed over it within one file system.
    std::function<void(const fs::path& input, const fs::path& folder)> change;
    bool shared;  // the second load gives the first picture; else it raises 481
};

void PrintTo(const BetweenTheLoads& c, std::ostream* os) { *os << c.name; }

class SecondLoadOfAPath : public ::testing::TestWithParam<BetweenTheLoads> {};

// The first picture stays in scope to the end of the test. That is a precondition of both
// outcomes: once it is gone, the path is simply read afresh, as the last test here shows.
TEST_P(SecondLoadOfAPath, ReadsTheFileTheFirstLoadOpened) {
    const fixtures::TempDir dir;
    const fs::path input = dir.path() / "Temp.jpg";
    fixtures::writeFile(input, firstPicture());
    const platform::StdPicture first = platform::loadPicture(input.string());
    ASSERT_EQ(first.Width(), 40);

    GetParam().change(input, dir.path());

    if (GetParam().shared) {
        const platform::StdPicture second = platform::loadPicture(input.string());
        // Equal handles show that the bitmap itself is shared; decoding the same bytes into a
        // second bitmap would give an equal width but another handle.
        EXPECT_EQ(second.Handle(), first.Handle());
        EXPECT_EQ(second.Width(), 40);
        return;
    }
    // The load must throw, so the line after it is reached only on failure. An exception of
    // another type leaves the test body, and gtest reports that as a failure too.
    try {
        platform::loadPicture(input.string());
        ADD_FAILURE() << "a file changed in place was loaded";
    } catch (const platform::RaisedError& e) {
        EXPECT_EQ(e.number(), platform::err::kInvalidPicture);
        // The error number alone would also fit a file that is no picture, so the text has to name
        // the change as the reason.
        EXPECT_NE(e.description().find("changed"), std::string::npos) << e.description();
    }
}

// The cases expecting a shared picture either touch only the name or leave the file's bytes equal.
// Those expecting an error alter the bytes of the very file the first load opened.
INSTANTIATE_TEST_SUITE_P(
    Changes, SecondLoadOfAPath,
    ::testing::Values(BetweenTheLoads{"Nothing", [](const fs::path&, const fs::path&) {}, true},
                      BetweenTheLoads{"AnotherPictureRenamedOverTheName",
                                      [](const fs::path& input, const fs::path& folder) {
                                          // The rename moves the name to a new file; the one
                                          // opened by the first load loses its name but keeps its
                                          // bytes while it is held open.
                                          fixtures::writeFile(folder / "other.jpg", otherPicture());
                                          fs::rename(folder / "other.jpg", input);
                                      },
                                      true},
                      BetweenTheLoads{"TheNameDeletedAndWrittenAgain",
                                      [](const fs::path& input, const fs::path&) {
                                          // The removal has to come first, so that the write makes
                                          // a new file and cannot land in the one already opened.
                                          fs::remove(input);
                                          fixtures::writeFile(input, otherPicture());
                                      },
                                      true},
                      BetweenTheLoads{
                          "TheNameDeleted",
                          [](const fs::path& input, const fs::path&) { fs::remove(input); }, true},
                      BetweenTheLoads{"TheSameBytesWrittenInPlace",
                                      [](const fs::path& input, const fs::path&) {
                                          // The file is written again but its content ends up
                                          // equal, so a newer modification time alone must not
                                          // lead to a refusal.
                                          rewriteInPlace(input, firstPicture());
                                      },
                                      true},
                      BetweenTheLoads{"AnotherPictureWrittenInPlace",
                                      [](const fs::path& input, const fs::path&) {
                                          // The new content is a valid picture that loads under
                                          // another name; it is refused here only because it
                                          // replaced the first one's bytes.
                                          rewriteInPlace(input, otherPicture());
                                      },
                                      false},
                      BetweenTheLoads{"CutShortInPlace",
                                      [](const fs::path& input, const fs::path&) {
                                          fs::resize_file(input, fs::file_size(input) - 1);
                                      },
                                      false},
                      BetweenTheLoads{"OneByteChangedInPlace",
                                      [](const fs::path& input, const fs::path&) {
                                          Bytes bytes = firstPicture();
                                          // The length stays the same and only the lowest bit of
                                          // the last byte flips, so comparing sizes or the start
                                          // of the file would miss it.
                                          bytes.back() ^= 0x01;
                                          rewriteInPlace(input, bytes);
                                      },
                                      false}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(LoadPicture, AnotherPathIsDecodedUnlessItHoldsTheSameBytes) {
    const fixtures::TempDir dir;
    fixtures::writeFile(dir.path() / "a.jpg", firstPicture());
    fixtures::writeFile(dir.path() / "b.jpg", otherPicture());
    fixtures::writeFile(dir.path() / "c.jpg", firstPicture());
    const platform::StdPicture a = platform::loadPicture((dir.path() / "a.jpg").string());

    const platform::StdPicture b = platform::loadPicture((dir.path() / "b.jpg").string());
    // Both pictures are alive here, so their handles can be compared: neither can be a reused
    // value of a bitmap already freed.
    EXPECT_NE(b.Handle(), a.Handle());
    EXPECT_EQ(b.Width(), 20);

    // Loading b made it the picture last loaded, so a is loaded again before c. The load of c, a
    // different path with equal bytes, is then compared with a2.
    const platform::StdPicture a2 = platform::loadPicture((dir.path() / "a.jpg").string());
    const platform::StdPicture c = platform::loadPicture((dir.path() / "c.jpg").string());
    EXPECT_EQ(c.Handle(), a2.Handle());
    EXPECT_EQ(c.Width(), 40);
}

// The file is kept only as long as its picture: once that is gone, the name
// is opened again and read as it is now.
TEST(LoadPicture, OnceThePictureIsGoneTheNameIsReadAsItIsNow) {
    const fixtures::TempDir dir;
    const fs::path input = dir.path() / "Temp.jpg";
    fixtures::writeFile(input, firstPicture());
    platform::StdPicture first = platform::loadPicture(input.string());
    ASSERT_EQ(first.Width(), 40);
    fixtures::writeFile(dir.path() / "other.jpg", otherPicture());
    fs::rename(dir.path() / "other.jpg", input);

    // Drops the only reference to the first picture. Without this line the load below would still
    // give the 40-wide picture, as in the renamed case above.
    first = {};
    const platform::StdPicture now = platform::loadPicture(input.string());

    EXPECT_EQ(now.Width(), 20);
}

}  // namespace
