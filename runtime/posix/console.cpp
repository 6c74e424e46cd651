/*
 * Both writers pass their text unchanged through one helper to a C stream.
 */
#include <cstdio>

#include "runtime/console.h"

namespace console {

namespace {
void write(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    // Without this, buffered stdout text could appear after later stderr text.
    std::fflush(stream);
}
}  // namespace

void writeOut(std::string_view text) { write(stdout, text); }
void writeError(std::string_view text) { write(stderr, text); }

}  // namespace console
