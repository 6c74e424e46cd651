// Loading a picture file through the runtime: every load reads the file the
// name holds then and makes a picture of its own; a load of a part gives the
// whole picture's top-left corner, bit for bit, in every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/posix/dib_engine.h>
#include "tests/support/files.h"
#include "tests/support/images.h"

namespace runtime = hueframe::runtime;
namespace winapi = hueframe::winapi;

namespace {

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Rgb;

// The first picture is 40 x 30, the other one 20 x 10: a picture's width
// tells which file it came from.
Bytes firstPicture() { return fixtures::encodeBmp(fixtures::gradient(40, 30)); }
Bytes otherPicture() { return fixtures::encodeBmp(fixtures::gradient(20, 10, 7)); }

// Writes into the file that holds the name now, without making a new one.
void rewriteInPlace(const fs::path& path, const Bytes& bytes) {
    // Truncating keeps the file's inode, so only its contents, size and times change. Renaming
    // another file over the name gives it a different inode instead.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // A fatal assertion needs a void function and returns from this helper only; the calling test
    // carries on.
    ASSERT_TRUE(file.good());
}

struct BetweenTheLoads {
    const char* name;
    // Runs after the first load and before the second. The folder is there for changes that need a
    // second file beside the input, on the same file system so that a rename works.
    std::function<void(const fs::path& input, const fs::path& folder)> change;
    int width;  // of the second load's picture; 0 when it raises 53
};

// GoogleTest finds this by argument-dependent lookup and prints the name; otherwise it would dump
// the struct's bytes.
void PrintTo(const BetweenTheLoads& c, std::ostream* os) { *os << c.name; }

class SecondLoadOfAPath : public ::testing::TestWithParam<BetweenTheLoads> {};

TEST_P(SecondLoadOfAPath, ReadsTheFileTheNameHoldsThen) {
    const fixtures::TempDir dir;
    // The name says JPEG but the contents written are BMP, so these loads also depend on the
    // format being told from the bytes and not from the extension.
    const fs::path input = dir.path() / "Temp.jpg";
    fixtures::writeFile(input, firstPicture());
    const runtime::StdPicture first = runtime::loadPicture(input.string());
    ASSERT_EQ(first.Width(), 40);

    GetParam().change(input, dir.path());

    if (GetParam().width == 0) {
        // A try block rather than EXPECT_THROW, because the error number matters as well as the
        // type. An exception of another type escapes and fails the test.
        try {
            runtime::loadPicture(input.string());
            ADD_FAILURE() << "a missing file was loaded";
        } catch (const runtime::RaisedError& e) {
            EXPECT_EQ(e.number(), runtime::err::kFileNotFound);
        }
    } else {
        const runtime::StdPicture second = runtime::loadPicture(input.string());
        // Both pictures are alive here, so a handle cannot have been freed and handed out again:
        // equal handles would mean a shared bitmap. This holds even when the file did not change.
        EXPECT_NE(second.Handle(), first.Handle());
        EXPECT_EQ(second.Width(), GetParam().width);
    }
    // The first picture is its own, whatever became of its file.
    EXPECT_EQ(first.Width(), 40);
    // GetObjectA returns 0 for a handle that names no object, so a nonzero result shows that the
    // first bitmap outlived the change to its file and the second load.
    winapi::BITMAP bm{};
    EXPECT_NE(winapi::GetObjectA(first.Handle(), static_cast<int>(sizeof bm), &bm), 0);
}

// The expected width tells the outcomes apart: 40 for the untouched file, 20 once the other
// picture is in place, 0 for the error. The names become parts of test names, so they must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Changes, SecondLoadOfAPath,
    ::testing::Values(BetweenTheLoads{"Nothing", [](const fs::path&, const fs::path&) {}, 40},
                      BetweenTheLoads{"AnotherPictureRenamedOverTheName",
                                      [](const fs::path& input, const fs::path& folder) {
                                          fixtures::writeFile(folder / "other.jpg", otherPicture());
                                          // On POSIX a rename replaces the target in one step, so
                                          // the name is never without a file.
                                          fs::rename(folder / "other.jpg", input);
                                      },
                                      20},
                      BetweenTheLoads{"TheNameDeletedAndWrittenAgain",
                                      [](const fs::path& input, const fs::path&) {
                                          // Once the old file is gone, the new one may be given
                                          // the same inode number, so that number alone would not
                                          // prove the file unchanged.
                                          fs::remove(input);
                                          fixtures::writeFile(input, otherPicture());
                                      },
                                      20},
                      BetweenTheLoads{
                          "TheNameDeleted",
                          [](const fs::path& input, const fs::path&) { fs::remove(input); }, 0},
                      BetweenTheLoads{"AnotherPictureWrittenInPlace",
                                      [](const fs::path& input, const fs::path&) {
                                          rewriteInPlace(input, otherPicture());
                                      },
                                      20}),
    [](const auto& param) { return std::string(param.param.name); });

// Equal contents must not lead to sharing either: both pictures are alive when their handles are
// compared.
TEST(LoadPicture, FilesWithTheSameBytesGiveAPictureEach) {
    const fixtures::TempDir dir;
    fixtures::writeFile(dir.path() / "a.jpg", firstPicture());
    fixtures::writeFile(dir.path() / "c.jpg", firstPicture());
    const runtime::StdPicture a = runtime::loadPicture((dir.path() / "a.jpg").string());
    const runtime::StdPicture c = runtime::loadPicture((dir.path() / "c.jpg").string());
    EXPECT_NE(c.Handle(), a.Handle());
    EXPECT_EQ(c.Width(), 40);
    EXPECT_EQ(a.Width(), 40);
}

// ---------------------------------------------------------------------------
// A part, against the whole picture cut to it

// The picture's pixels, as red, green, blue.
Rgb pixelsOf(const runtime::StdPicture& picture) {
    winapi::posix::BitmapView view;
    // A handle that cannot be viewed gives an empty picture instead of a failure here.
    if (!winapi::posix::viewBitmap(picture.Handle(), view)) return {};
    Rgb rgb(view.width, view.height);
    // 3 for a 24-bit bitmap and 4 for a 32-bit one. The loop reads three bytes of a pixel and
    // steps over a fourth, so pictures of either depth can be compared.
    const int bytesPerPixel = view.bitsPerPixel / 8;
    for (int y = 0; y < view.height; ++y) {
        const std::uint8_t* row = view.top + view.stride * y;
        for (int x = 0; x < view.width; ++x) {
            const std::uint8_t* px = row + static_cast<std::ptrdiff_t>(x) * bytesPerPixel;
            std::uint8_t* out = rgb.at(x, y);
            // Bitmap pixels are stored as blue, green, red: the bytes 10, 20, 30 come out as 30,
            // 20, 10.
            out[0] = px[2];
            out[1] = px[1];
            out[2] = px[0];
        }
    }
    return rgb;
}

enum class Form { kJpeg, kProgressiveJpeg, kBmp, kBmpTopDown, kPng, kGif };

struct PartCase {
    std::string name;
    Form form;
    int width;
    int height;
};

void PrintTo(const PartCase& c, std::ostream* os) { *os << c.name; }

Bytes encoded(const Rgb& picture, Form form) {
    switch (form) {
        case Form::kJpeg:
            return fixtures::encodeJpeg(picture);
        case Form::kProgressiveJpeg: {
            fixtures::JpegOptions progressive;
            progressive.progressive = true;
            // Halved chroma makes the cut hard: 629 and 561 are odd, so the part's right and
            // bottom edges fall inside a 2 x 2 chroma block, and colours there must still match
            // the whole picture's.
            progressive.subsample420 = true;
            return fixtures::encodeJpeg(picture, progressive);
        }
        case Form::kBmp:
            // Bottom-up: the top row is the last in the file, so a part's rows lie at the end of
            // the data.
            return fixtures::encodeBmp(picture, 24, false);
        case Form::kBmpTopDown:
            return fixtures::encodeBmp(picture, 24, true);
        case Form::kPng:
            return fixtures::encodePng(picture);
        case Form::kGif:
            break;
    }
    // A GIF frame has at most 256 colours, which a gradient could exceed, so only the given
    // picture's size is used and its pixels are replaced by ones with few colours.
    return fixtures::encodeGif(fixtures::fewColours(picture.width, picture.height, 200, 3));
}

class LoadedPart : public ::testing::TestWithParam<PartCase> {};

// The sizes of the end-to-end runs around the canvas, in every format.
TEST_P(LoadedPart, IsTheWholePicturesTopLeft) {
    constexpr runtime::PicturePart kCanvas{629, 561};
    const PartCase& c = GetParam();
    const fixtures::TempDir dir;
    const fs::path input = dir.path() / "Temp.jpg";
    fixtures::writeFile(input, encoded(fixtures::gradient(c.width, c.height, 5), c.form));

    // The reference is the same file loaded whole, not the gradient it was made from. JPEG is
    // lossy, so the gradient would differ even from a correct decode.
    const Rgb whole = pixelsOf(runtime::loadPicture(input.string()));
    const runtime::StdPicture part = runtime::loadPicture(input.string(), kCanvas);
    // A part never enlarges: a 640 x 100 picture gives 629 x 100, a 50 x 600 one gives 50 x 561,
    // and 301 x 203 stays whole.
    EXPECT_EQ(part.Width(), std::min(c.width, 629));
    EXPECT_EQ(part.Height(), std::min(c.height, 561));
    EXPECT_EQ(fixtures::firstDifference(fixtures::topLeft(whole, 629, 561), pixelsOf(part)), "");
}

std::vector<PartCase> partCases() {
    struct Size {
        const char* name;
        int width;
        int height;
    };
    const Size sizes[] = {{"Exact", 629, 561},     {"Larger", 900, 700},   {"Smaller", 301, 203},
                          {"OnePixel", 1, 1},      {"OneWide", 1, 600},    {"OneTall", 700, 1},
                          {"WiderOnly", 640, 100}, {"TallerOnly", 50, 600}};
    struct Named {
        const char* name;
        Form form;
    };
    const Named forms[] = {{"Jpeg", Form::kJpeg}, {"ProgressiveJpeg", Form::kProgressiveJpeg},
                           {"Bmp", Form::kBmp},   {"BmpTopDown", Form::kBmpTopDown},
                           {"Png", Form::kPng},   {"Gif", Form::kGif}};
    std::vector<PartCase> cases;
    // Eight sizes by six forms make 48 cases, with names such as ExactJpeg that stay unique
    // because size and form are both in them.
    for (const Size& s : sizes)
        for (const Named& f : forms)
            cases.push_back({std::string(s.name) + f.name, f.form, s.width, s.height});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AroundTheCanvas, LoadedPart, ::testing::ValuesIn(partCases()),
                         [](const auto& param) { return param.param.name; });

}  // namespace
