// Errors raised by the library and the runtime: a number, a source text and
// a description, as a caller catches them.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace hueframe::runtime {

// The runtime's conventional error numbers.
namespace err {
inline constexpr std::int32_t kOutOfMemory = 7;
inline constexpr std::int32_t kSubscriptOutOfRange = 9;
inline constexpr std::int32_t kFileNotFound = 53;
inline constexpr std::int32_t kLibraryNotFound = 48;
inline constexpr std::int32_t kPathFileAccess = 75;
inline constexpr std::int32_t kPathNotFound = 76;
inline constexpr std::int32_t kFunctionNotFound = 453;
inline constexpr std::int32_t kInvalidPicture = 481;
}  // namespace err

// A raised error: number, source text and description, nothing else.
class RaisedError : public std::exception {
public:
    RaisedError(std::int32_t number, std::string source, std::string description);
    std::int32_t number() const noexcept { return m_number; }
    const std::string& source() const noexcept { return m_source; }
    const std::string& description() const noexcept { return m_description; }
    const char* what() const noexcept override { return m_description.c_str(); }

private:
    std::int32_t m_number;
    std::string m_source;
    std::string m_description;
};

[[noreturn]] void raiseError(std::int32_t number, std::string source, std::string description);

}  // namespace hueframe::runtime
