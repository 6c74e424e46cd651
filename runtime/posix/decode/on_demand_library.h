// A shared library opened the first time a decoder needs it rather than at
// start-up: most runs meet only JPEG files, and having the dynamic loader map
// libpng, zlib, libm and giflib into every process would slow the start of
// every run for the few that need them.
#pragma once

#include <cstddef>

namespace platform::posix::decode {

class OnDemandLibrary {
public:
    // Opens the library by its file name (its soname), which must outlive
    // this (a literal); kept open for the process's life. Never throws.
    explicit OnDemandLibrary(const char* fileName) noexcept;
    OnDemandLibrary(const OnDemandLibrary&) = delete;
    OnDemandLibrary& operator=(const OnDemandLibrary&) = delete;

    // Points `function` at the library's function `name`; false, and the
    // failure told by failure(), when the library or the function is missing.
    template <typename Function>
    bool bind(Function*& function, const char* name) noexcept {
        void* address = lookUp(name);
        function = reinterpret_cast<Function*>(address);
        return address != nullptr;
    }

    // Empty while all went well: "cannot load libpng16.so.16: ..." or
    // "libpng16.so.16 lacks png_read_row" otherwise.
    const char* failure() const noexcept { return m_failure; }

private:
    void* lookUp(const char* name) noexcept;

    static constexpr std::size_t kFailureSize = 256;
    const char* m_fileName;
    void* m_handle = nullptr;
    char m_failure[kFailureSize] = {};
};

}  // namespace platform::posix::decode

// Defines `struct Table`, a pointer for each function that LIST names (LIST(X)
// applies X to each name), and `const Table& accessor()`, which opens the
// library and looks the functions up the first time it is called. The
// table's `failure` is "" when all were found, what went wrong otherwise.
#define HUEFRAME_ON_DEMAND_TABLE(Table, accessor, fileName, LIST)                \
    struct Table {                                                               \
        LIST(HUEFRAME_ON_DEMAND_POINTER)                                         \
        const char* failure = "";                                                \
    };                                                                           \
    const Table& accessor() {                                                    \
        static const Table table = [] {                                          \
            static ::platform::posix::decode::OnDemandLibrary library(fileName); \
            Table bound;                                                         \
            bool all = true;                                                     \
            LIST(HUEFRAME_ON_DEMAND_BIND)                                        \
            if (!all) bound.failure = library.failure();                         \
            return bound;                                                        \
        }();                                                                     \
        return table;                                                            \
    }
// The argument names a member, which no parentheses may enclose.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define HUEFRAME_ON_DEMAND_POINTER(name) decltype(&::name) name = nullptr;
#define HUEFRAME_ON_DEMAND_BIND(name) all = library.bind(bound.name, #name) && all;
