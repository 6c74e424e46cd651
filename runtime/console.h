// Where the program's few lines of text go: standard output and standard
// error. On Windows, a GUI program, a stream the process was not given goes
// to the console of the process that started it, if there is one.
#pragma once

#include <string>
#include <string_view>

namespace hueframe::runtime::console {

// Write the text as it is; its line ends become the platform's. writeOut
// tells whether all of it was written, and else sets `failure` to why (a
// closed pipe, a full disk); a failed writeError has nowhere left to report.
bool writeOut(std::string_view text, std::string* failure = nullptr);
void writeError(std::string_view text);

}  // namespace hueframe::runtime::console
