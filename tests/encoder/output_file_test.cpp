// The output appears whole or not at all: failures of the arguments, the
// input path and the output folder, a full disk, running out of memory, and
// links planted in the folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/encoder/encoder_fixtures.h"
#include "tests/support/sanitizers.h"

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::OutputFolder;

// The address and thread sanitizers reserve more address space than the
// limits below leave.
constexpr bool kSanitizer = fixtures::kAddressSanitizer || fixtures::kThreadSanitizer;

// A failing call's paths; "@" stands for the scratch folder, which holds
// in.bmp, an earlier out.jpg and an empty folder sub.
struct FailureCase {
    const char* name;
    const char* bmp;  // nullptr passes a null pointer
    const char* jpg;
    int32_t flags;
    int32_t code;
};

constexpr FailureCase kFailureCases[] = {
    {"null BMP path", nullptr, "@/out.jpg", 0, fixtures::kBadArguments},
    {"null JPEG path", "@/in.bmp", nullptr, 0, fixtures::kBadArguments},
    {"empty BMP path", "", "@/out.jpg", 0, fixtures::kBadArguments},
    {"empty JPEG path", "@/in.bmp", "", 0, fixtures::kBadArguments},
    {"JPEG path ending in a separator", "@/in.bmp", "@/sub/", 0, fixtures::kBadArguments},
    {"reserved flag bit 1", "@/in.bmp", "@/out.jpg", 2, fixtures::kBadArguments},
    {"reserved flag bit 30 with progressive", "@/in.bmp", "@/out.jpg", 0x40000001,
     fixtures::kBadArguments},
    {"reserved flag bit 31", "@/in.bmp", "@/out.jpg", std::numeric_limits<int32_t>::min(),
     fixtures::kBadArguments},
    {"missing BMP", "@/none.bmp", "@/out.jpg", 0, fixtures::kCannotReadInput},
    {"a folder as BMP", "@/sub", "@/out.jpg", 0, fixtures::kCannotReadInput},
    {"a character device as BMP", "/dev/zero", "@/out.jpg", 0, fixtures::kCannotReadInput},
    {"output folder missing", "@/in.bmp", "@/missing/out.jpg", 0, fixtures::kCannotCreateOutput},
    // Root writes through permission bits, so refusal comes from the path itself.
    {"output folder is a regular file", "@/in.bmp", "@/out.jpg/x.jpg", 0,
     fixtures::kCannotCreateOutput},
    {"output folder refuses new files", "@/in.bmp", "/proc/kestojpg-test-output.jpg", 0,
     fixtures::kCannotCreateOutput},
    {"JPEG path names a folder", "@/in.bmp", "@/sub", 0, fixtures::kCannotReplaceOutput},
};

std::optional<std::string> resolve(const char* path, const fs::path& folder) {
    if (path == nullptr) return std::nullopt;
    std::string resolved(path);
    if (resolved.rfind('@', 0) == 0) resolved.replace(0, 1, folder.string());
    return resolved;
}

TEST(OutputFile, FailuresReturnTheirCodeAndLeaveTheFolderAlone) {
    const Bytes bmp = fixtures::makeBmp(fixtures::colourPicture(9, 4));
    for (const FailureCase& c : kFailureCases) {
        SCOPED_TRACE(c.name);
        OutputFolder folder(bmp);
        fs::create_directory(folder.path() / "sub");
        const std::optional<std::string> bmpPath = resolve(c.bmp, folder.path());
        const std::optional<std::string> jpgPath = resolve(c.jpg, folder.path());
        folder.snapshot();
        EXPECT_EQ(KestoBmpToJpg(bmpPath ? bmpPath->c_str() : nullptr,
                                jpgPath ? jpgPath->c_str() : nullptr, 100, c.flags),
                  c.code);
        folder.expectUntouched();
        EXPECT_TRUE(fs::is_empty(folder.path() / "sub"));
    }
    EXPECT_FALSE(fs::exists("/proc/kestojpg-test-output.jpg"));
}

// A FIFO opened for reading would wait for a writer; the call must refuse it
// at once. Run in a child so that a hang fails the test instead of stalling it.
TEST(OutputFile, FifoAsBmpIsRefusedWithoutBlocking) {
    OutputFolder folder;
    ASSERT_EQ(mkfifo(folder.input().c_str(), 0600), 0);
    folder.snapshot();
    const fixtures::ChildOutcome outcome =
        fixtures::runInChild([&] { return fixtures::encode(folder.input(), folder.output()); }, 30);
    EXPECT_FALSE(outcome.timedOut);
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, fixtures::kCannotReadInput);
    folder.expectUntouched();
}

// A file size limit makes write(2) fail part way as a full disk does (EFBIG
// instead of ENOSPC). The picture's JPEG is larger than the encoder's output
// buffer, so the limits hit both the flushes during encoding and the last one.
TEST(OutputFile, FullDiskLeavesNothingAndKeepsTheEarlierOutput) {
    const Bytes bmp = fixtures::makeBmp(fixtures::noisyPicture(400, 300));
    const fixtures::Encoded whole = fixtures::encodeBytes(bmp);
    ASSERT_EQ(whole.code, fixtures::kOk);
    const auto size = static_cast<rlim_t>(whole.jpeg.size());
    ASSERT_GT(size, rlim_t{300} << 10);

    struct Case {
        rlim_t limit;
        int32_t code;
    };
    const Case cases[] = {{0, fixtures::kWriteFailed},
                          {1, fixtures::kWriteFailed},
                          {(rlim_t{256} << 10) - 1, fixtures::kWriteFailed},
                          {(rlim_t{256} << 10) + 1, fixtures::kWriteFailed},
                          {size - 1, fixtures::kWriteFailed},
                          {size, fixtures::kOk}};
    for (const Case& c : cases) {
        SCOPED_TRACE("file size limit " + std::to_string(c.limit));
        OutputFolder folder(bmp);
        folder.snapshot();
        const fixtures::ChildOutcome outcome = fixtures::runInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = c.limit;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
            return fixtures::encode(folder.input(), folder.output());
        });
        ASSERT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.code, c.code);
        if (c.code == fixtures::kOk) {
            EXPECT_EQ(fixtures::readFile(folder.output()), whole.jpeg);
        } else {
            folder.expectUntouched();
        }
    }
}

// The pixel memory is allowed (under 2^31 bytes) but the memory to hold it
// is not: the call must say so, not crash. The BMP is a sparse file, so the
// test costs no disk.
// The writable memory the child has now, plus `headroom` bytes: a limit that
// leaves the encoder about that much to allocate. Address space would be the
// wrong measure: the child inherits the malloc arenas of the threads that
// earlier tests ran, and their reserved, not yet writable, tens of MB count
// as mapped; making them writable is checked against this limit.
bool limitWritableMemoryTo(std::uint64_t headroom) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return false;
    unsigned long long kilobytes = 0;
    bool read = false;
    char line[256];
    while (!read && std::fgets(line, sizeof line, status))
        read = std::sscanf(line, "VmData: %llu kB", &kilobytes) == 1;
    std::fclose(status);
    if (!read) return false;
    rlimit limit{};
    getrlimit(RLIMIT_DATA, &limit);
    limit.rlim_cur = static_cast<rlim_t>(kilobytes * 1024 + headroom);
    return setrlimit(RLIMIT_DATA, &limit) == 0;
}

// A sparse BMP of the given size: all its pixels are zero (black).
Bytes blackBmpHeader(int width, int height, int bitsPerPixel) {
    fixtures::BmpLayout layout;
    layout.bitsPerPixel = bitsPerPixel;
    Bytes header = fixtures::makeBmp(fixtures::colourPicture(1, 1), layout);
    header.resize(54);
    fixtures::putLittle32(header, fixtures::bmp::kWidthAt, static_cast<std::uint32_t>(width));
    fixtures::putLittle32(header, fixtures::bmp::kHeightAt, static_cast<std::uint32_t>(height));
    return header;
}

TEST(OutputFile, OutOfMemoryIsReportedAndLeavesNothing) {
    if (kSanitizer) GTEST_SKIP() << "the sanitizer needs unlimited memory";
    // The widest rows a JPEG takes: a batch of them is some 4 MB, four times
    // what the limit leaves.
    constexpr int kWidth = 65500;
    constexpr int kHeight = 64;
    OutputFolder folder(blackBmpHeader(kWidth, kHeight, 32));
    fs::resize_file(folder.input(), 54 + std::uintmax_t{kWidth} * 4 * kHeight);
    folder.snapshot();
    const fixtures::ChildOutcome outcome = fixtures::runInChild([&] {
        if (!limitWritableMemoryTo(std::uint64_t{1} << 20)) return 100;
        return fixtures::encode(folder.input(), folder.output());
    });
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.code, fixtures::kOutOfMemory);
    folder.expectUntouched();
}

// The rows are read a batch at a time: a picture much larger than the memory
// the encoder may take is still encoded.
TEST(OutputFile, APictureLargerThanTheMemoryLeftIsEncoded) {
    if (kSanitizer) GTEST_SKIP() << "the sanitizer needs unlimited memory";
    constexpr int kWidth = 10000;
    constexpr int kHeight = 6000;  // 180 MB of pixels
    OutputFolder folder(blackBmpHeader(kWidth, kHeight, 24));
    fs::resize_file(folder.input(), 54 + std::uintmax_t{kWidth} * 3 * kHeight);
    const fixtures::ChildOutcome outcome = fixtures::runInChild([&] {
        if (!limitWritableMemoryTo(std::uint64_t{64} << 20)) return 100;
        return fixtures::encode(folder.input(), folder.output());
    });
    ASSERT_TRUE(outcome.exited);
    ASSERT_EQ(outcome.code, fixtures::kOk);
    const fixtures::JpegContents decoded = fixtures::readJpeg(fixtures::readFile(folder.output()));
    EXPECT_EQ(decoded.width, kWidth);
    EXPECT_EQ(decoded.height, kHeight);
    EXPECT_EQ(decoded.components, 1);  // black is grey
}

class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : m_previous(umask(mask)) {}
    ~UmaskScope() { umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(OutputFile, SuccessReplacesTheEarlierOutputWithAnOrdinaryFile) {
    const fixtures::Picture picture = fixtures::colourPicture(9, 4);
    for (mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        UmaskScope scope(mask);
        OutputFolder folder(fixtures::makeBmp(picture));
        const auto before = fixtures::folderEntries(folder.path());
        ASSERT_EQ(fixtures::encode(folder.input(), folder.output()), fixtures::kOk);
        EXPECT_EQ(fixtures::folderEntries(folder.path()), before);
        struct stat info {};
        ASSERT_EQ(lstat(folder.output().c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0644 & ~mask);
        EXPECT_LE(fixtures::maxColourDifference(
                      fixtures::readJpeg(fixtures::readFile(folder.output())), picture),
                  fixtures::kColourTolerance);
    }
}

class WorkingFolderScope {
public:
    explicit WorkingFolderScope(const fs::path& folder) : m_previous(fs::current_path()) {
        fs::current_path(folder);
    }
    ~WorkingFolderScope() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

TEST(OutputFile, BareFileNamesAreInTheWorkingFolder) {
    OutputFolder folder(fixtures::makeBmp(fixtures::colourPicture(3, 3)));
    const auto before = fixtures::folderEntries(folder.path());
    {
        WorkingFolderScope scope(folder.path());
        ASSERT_EQ(KestoBmpToJpg("in.bmp", "out.jpg", 100, 0), fixtures::kOk);
    }
    EXPECT_EQ(fixtures::folderEntries(folder.path()), before);
    EXPECT_EQ(fixtures::readJpeg(fixtures::readFile(folder.output())).width, 3);
}

// Someone who can write into the folder plants a link at the output's name,
// pointing outside it: the link itself is replaced, its target never written.
TEST(OutputFile, PlantedLinkIsReplacedNotFollowed) {
    const fixtures::Picture picture = fixtures::colourPicture(6, 5);
    fixtures::TempDir elsewhere;
    const fs::path target = elsewhere.path() / "precious";
    const Bytes precious = {'k', 'e', 'e', 'p'};
    fixtures::writeFile(target, precious);

    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        const fs::path pointee = dangling ? elsewhere.path() / "absent" : target;
        OutputFolder folder(fixtures::makeBmp(picture));
        fs::remove(folder.output());
        fs::create_symlink(pointee, folder.output());
        const auto before = fixtures::folderEntries(folder.path());

        ASSERT_EQ(fixtures::encode(folder.input(), folder.output()), fixtures::kOk);
        EXPECT_EQ(fixtures::folderEntries(folder.path()), before);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder.output())));
        EXPECT_LE(fixtures::maxColourDifference(
                      fixtures::readJpeg(fixtures::readFile(folder.output())), picture),
                  fixtures::kColourTolerance);
        EXPECT_EQ(fixtures::readFile(target), precious);
        EXPECT_FALSE(fs::exists(elsewhere.path() / "absent"));
    }
}

}  // namespace
