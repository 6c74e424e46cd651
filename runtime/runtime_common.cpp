// The parts of the runtime services that are the same on every platform.
#include <utility>

#include <hueframe/runtime/runtime.h>

namespace hueframe::runtime {

RaisedError::RaisedError(std::int32_t number, std::string source, std::string description)
    : m_number(number), m_source(std::move(source)), m_description(std::move(description)) {}

void raiseError(std::int32_t number, std::string source, std::string description) {
    throw RaisedError(number, std::move(source), std::move(description));
}

std::string libraryFailure(const std::string& fileName, const std::string& why) {
    if (why.empty()) return fileName;
    // The loader's text usually starts with the file's name already.
    if (why.find(fileName) != std::string::npos) return why;
    return fileName + ": " + why;
}

}  // namespace hueframe::runtime
