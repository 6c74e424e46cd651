// What the recording stand-in encoder was handed: the BMP it copies to its
// record folder, held to the canvas a JPEG input must give.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"

namespace fixtures {

// Whether `recordFolder` holds a recorded BMP whose picture is, to the
// letter, the canvas of the JPEG as libjpeg decodes it.
::testing::AssertionResult recordedTheCanvasOf(const std::filesystem::path& recordFolder,
                                               const Bytes& jpeg);

}  // namespace fixtures
