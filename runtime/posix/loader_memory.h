// Whether the dynamic loader's text for a failed dlopen says it ran out of
// memory, rather than that the library is missing or broken.
#pragma once

#include <cerrno>
#include <cstring>
#include <string_view>

namespace hueframe::runtime::posix {

// glibc appends the system's text for the failure's errno ("Cannot allocate
// memory"), names its allocations ("cannot allocate symbol search list",
// "cannot create shared object descriptor"), or, when even its message
// could not be had, says "out of memory". A few of its allocation failures
// read as a missing file instead: those stay a library that cannot be loaded.
inline bool loaderRanOutOfMemory(std::string_view why) noexcept {
    for (const std::string_view text :
         {std::string_view(std::strerror(ENOMEM)), std::string_view("cannot allocate"),
          std::string_view("cannot create shared object descriptor"),
          std::string_view("out of memory")})
        if (why.find(text) != std::string_view::npos) return true;
    return false;
}

}  // namespace hueframe::runtime::posix
