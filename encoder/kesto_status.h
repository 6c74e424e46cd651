// Result codes of KestoBmpToJpg, for the library and for its C++ callers
// (the run). The numbers are the library's interface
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

// The code as the C entry point returns it, for callers that hold the number.
constexpr std::int32_t code(Status status) { return static_cast<std::int32_t>(status); }

}  // namespace hueframe::encoder
