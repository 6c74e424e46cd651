// The surface's own BMP files: byte for byte, and how creation and write
// failures end, seen as a caller of SavePicture sees them.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <hueframe/runtime/runtime.h>
#include <hueframe/surfaces/cDIBSection.h>
#include "base/bmp_layout.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"

namespace runtime = hueframe::runtime;
using hueframe::surfaces::cDIBSection;

namespace {

using fixtures::Bytes;
using fixtures::little32;
namespace bmp = hueframe::base::bmp;
namespace fs = std::filesystem;

void expectFileHeader(const Bytes& file, std::uint32_t bfSize) {
    ASSERT_GE(file.size(), 14u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(little32(file, bmp::kFileSizeAt), bfSize);
    EXPECT_EQ(little32(file, bmp::kReservedAt), 0u);  // both reserved fields
    EXPECT_EQ(little32(file, bmp::kPixelOffsetAt), 58u);
}

class BmpWriter : public ::testing::Test {
protected:
    fs::path path(const char* name) const { return m_dir.path() / name; }
    fixtures::TempDir m_dir;
};

TEST_F(BmpWriter, OnePixelGivesA62ByteFile) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(1, 1));
    const std::uint8_t row[4] = {10, 20, 30, 0xAB};  // the fourth byte is the row's padding
    std::memcpy(s.DIBSectionBitsPtr(), row, 4);

    ASSERT_TRUE(s.SavePicture(path("one.bmp").string()));

    const Bytes file = fixtures::readFile(path("one.bmp"));
    ASSERT_EQ(file.size(), 62u);
    expectFileHeader(file, 62);
    EXPECT_EQ(0, std::memcmp(file.data() + 14, &s.BitmapInfo(), 44)) << "the description as held";
    EXPECT_EQ(little32(file, bmp::kImageSizeAt), 4u);
    EXPECT_EQ(Bytes(file.begin() + 58, file.end()), Bytes(row, row + 4));
}

TEST_F(BmpWriter, RowsAreThePixelMemoryBottomRowFirst) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(3, 2));
    for (int i = 0; i < 24; ++i) s.DIBSectionBitsPtr()[i] = static_cast<std::uint8_t>(i * 7 + 1);

    ASSERT_TRUE(s.SavePicture(path("3x2.bmp").string()));

    const Bytes file = fixtures::readFile(path("3x2.bmp"));
    ASSERT_EQ(file.size(), 82u);
    expectFileHeader(file, 82);
    EXPECT_EQ(0, std::memcmp(file.data() + 58, s.DIBSectionBitsPtr(), 24));
    // Another reader sees the picture the right way up: memory row 0 is the
    // bottom row.
    const auto bmp = fixtures::readBmp(file);
    ASSERT_TRUE(bmp.has_value());
    EXPECT_EQ(bmp->picture.at(0, 1)[2], s.DIBSectionBitsPtr()[0]);       // blue of bottom-left
    EXPECT_EQ(bmp->picture.at(2, 0)[0], s.DIBSectionBitsPtr()[12 + 8]);  // red of top-right
}

TEST_F(BmpWriter, ANeverCreatedSurfaceGivesA58ByteFile) {
    cDIBSection s;
    ASSERT_TRUE(s.SavePicture(path("empty.bmp").string()));
    const Bytes file = fixtures::readFile(path("empty.bmp"));
    ASSERT_EQ(file.size(), 58u);
    expectFileHeader(file, 58);
    EXPECT_EQ(Bytes(file.begin() + 14, file.end()), Bytes(44, 0));
}

TEST_F(BmpWriter, AClearedSurfaceFailsAtThePixelsAndKeepsTheFirst58Bytes) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(4, 4));
    s.ClearUp();  // the description still names 4 x 4, but there is no memory

    EXPECT_FALSE(s.SavePicture(path("cleared.bmp").string()));

    const Bytes file = fixtures::readFile(path("cleared.bmp"));
    ASSERT_EQ(file.size(), 58u);
    expectFileHeader(file, 48 + 58);
}

TEST_F(BmpWriter, ReplacesALongerFile) {
    fixtures::writeFile(path("old.bmp"), Bytes(5000, 0x77));
    cDIBSection s;
    ASSERT_TRUE(s.Create(2, 2));
    ASSERT_TRUE(s.SavePicture(path("old.bmp").string()));
    EXPECT_EQ(fs::file_size(path("old.bmp")), 58u + 16u);
}

// The system's own reason for each refusal, as its message text. Root writes
// through permission bits, so the refusals come from the paths themselves.
TEST_F(BmpWriter, AFileThatCannotBeCreatedRaises17WithTheSystemsText) {
    fixtures::writeFile(path("plain"), Bytes{1, 2, 3});
    fs::create_directory(path("folder"));
    const struct {
        const char* name;
        fs::path target;
        int error;
    } cases[] = {
        {"missing folder", path("missing") / "x.bmp", ENOENT},
        {"a folder", path("folder"), EISDIR},
        {"below a plain file", path("plain") / "x.bmp", ENOTDIR},
    };
    cDIBSection s;
    ASSERT_TRUE(s.Create(2, 2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            s.SavePicture(c.target.string());
            ADD_FAILURE() << "no error raised";
        } catch (const runtime::RaisedError& e) {
            EXPECT_EQ(e.number(), 17);
            EXPECT_EQ(e.source(), runtime::exeName() + ".cDIBSection");
            EXPECT_EQ(e.description(), std::strerror(c.error));
        }
    }
    EXPECT_FALSE(fs::exists(path("missing")));
    EXPECT_TRUE(fs::is_empty(path("folder")));
    EXPECT_EQ(fixtures::readFile(path("plain")), (Bytes{1, 2, 3}));
}

TEST_F(BmpWriter, AWriteThatFailsGivesFalse) {
    // A device that takes the open but refuses every write.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    cDIBSection s;
    ASSERT_TRUE(s.Create(2, 2));
    EXPECT_FALSE(s.SavePicture("/dev/full"));
}

// Saves in a child process whose files may grow to `limit` bytes, so that a
// write fails part way as on a full disk. SavePicture's answer, or -1 when
// the child did not get that far.
int saveUnderFileSizeLimit(cDIBSection& surface, const fs::path& target, rlim_t limit) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit fileSize{};
        getrlimit(RLIMIT_FSIZE, &fileSize);
        fileSize.rlim_cur = limit;
        if (setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(100);
        _exit(surface.SavePicture(target.string()) ? 1 : 0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    const int code = WEXITSTATUS(status);
    return code == 0 || code == 1 ? code : -1;
}

// Wherever the disk fills, in the file header, the description or the rows,
// the answer is false and the file keeps exactly what was written before.
TEST_F(BmpWriter, AWriteCutShortGivesFalseAndKeepsTheBytesBeforeIt) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(5, 3));  // 16-byte rows: 48 bytes of pixels
    for (int i = 0; i < 48; ++i) s.DIBSectionBitsPtr()[i] = static_cast<std::uint8_t>(i * 5 + 2);
    ASSERT_TRUE(s.SavePicture(path("whole.bmp").string()));
    const Bytes whole = fixtures::readFile(path("whole.bmp"));
    ASSERT_EQ(whole.size(), 106u);

    // In the file header, at its end, in and at the end of the description,
    // in the rows and one byte short of the whole.
    const rlim_t limits[] = {0, 9, 14, 15, 40, 57, 58, 59, 105};
    for (const rlim_t limit : limits) {
        SCOPED_TRACE("file size limit " + std::to_string(limit));
        fixtures::writeFile(path("cut.bmp"), Bytes(300, 0x77));
        ASSERT_EQ(saveUnderFileSizeLimit(s, path("cut.bmp"), limit), 0);
        EXPECT_EQ(fixtures::readFile(path("cut.bmp")),
                  Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(limit)));
    }
    ASSERT_EQ(saveUnderFileSizeLimit(s, path("cut.bmp"), 106), 1);
    EXPECT_EQ(fixtures::readFile(path("cut.bmp")), whole);
}

}  // namespace

namespace {

// Another program opens the files: netpbm's BMP reader, run as a separate
// process, sees the same picture the surface holds.
TEST(BmpWriterInterop, NetpbmReadsTheFileAsThePicture) {
    if (std::system("command -v bmptopnm >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "netpbm's bmptopnm is not installed";
    fixtures::TempDir dir;
    cDIBSection s;
    ASSERT_TRUE(s.Create(5, 3));
    for (int row = 0; row < 3; ++row)
        for (int i = 0; i < 15; ++i)
            s.DIBSectionBitsPtr()[row * s.BytesPerScanLine() + i] =
                static_cast<std::uint8_t>(row * 50 + i * 11 + 3);
    const fs::path bmp = dir.path() / "p.bmp";
    const fs::path ppm = dir.path() / "p.ppm";
    ASSERT_TRUE(s.SavePicture(bmp.string()));

    const std::string command =
        "bmptopnm '" + bmp.string() + "' > '" + ppm.string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const Bytes out = fixtures::readFile(ppm);
    const std::string header = "P6\n5 3\n255\n";
    ASSERT_GE(out.size(), header.size() + 45);
    ASSERT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header.size())),
              header);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // PPM rows run top-down in red, green, blue; memory rows bottom-up in blue, green, red.
            const std::uint8_t* px = s.DIBSectionBitsPtr() + (2 - y) * s.BytesPerScanLine() + 3 * x;
            const std::uint8_t* rgb = out.data() + header.size() + (y * 5 + x) * 3;
            EXPECT_EQ(rgb[0], px[2]);
            EXPECT_EQ(rgb[1], px[1]);
            EXPECT_EQ(rgb[2], px[0]);
        }
}

}  // namespace
