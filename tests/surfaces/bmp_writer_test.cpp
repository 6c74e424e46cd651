// The surface's own BMP files: byte for byte, and how creation and write
// failures end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "runtime/runtime.h"
#include "surfaces/cDIBSection.h"
#include "tests/support/bmp_reader.h"
#include "tests/support/files.h"

// Reaches the writer's private helpers.
class cDIBSectionTestPeer {
public:
    static std::string SystemErrorText(std::int32_t code) {
        return cDIBSection::SystemErrorText(code);
    }
    static bool WriteFailed(std::int32_t result, std::int32_t asked, std::int32_t written) {
        return cDIBSection::WriteFailed(result, asked, written);
    }
};

namespace {

using fixtures::Bytes;
namespace fs = std::filesystem;

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}

void expectFileHeader(const Bytes& file, std::uint32_t bfSize) {
    ASSERT_GE(file.size(), 14u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[1], 'M');
    EXPECT_EQ(u32(file, 2), bfSize);
    EXPECT_EQ(u32(file, 6), 0u);  // both reserved fields
    EXPECT_EQ(u32(file, 10), 58u);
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
    EXPECT_EQ(u32(file, 34), 4u);  // biSizeImage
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

TEST_F(BmpWriter, AFileThatCannotBeCreatedRaises17WithTheSystemsText) {
    cDIBSection s;
    ASSERT_TRUE(s.Create(2, 2));
    const fs::path target = path("missing") / "x.bmp";
    try {
        s.SavePicture(target.string());
        FAIL() << "no error raised";
    } catch (const platform::RaisedError& e) {
        EXPECT_EQ(e.number(), 17);
        EXPECT_EQ(e.source(), platform::exeName() + ".cDIBSection");
        EXPECT_EQ(e.description(), std::strerror(ENOENT));
    }
    EXPECT_FALSE(fs::exists(path("missing")));
}

TEST_F(BmpWriter, AWriteThatFailsGivesFalse) {
    // A device that takes the open but refuses every write.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    cDIBSection s;
    ASSERT_TRUE(s.Create(2, 2));
    EXPECT_FALSE(s.SavePicture("/dev/full"));
}

TEST(BmpWriterHelpers, SystemErrorTextAndWriteFailed) {
    EXPECT_EQ(cDIBSectionTestPeer::SystemErrorText(ENOENT), std::strerror(ENOENT));
    EXPECT_EQ(cDIBSectionTestPeer::SystemErrorText(0x7ABCDE), "");
    EXPECT_TRUE(cDIBSectionTestPeer::WriteFailed(0, 14, 14));
    EXPECT_TRUE(cDIBSectionTestPeer::WriteFailed(1, 14, 13));
    EXPECT_FALSE(cDIBSectionTestPeer::WriteFailed(1, 44, 44));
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
