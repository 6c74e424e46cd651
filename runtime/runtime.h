// The host runtime's services for the program itself: the program folder,
// files, the library loader, the run's path texts, and what the library's
// installed headers (errors.h, picture.h) hold. Internal: not installed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <hueframe/runtime/errors.h>
#include <hueframe/runtime/picture.h>

namespace hueframe::runtime {

// The running executable's file name without folder and extension, never
// empty: where the platform cannot tell it, kFallbackProgramName.
std::string exeName();
inline constexpr std::string_view kFallbackProgramName = "hueframe";

// The folder holding the running executable, without a trailing separator
// (only a root keeps its separator).
std::string programFolder();

// How many platform objects (device contexts, bitmaps, DrawDib contexts) are
// alive: the leak check at the end of a sanitizer build's run. Windows keeps
// no count of its own objects for us: 0 there.
#ifdef _WIN32
inline std::size_t liveObjects() { return 0; }
#else
std::size_t liveObjects();
#endif

// The separator used in the run's path texts and its base-name scan.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr std::string_view kSharedLibrarySuffix = ".dll";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr std::string_view kSharedLibrarySuffix = ".so";
#endif

// Deletes a file; raises 53 when it is missing, 75 when it cannot be deleted.
void killFile(const std::string& path);

// What a failed library load says: the loader's text `why`, naming the
// library's file once (in front, unless the text holds it already).
std::string libraryFailure(const std::string& fileName, const std::string& why);

// A shared library loaded by file name from the program folder (on Windows
// from there or System32), never from the current folder or a search path.
class Library {
public:
    // Raises 48 when the library cannot be loaded.
    explicit Library(const std::string& fileName);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Raises 453 when the library lacks the function.
    void* function(const std::string& name) const;

private:
    void* m_handle = nullptr;
    std::string m_fileName;
};

}  // namespace hueframe::runtime
