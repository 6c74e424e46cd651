// Where the program's few lines of text go: standard output and standard
// error. On Windows, a GUI program, a stream the process was not given goes
// to the console of the process that started it, if there is one.
#pragma once

#include <string_view>

namespace console {

// Writes the text as it is; its line ends become the platform's.
void writeOut(std::string_view text);
void writeError(std::string_view text);

}  // namespace console
