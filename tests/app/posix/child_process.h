// What a converter the tests start with execve is handed: its environment and
// its arguments, as the null-ended arrays of pointers execve takes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace fixtures {

// Strings with the null-ended array of pointers into them. Neither copied nor
// moved, so that the pointers stay good for as long as the strings do.
class ExecStrings {
public:
    explicit ExecStrings(std::vector<std::string> strings);
    ExecStrings(const ExecStrings&) = delete;
    ExecStrings& operator=(const ExecStrings&) = delete;

    char* const* data() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

// A started converter's environment: a plain PATH, then `first`, then the
// test run's sanitizer settings (a sanitizer build's converter reports as the
// tests do), then `environment`.
ExecStrings childEnvironment(const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& first = {});

// The executable's path, then its arguments.
ExecStrings childArguments(const std::string& executable,
                           const std::vector<std::string>& arguments);

}  // namespace fixtures
