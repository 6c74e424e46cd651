#include "tests/app/posix/recorded_canvas.h"

#include <string>

#include "tests/support/bmp_reader.h"
#include "tests/support/images.h"

namespace fixtures {

::testing::AssertionResult recordedTheCanvasOf(const std::filesystem::path& recordFolder,
                                               const Bytes& jpeg) {
    const std::filesystem::path path = recordFolder / "recorded.bmp";
    const auto bmp = readBmp(readFile(path));
    if (!bmp) return ::testing::AssertionFailure() << path << " is no BMP";
    // An empty string means the pictures match; other text goes into the failure.
    const std::string difference = firstDifference(expectedCanvas(decodeJpeg(jpeg)), bmp->picture);
    if (!difference.empty())
        return ::testing::AssertionFailure() << path << " is not the canvas: " << difference;
    return ::testing::AssertionSuccess();
}

}  // namespace fixtures
