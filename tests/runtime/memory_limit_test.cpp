// The memory a process can still take, from system files laid out in a
// scratch folder: MemAvailable, cgroup v2 and v1 limits from the process's
// group up, and the process's own address-space and data limits; and the
// loader's refusal of a picture that does not fit it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <hueframe/runtime/posix/memory_limit.h>
#include <hueframe/runtime/runtime.h>
#include "tests/support/available_memory.h"
#include "tests/support/files.h"
#include "tests/support/images.h"

namespace runtime = hueframe::runtime;

namespace {

using runtime::posix::kNoMemoryLimit;
using runtime::posix::ResourceLimits;

// The second line has an optional field, shared:9, before the lone dash. The number of such fields
// varies, so the file system type has to be found from the dash and not by counting columns.
constexpr const char* kMountInfoV2 =
    "25 1 0:23 / / rw,relatime - ext4 /dev/root rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw,nsdelegate\n";
// The cpu hierarchy is listed before the memory one and has the same type, so the right mount can
// be told only by the memory option at the end of its line.
constexpr const char* kMountInfoV1 =
    "25 1 0:23 / / rw,relatime - ext4 /dev/root rw\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "36 32 0:33 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

// The path is absolute, as on a real system; the test puts it under its scratch folder.
struct SystemFile {
    std::string path;
    std::string text;
};

struct Case {
    const char* name;
    std::vector<SystemFile> files;
    // Left empty it sets no limit, as the first case shows: with no files either, the answer is
    // kNoMemoryLimit.
    ResourceLimits limits;
    std::uint64_t expected;
};

std::vector<Case> cases() {
    // About 10 GB available, more than any limit in the cases that use it, so the group's or the
    // process's own limit decides the result.
    const SystemFile plenty{"/proc/meminfo", "MemTotal: 99999999 kB\nMemAvailable: 9999999 kB\n"};
    // Room is the limit less usage, where inactive file pages do not count as used: 500000 -
    // (200000 - 50000) = 350000. Each level up to the mount is weighed and the least room wins:
    // 300000 - 260000 = 40000 in the parent beats 300000 in the group. Usage over the limit gives
    // 0, not an unsigned wrap. For v1 the total_ figure is the one subtracted: 1000000 - (400000 -
    // 100000) = 700000. In mountinfo \040 is an octal escape for a space, and the mount's root
    // /jobs is taken off /jobs/run, leaving /run below the mount point.
    return {
        {"nothing to read", {}, {}, kNoMemoryLimit},
        {"MemAvailable alone",
         {{"/proc/meminfo", "MemTotal:  4000 kB\nMemFree:  900 kB\nMemAvailable:  1000 kB\n"}},
         {},
         1000 * 1024},
        {"a v2 limit less what the group uses beyond its inactive file pages",
         {plenty,
          {"/proc/self/mountinfo", kMountInfoV2},
          {"/proc/self/cgroup", "0::/jobs/run\n"},
          {"/sys/fs/cgroup/jobs/run/memory.max", "500000\n"},
          {"/sys/fs/cgroup/jobs/run/memory.current", "200000\n"},
          {"/sys/fs/cgroup/jobs/run/memory.stat",
           "anon 150000\nactive_file 7\ninactive_file 50000\n"},
          {"/sys/fs/cgroup/jobs/memory.max", "max\n"},
          {"/sys/fs/cgroup/jobs/memory.current", "900000\n"}},
         {},
         350000},
        {"a tighter v2 limit further up",
         {plenty,
          {"/proc/self/mountinfo", kMountInfoV2},
          {"/proc/self/cgroup", "0::/jobs/run\n"},
          {"/sys/fs/cgroup/jobs/run/memory.max", "500000\n"},
          {"/sys/fs/cgroup/jobs/run/memory.current", "200000\n"},
          {"/sys/fs/cgroup/jobs/memory.max", "300000\n"},
          {"/sys/fs/cgroup/jobs/memory.current", "260000\n"}},
         {},
         40000},
        {"a v2 group whose own folder is not shown",
         {plenty,
          {"/proc/self/mountinfo", kMountInfoV2},
          {"/proc/self/cgroup", "0::/jobs/gone\n"},
          {"/sys/fs/cgroup/jobs/memory.max", "800000\n"},
          {"/sys/fs/cgroup/jobs/memory.current", "100000\n"}},
         {},
         700000},
        {"a v2 group using more than its limit",
         {plenty,
          {"/proc/self/mountinfo", kMountInfoV2},
          {"/proc/self/cgroup", "0::/run\n"},
          {"/sys/fs/cgroup/run/memory.max", "500000\n"},
          {"/sys/fs/cgroup/run/memory.current", "600000\n"}},
         {},
         0},
        {"a v1 memory limit",
         {plenty,
          {"/proc/self/mountinfo", kMountInfoV1},
          {"/proc/self/cgroup", "5:cpu:/a\n4:memory:/jobs/run\n0::/\n"},
          {"/sys/fs/cgroup/memory/jobs/run/memory.limit_in_bytes", "1000000\n"},
          {"/sys/fs/cgroup/memory/jobs/run/memory.usage_in_bytes", "400000\n"},
          {"/sys/fs/cgroup/memory/jobs/run/memory.stat",
           "cache 5\ninactive_file 1\ntotal_inactive_file 100000\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "4308647936\n"}},
         {},
         700000},
        {"a v1 mount of part of the hierarchy, at a folder with a space",
         {plenty,
          {"/proc/self/mountinfo",
           "36 32 0:33 /jobs /sys/fs/cg\\040mem rw - cgroup cgroup rw,nosuid,memory\n"},
          {"/proc/self/cgroup", "4:memory:/jobs/run\n"},
          {"/sys/fs/cg mem/run/memory.limit_in_bytes", "600000\n"},
          {"/sys/fs/cg mem/run/memory.usage_in_bytes", "100000\n"}},
         {},
         500000},
        {"no limit in the groups: MemAvailable",
         {{"/proc/meminfo", "MemAvailable: 2048 kB\n"},
          {"/proc/self/mountinfo", kMountInfoV1},
          {"/proc/self/cgroup", "4:memory:/\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "1000\n"}},
         {},
         2048 * 1024},
        {"an address-space limit less the address space in use",
         {plenty, {"/proc/self/status", "Name: x\nVmPeak: 9000 kB\nVmSize: 4000 kB\n"}},
         {10 << 20, kNoMemoryLimit},
         (10 << 20) - 4000 * 1024},
        {"a data limit less the data in use",
         {plenty, {"/proc/self/status", "VmSize: 4000 kB\nVmData: 1000 kB\n"}},
         {kNoMemoryLimit, 8 << 20},
         (8 << 20) - 1000 * 1024},
        {"the least of all",
         {{"/proc/meminfo", "MemAvailable: 5000 kB\n"},
          {"/proc/self/status", "VmSize: 1000 kB\nVmData: 1000 kB\n"}},
         {3000 * 1024, 7000 * 1024},
         2000 * 1024},
    };
}

TEST(AvailableMemory, IsTheLeastRoomUnderAnyLimit) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that no file of an earlier case can set a limit in a
        // later one.
        const fixtures::TempDir root;
        for (const SystemFile& f : c.files) {
            // Joined as strings because f.path starts with a slash: the path operator / would drop
            // the root and leave the real /proc or /sys path.
            const std::filesystem::path path = root.path().string() + f.path;
            std::filesystem::create_directories(path.parent_path());
            // The temporary stream closes at the end of the statement, so the text is on disk
            // before availableMemory reads it.
            std::ofstream(path) << f.text;
        }
        EXPECT_EQ(runtime::posix::availableMemory(root.path().string(), c.limits), c.expected);
    }
}

TEST(AvailableMemory, ATestFigureStandsInForTheSystemsUntilCleared) {
    runtime::posix::setAvailableMemoryForTesting(12345);
    EXPECT_EQ(runtime::posix::availableMemory(), 12345u);
    // Zero clears the figure. Without this the rest of the process would go on seeing 12345 bytes.
    runtime::posix::setAvailableMemoryForTesting(0);
    // The system's real figure cannot be known beforehand, so the check is only that the test's
    // figure is gone.
    EXPECT_NE(runtime::posix::availableMemory(), 12345u);
}

using fixtures::AvailableMemory;

TEST(PictureMemory, APictureIsLoadedOnlyWhenItAndItsTwoSurfacesFit) {
    // 401 x 300: 24-bit rows of 1203 bytes are padded to 1204.
    constexpr std::uint64_t kSurfaces = 2 * 1204 * 300;
    struct Load {
        const char* name;
        fixtures::Bytes bytes;
        std::uint64_t pictureBytes;  // its bitmap: 32 bits, or 24 for a JPEG
        std::uint64_t decoderBytes;  // at most, of the decoder's own beside it
    };
    const fixtures::Rgb picture = fixtures::gradient(401, 300, 2);
    // For the BMP the bitmap takes 481200 bytes and the surfaces 722400, 1203600 together. The
    // JPEG's 24-bit bitmap takes 361200, which makes 1083600.
    const Load cases[] = {
        // A BMP's decoder holds one row of the file: 24 bits, padded.
        {"BMP", fixtures::encodeBmp(picture), 401 * 4 * 300, 1204},
        {"JPEG", fixtures::encodeJpeg(picture), 1204 * 300, std::uint64_t{1} << 20},
    };
    for (const Load& c : cases) {
        SCOPED_TRACE(c.name);
        const fixtures::TempDir folder;
        const std::string path = (folder.path() / "Temp.jpg").string();
        fixtures::writeFile(path, c.bytes);
        const std::uint64_t needed = c.pictureBytes + kSurfaces;
        {
            // The inner block destroys this figure before the next one is set, so the two never
            // overlap.
            const AvailableMemory memory(needed + c.decoderBytes);
            EXPECT_EQ(runtime::loadPicture(path).Width(), 401);
        }
        // One byte short of the picture and its surfaces, without counting the decoder's own
        // memory, so the load must be refused however little the decoder takes.
        const AvailableMemory memory(needed - 1);
        try {
            runtime::loadPicture(path);
            ADD_FAILURE() << "loaded";
        } catch (const runtime::RaisedError& e) {
            EXPECT_EQ(e.number(), runtime::err::kOutOfMemory);
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. The text after the last colon is left open.
            EXPECT_EQ(e.description().rfind("Out of memory: not enough memory for the picture "
                                            "(401 x 300): ",
                                            0),
                      0u)
                << e.description();
        }
        // Neither the successful load, whose picture was a temporary, nor the refused one may
        // leave an object behind.
        EXPECT_EQ(runtime::liveObjects(), 0u);
    }
}

}  // namespace
