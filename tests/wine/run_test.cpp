// The Windows suite's side of the shared end-to-end tables (run_cases.h):
// inputs written by the tests' own BMP and PNG writers and by the platform's
// imaging component (WIC) for JPEG, which the converter does not read its
// input with, so that a JPEG input is compared within a tolerance. Then the
// leftovers of killed runs, whose names and locks are Windows' own.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/program_folder.h"
#include "tests/app/run_cases.h"
#include "tests/support/plain_pictures.h"
#include "tests/wine/pictures.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;
using runcases::kEarlierOutput;

namespace runcases {

namespace {

constexpr std::uint8_t kOpaque = 255;

// An 8-bit RGBA PNG of the picture, every pixel opaque.
Bytes opaquePng(const Rgb& picture) {
    fixtures::PlainPng png;
    png.width = picture.width;
    png.height = picture.height;
    png.colourType = 6;
    png.samples.reserve(picture.pixels.size() / 3 * 4);
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3) {
        png.samples.insert(png.samples.end(),
                           picture.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                           picture.pixels.begin() + static_cast<std::ptrdiff_t>(i + 3));
        png.samples.push_back(kOpaque);
    }
    return fixtures::plainPng(png);
}

bool underWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

}  // namespace

Build thisBuild() { return Build::kWindows; }

// The C runtime's text streams end lines with CR LF.
const char* lineEnd() { return "\r\n"; }

Rgb testPicture(int width, int height) { return winefix::gradient(width, height); }

Bytes encodeInput(const Rgb& picture, Form form) {
    switch (form) {
        case Form::kJpeg:
            return winefix::encodeJpeg(picture);
        case Form::kBmp:
            return winefix::encodeBmp(picture, false);
        case Form::kBmpTopDown:
            return winefix::encodeBmp(picture, true);
        case Form::kPng:
            return opaquePng(picture);
    }
    throw std::invalid_argument("no such form");
}

Rgb decodeJpeg(const Bytes& jpeg) { return winefix::decodePicture(jpeg); }

// The converter reads a JPEG through the OLE picture loader, the oracle
// through WIC: the two may round differently.
int jpegReadTolerance() { return 2; }

// Wine's WIC JPEG encoder takes the quality and sampling options without
// applying them.
const char* encoderIgnoresOptions() {
    return underWine() ? "Wine's WIC JPEG encoder ignores ImageQuality and JpegYCrCbSubsampling "
                         "(it writes quality 75, 4:2:0)"
                       : nullptr;
}

bool makeFifo(const fs::path&) { return false; }

// The folder's name at the end of its line: the letter case and the form of
// the path the program finds may differ from the test's.
std::string shownFolder(const fs::path& folder) { return folder.filename().string() + "\r\n"; }

}  // namespace runcases

// ---------------------------------------------------------------------------
// Leftovers: a run killed while writing leaves its hidden temporary file; the
// next save of the same file removes such files once they are old enough,
// except those a live run holds open, and never a name that only looks like
// one.

namespace {

// Sets a file's (or a folder's) last write a minute back.
bool backdate(const fs::path& path) {
    const HANDLE file = CreateFileA(path.string().c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= 60ull * 10'000'000;  // 100 ns ticks
    const FILETIME past{ticks.LowPart, ticks.HighPart};
    const bool set = SetFileTime(file, nullptr, nullptr, &past) != 0;
    CloseHandle(file);
    return set;
}

}  // namespace

TEST(Leftovers, OnlyOldTemporaryFilesOfTheWritersThatNoRunHoldsAreRemoved) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(winefix::encodeBmp(winefix::gradient(64, 48)));
    const fs::path work = program.workFolder();
    const std::set<std::string> removed = {".Temp.bmp.123456.tmp", ".Temp.bmp.4294967295.tmp",
                                           ".kestojpg-0123456789abcdef.tmp"};
    const std::set<std::string> kept = {".Temp.bmp.12a4.tmp",
                                        ".Temp.bmp..tmp",
                                        ".Temp.bmp.12345678901.tmp",
                                        "Temp.bmp.123.tmp",
                                        ".Temp.jpg.123.tmp",
                                        ".kestojpg-0123456789abcdeg.tmp",
                                        ".kestojpg-0123456789abcde.tmp"};
    for (const auto& name : removed) fixtures::writeFile(work / name, kEarlierOutput);
    for (const auto& name : kept) fixtures::writeFile(work / name, kEarlierOutput);
    // Under the writers' own names: a folder, a file held open as a live
    // run holds its own, and (not backdated) a young file.
    fs::create_directory(work / ".Temp.bmp.99.tmp");
    fixtures::writeFile(work / ".kestojpg-fedcba9876543210.tmp", kEarlierOutput);
    for (const auto& name : program.workFolderNames()) ASSERT_TRUE(backdate(work / name)) << name;
    fixtures::writeFile(work / ".Temp.bmp.777.tmp", kEarlierOutput);
    const HANDLE live =
        CreateFileA((work / ".kestojpg-fedcba9876543210.tmp").string().c_str(), GENERIC_READ,
                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(live, INVALID_HANDLE_VALUE);
    std::set<std::string> expected = kept;
    expected.insert({"Temp.jpg", "Temp_mono.jpg", ".Temp.bmp.99.tmp",
                     ".kestojpg-fedcba9876543210.tmp", ".Temp.bmp.777.tmp"});

    const auto result = program.run();
    CloseHandle(live);

    EXPECT_EQ(result.status, 0) << result.errText;
    EXPECT_EQ(program.workFolderNames(), expected);
}
