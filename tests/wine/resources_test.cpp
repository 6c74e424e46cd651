// The program folder's resources read back from the files themselves: icon
// group 1 of hueframe.exe with its six images in order, and the version
// records of hueframe.exe and Kestojpg.dll.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Climbs from the test's own executable to the folder above its directory: out/tests/t.exe leads
// to out/bin/hueframe.exe. The working directory plays no part.
fs::path executablePath() {
    char buffer[MAX_PATH * 4] = {};
    GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return fs::path(buffer).parent_path().parent_path() / "bin" / "hueframe.exe";
}

// Built from single bytes because the fields need not be aligned: the first group entry's 32-bit
// size is at offset 6 + 8 = 14.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// RT_GROUP_ICON: a 6-byte header (reserved, type, count), then 14-byte
// entries: width, height, colour count, reserved, planes, bit count, bytes in
// the image, image id.
constexpr std::size_t kGroupHeaderSize = 6;
// Two bytes shorter than an entry in an .ico file, which ends in a 4-byte file offset where this
// one has a 2-byte image id.
constexpr std::size_t kGroupEntrySize = 14;

struct ExpectedImage {
    int id;
    int size;
    int bitsPerPixel;
};
// The order is part of the check: the test compares entry i of the group with element i here.
constexpr ExpectedImage kImages[] = {{30001, 32, 4}, {30002, 16, 4}, {30003, 48, 4},
                                     {30004, 32, 8}, {30005, 48, 8}, {30006, 16, 8}};

class ExecutableResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Mapped as data, so none of the program's code runs. A failed assertion here keeps the
        // test body from running, but TearDown still runs, hence its null check.
        m_module = LoadLibraryExA(executablePath().string().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(m_module, nullptr) << executablePath();
    }
    void TearDown() override {
        if (m_module) FreeLibrary(m_module);
    }

    // Gives an empty vector when the resource does not exist, which callers catch through their
    // size checks. The locked memory belongs to the module and needs no unlocking; the copy stays
    // valid after FreeLibrary.
    std::vector<std::uint8_t> resource(int id, LPCSTR type) const {
        const HRSRC found = FindResourceA(m_module, MAKEINTRESOURCEA(id), type);
        if (!found) return {};
        const HGLOBAL loaded = LoadResource(m_module, found);
        const auto* p = static_cast<const std::uint8_t*>(LockResource(loaded));
        return std::vector<std::uint8_t>(p, p + SizeofResource(m_module, found));
    }

    HMODULE m_module = nullptr;
};

std::string versionString(const std::vector<char>& info, const char* name) {
    void* value = nullptr;
    UINT length = 0;
    // The table's name joins language 0409 and code page 04B0, which is 1200 in decimal: the same
    // pair the version test expects under Translation.
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), &value, &length) || !value) return "<missing>";
    return std::string(static_cast<const char*>(value));
}

}  // namespace

TEST_F(ExecutableResources, IconGroupOneListsSixImagesInTheirOrder) {
    const auto group = resource(1, MAKEINTRESOURCEA(14));  // RT_GROUP_ICON
    // 6 + 6 * 14 = 90 bytes. This must hold before the entries are read, since they are indexed
    // without further checks.
    ASSERT_EQ(group.size(), kGroupHeaderSize + 6 * kGroupEntrySize);
    EXPECT_EQ(u16(&group[0]), 0);
    EXPECT_EQ(u16(&group[2]), 1);  // icons, not cursors
    ASSERT_EQ(u16(&group[4]), 6);
    for (std::size_t i = 0; i < 6; ++i) {
        const ExpectedImage& want = kImages[i];
        SCOPED_TRACE(want.id);
        const std::uint8_t* entry = &group[kGroupHeaderSize + i * kGroupEntrySize];
        EXPECT_EQ(entry[0], want.size);
        EXPECT_EQ(entry[1], want.size);
        // The colour count is a single byte, which cannot hold 256, so 8-bit images store 0.
        EXPECT_EQ(entry[2], want.bitsPerPixel == 4 ? 16 : 0);
        EXPECT_EQ(u16(entry + 4), 1);
        EXPECT_EQ(u16(entry + 6), want.bitsPerPixel);
        EXPECT_EQ(u16(entry + 12), want.id);

        const auto image = resource(want.id, MAKEINTRESOURCEA(3));  // RT_ICON
        ASSERT_FALSE(image.empty());
        EXPECT_EQ(u32(entry + 8), image.size());
        // The image: BITMAPINFOHEADER, palette, colour rows bottom-up, mask.
        ASSERT_GE(image.size(), 40u);
        EXPECT_EQ(u32(&image[0]), 40u);
        EXPECT_EQ(static_cast<int>(u32(&image[4])), want.size);
        // The header's height covers the colour rows and the mask rows together: 64 for a 32 x 32
        // icon.
        EXPECT_EQ(static_cast<int>(u32(&image[8])), 2 * want.size);
        EXPECT_EQ(u16(&image[14]), want.bitsPerPixel);
        const std::size_t paletteSize = std::size_t{1} << want.bitsPerPixel;
        // Rows are padded to whole 32-bit units: 48 pixels of 4 bits are 192 bits, or 24 bytes,
        // while a 16-pixel mask row grows from 2 bytes to 4.
        const std::size_t colourRow = (std::size_t(want.size) * want.bitsPerPixel + 31) / 32 * 4;
        const std::size_t maskRow = (std::size_t(want.size) + 31) / 32 * 4;
        // For the 32 x 32 image of 4 bits: 40 + 16 * 4 + (16 + 4) * 32 = 744 bytes. The assertion
        // also keeps the pixel reads below inside the image.
        ASSERT_EQ(image.size(), 40 + paletteSize * 4 + (colourRow + maskRow) * want.size);

        // Colour to grey: the middle row is coloured at a quarter of the
        // width and grey at three quarters.
        auto colourAt = [&](int x, int y) {
            // Rows are stored bottom-up, so y = 0 is the last colour row.
            const std::uint8_t* row =
                &image[40 + paletteSize * 4 + colourRow * (want.size - 1 - y)];
            // At 4 bits a byte holds two pixels, the left one in the high half: x = 5 reads the
            // low half of row[2].
            const int index =
                want.bitsPerPixel == 8 ? row[x] : (x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
            // Palette entries are stored blue, green, red, reserved; the array returned is red,
            // green, blue.
            const std::uint8_t* quad = &image[40 + std::size_t(index) * 4];
            return std::array<int, 3>{quad[2], quad[1], quad[0]};
        };
        // Samples four rows in the middle half of each size: 8, 12, 16 and 20 for a 32-pixel icon.
        for (int y = want.size / 4; y < want.size * 3 / 4; y += std::max(1, want.size / 8)) {
            const auto left = colourAt(want.size / 4, y);
            const auto right = colourAt(want.size * 3 / 4, y);
            EXPECT_FALSE(left[0] == left[1] && left[1] == left[2]) << "row " << y;
            EXPECT_TRUE(right[0] == right[1] && right[1] == right[2]) << "row " << y;
        }
    }
}

TEST_F(ExecutableResources, LoadsAsTheIconOfEachSize) {
    for (const int size : {16, 32, 48}) {
        const HICON icon = static_cast<HICON>(
            LoadImageA(m_module, MAKEINTRESOURCEA(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        // GetIconInfo creates new bitmaps for colour and mask that the caller owns. They are
        // deleted along with the icon, which was loaded without LR_SHARED and so must be destroyed
        // too.
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP bm{};
        GetObjectA(info.hbmColor, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

// Both files of the program folder carry the project's version and say what
// they are.
struct ExpectedVersionRecord {
    const char* fileName;
    DWORD fileType;
    const char* internalName;
    const char* description;
};
constexpr std::array kVersionRecords{
    ExpectedVersionRecord{"hueframe.exe", VFT_APP, "hueframe", "Hueframe image converter"},
    ExpectedVersionRecord{"Kestojpg.dll", VFT_DLL, "Kestojpg", "Hueframe JPEG encoder"},
};

TEST(ExecutableVersion, CarriesItsVersionRecord) {
    for (const ExpectedVersionRecord& expected : kVersionRecords) {
        SCOPED_TRACE(expected.fileName);
        const std::string path = (executablePath().parent_path() / expected.fileName).string();
        DWORD unused = 0;
        const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
        ASSERT_GT(size, 0u);
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0u);
        EXPECT_EQ(fixed->dwFileType, expected.fileType);

        WORD* translation = nullptr;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                                   reinterpret_cast<void**>(&translation), &length));
        ASSERT_GE(length, 4u);
        EXPECT_EQ(translation[0], 0x0409);  // US English
        EXPECT_EQ(translation[1], 1200);    // Unicode

        EXPECT_EQ(versionString(info, "FileVersion"), "1.00");
        EXPECT_EQ(versionString(info, "ProductVersion"), "1.00");
        EXPECT_EQ(versionString(info, "ProductName"), "Hueframe Image Converter");
        EXPECT_EQ(versionString(info, "CompanyName"), "Hueframe");
        EXPECT_EQ(versionString(info, "InternalName"), expected.internalName);
        EXPECT_EQ(versionString(info, "OriginalFilename"), expected.fileName);
        EXPECT_EQ(versionString(info, "FileDescription"), expected.description);
    }
}
