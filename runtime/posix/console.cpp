#include <cerrno>
#include <cstdio>
#include <cstring>

#include <hueframe/runtime/console.h>

namespace hueframe::runtime::console {

namespace {
// False with errno set when not all of the text reached the stream's file.
bool write(std::FILE* stream, std::string_view text) {
    const bool whole = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && whole;
}
}  // namespace

bool writeOut(std::string_view text, std::string* failure) {
    if (write(stdout, text)) return true;
    if (failure) *failure = std::strerror(errno);
    return false;
}

void writeError(std::string_view text) { write(stderr, text); }

}  // namespace hueframe::runtime::console
