// The parts of the runtime services that are the same on every platform.
#include <utility>

#include "platform/runtime.h"

namespace platform {

RaisedError::RaisedError(std::int32_t number, std::string source, std::string description)
    : m_number(number), m_source(std::move(source)), m_description(std::move(description)) {}

void raiseError(std::int32_t number, std::string source, std::string description) {
    throw RaisedError(number, std::move(source), std::move(description));
}

}  // namespace platform
