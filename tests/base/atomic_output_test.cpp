// The atomic output where it has temporary names: run by CTest under the
// fault shim with unnamed files refused, as on a file system without them
// (the unnamed files are the end-to-end tests' part). The file takes the
// final name only while its temporary name is still its own; a live writer's
// temporary file, however old, survives another writer's sweep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>

#include "base/atomic_output.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
namespace base = hueframe::base;
using base::AtomicOutput;
using fixtures::Bytes;

namespace {

const Bytes kEarlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
const Bytes kNew = {'n', 'e', 'w'};
const Bytes kOther = {'o', 't', 'h', 'e', 'r'};

base::TemporaryNames testNames() {
    return {.prefix = ".out.",
            .alphabet = "0123456789",
            .minLength = 12,
            .maxLength = 12,
            .suffix = ""};
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The one name of the form in the folder; empty when there is none or more.
std::string temporaryIn(const fs::path& folder) {
    std::string found;
    int count = 0;
    for (const auto& name : namesIn(folder))
        if (base::isTemporaryName(name, testNames())) {
            found = name;
            ++count;
        }
    return count == 1 ? found : std::string();
}

void backdate(const fs::path& path) {
    const timespec past{::time(nullptr) - 60, 0};
    const timespec times[2] = {past, past};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class NamedOutput : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("HUEFRAME_NO_UNNAMED_FILES"))
            GTEST_SKIP() << "run by CTest, under the fault shim";
        fixtures::writeFile(m_final, kEarlier);
    }

    fixtures::TempDir m_folder;
    const fs::path m_final = m_folder.path() / "out";
};

TEST_F(NamedOutput, TakesTheFinalNameFromATemporaryNameOfTheForm) {
    // Written back or not, the file takes its name the same way.
    for (const auto writeBack :
         {AtomicOutput::WriteBack::kToDisk, AtomicOutput::WriteBack::kNone}) {
        SCOPED_TRACE(writeBack == AtomicOutput::WriteBack::kToDisk ? "to disk"
                                                                   : "not written back");
        fixtures::writeFile(m_final, kEarlier);
        {
            AtomicOutput output;
            ASSERT_TRUE(output.create(m_final.string(), testNames()));
            const std::string temporary = temporaryIn(m_folder.path());
            ASSERT_FALSE(temporary.empty());
            EXPECT_EQ(namesIn(m_folder.path()), (std::set<std::string>{"out", temporary}));
            ASSERT_TRUE(output.write(kNew.data(), kNew.size()));
            EXPECT_EQ(fixtures::readFile(m_final), kEarlier);
            EXPECT_EQ(output.commit(writeBack), AtomicOutput::Commit::kDone);
        }
        EXPECT_EQ(fixtures::readFile(m_final), kNew);
        EXPECT_EQ(namesIn(m_folder.path()), std::set<std::string>{"out"});
    }
}

TEST_F(NamedOutput, AnUncommittedFileLeavesTheEarlierOneAndNothingElse) {
    {
        AtomicOutput output;
        ASSERT_TRUE(output.create(m_final.string(), testNames()));
        ASSERT_TRUE(output.write(kNew.data(), kNew.size()));
    }
    EXPECT_EQ(fixtures::readFile(m_final), kEarlier);
    EXPECT_EQ(namesIn(m_folder.path()), std::set<std::string>{"out"});
}

// Another program renames its own file over the temporary name while the
// output is written: that file is neither put at the final name nor removed.
TEST_F(NamedOutput, AFileSwappedUnderTheTemporaryNameIsNeitherCommittedNorRemoved) {
    std::string temporary;
    {
        AtomicOutput output;
        ASSERT_TRUE(output.create(m_final.string(), testNames()));
        temporary = temporaryIn(m_folder.path());
        ASSERT_FALSE(temporary.empty());
        ASSERT_TRUE(output.write(kNew.data(), kNew.size()));
        const fs::path other = m_folder.path() / "other";
        fixtures::writeFile(other, kOther);
        fs::rename(other, m_folder.path() / temporary);

        EXPECT_EQ(output.commit(AtomicOutput::WriteBack::kToDisk),
                  AtomicOutput::Commit::kNotReplaced);
        EXPECT_EQ(output.error(), EEXIST);
    }
    EXPECT_EQ(fixtures::readFile(m_final), kEarlier);
    EXPECT_EQ(fixtures::readFile(m_folder.path() / temporary), kOther);
    EXPECT_EQ(namesIn(m_folder.path()), (std::set<std::string>{"out", temporary}));
}

// The sweep removes an old temporary file that no writer holds, and leaves a
// live writer's alone however old it looks.
TEST_F(NamedOutput, TheSweepSparesALiveWritersFileAndRemovesADeadOnes) {
    const std::string dead = ".out.012345678901";
    fixtures::writeFile(m_folder.path() / dead, kOther);
    backdate(m_folder.path() / dead);
    AtomicOutput live;
    ASSERT_TRUE(live.create(m_final.string(), testNames()));
    std::string liveName;
    for (const auto& name : namesIn(m_folder.path()))
        if (name != dead && base::isTemporaryName(name, testNames())) liveName = name;
    ASSERT_FALSE(liveName.empty());
    backdate(m_folder.path() / liveName);

    {
        AtomicOutput next;
        ASSERT_TRUE(next.create(m_final.string(), testNames()));
        EXPECT_FALSE(fs::exists(m_folder.path() / dead));
        EXPECT_TRUE(fs::exists(m_folder.path() / liveName));
        ASSERT_TRUE(next.write(kOther.data(), kOther.size()));
        EXPECT_EQ(next.commit(AtomicOutput::WriteBack::kToDisk), AtomicOutput::Commit::kDone);
    }
    ASSERT_TRUE(live.write(kNew.data(), kNew.size()));
    EXPECT_EQ(live.commit(AtomicOutput::WriteBack::kToDisk), AtomicOutput::Commit::kDone);
    EXPECT_EQ(fixtures::readFile(m_final), kNew);
    EXPECT_EQ(namesIn(m_folder.path()), std::set<std::string>{"out"});
}

}  // namespace
