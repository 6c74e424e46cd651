/*
 * Builds the argument and environment arrays for execve: each function gathers its entries in
 * order and hands them to ExecStrings, which keeps the text and the pointers to it together.
 */
#include "tests/app/posix/child_process.h"

#include <cstdlib>
#include <utility>

namespace fixtures {

ExecStrings::ExecStrings(std::vector<std::string> strings) : m_strings(std::move(strings)) {
    m_pointers.reserve(m_strings.size() + 1);
    // Points into the member, after the move: a short string may hold its text inside the string
    // object itself.
    for (auto& string : m_strings) m_pointers.push_back(string.data());
    m_pointers.push_back(nullptr);
}

ExecStrings childEnvironment(const std::map<std::string, std::string>& environment,
                             const std::vector<std::string>& first) {
    std::vector<std::string> entries = {"PATH=/usr/bin:/bin"};
    entries.insert(entries.end(), first.begin(), first.end());
    // A variable that is not set adds no entry.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            entries.push_back(std::string(name) + "=" + value);
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return ExecStrings(std::move(entries));
}

ExecStrings childArguments(const std::string& executable,
                           const std::vector<std::string>& arguments) {
    std::vector<std::string> entries = {executable};
    entries.insert(entries.end(), arguments.begin(), arguments.end());
    return ExecStrings(std::move(entries));
}

}  // namespace fixtures
