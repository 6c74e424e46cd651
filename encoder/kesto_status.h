// Result codes of KestoBmpToJpg. The numbers are the library's interface
// (documented in Kestojpg.h): never renumber them.
#pragma once

#include <cstdint>

namespace hueframe::encoder {

enum class Status : std::int32_t {
    kOk = 0,
    kBadArguments = 1,
    kCannotReadInput = 2,
    kUnsupportedBmp = 3,
    kTooLarge = 4,
    kCannotCreateOutput = 5,
    kWriteFailed = 6,
    kCannotReplaceOutput = 7,
    kInternalError = 8,
    kOutOfMemory = 9,
};

}  // namespace hueframe::encoder
