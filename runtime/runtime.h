// The host runtime's services: raised errors, the program folder, pictures,
// files, the library loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <hueframe/winapi/types.h>

namespace platform {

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

// A decoded picture held as a platform bitmap. Copies share the bitmap:
// pictures are read-only once made, and the last copy frees it.
class StdPicture {
public:
    StdPicture() = default;
    // Takes ownership of a bitmap (it is deleted with the last copy).
    static StdPicture adopt(HBITMAP hBitmap);

    HBITMAP Handle() const noexcept;
    LONG Width() const noexcept;
    LONG Height() const noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(m_data); }

    struct Data;

private:
    friend StdPicture loadPicture(const std::string& path);
    std::shared_ptr<const Data> m_data;
};

// Reads a picture file, recognised by its content (JPEG, BMP, PNG, GIF).
// Raises 53 / 76 for a missing file or folder, 75 for a file that cannot be
// read or is not a regular file, 481 for one that is no picture or cannot be
// decoded completely, 7 when its pixels, with the two 24-bit surfaces of its
// size a run copies them into, would not fit the memory the process can have
// (refused before they are decoded).
//
// While the picture last loaded is alive, it is shared rather than decoded
// again: a load of its path reads the file it came from, kept open, whatever
// the name holds by then (481 when that file's bytes have changed), so that
// two loads of one path give one picture; a load of another path gives it
// when that file holds the same bytes, and decodes that file otherwise.
StdPicture loadPicture(const std::string& path);

// Writes a picture as an uncompressed 24-bit BMP file, replacing a file of that
// name only once the new one is complete. First removes the temporary files
// for that name which runs that have ended left behind (never a live run's).
// Raises 75 / 76 on failure.
void savePicture(const StdPicture& picture, const std::string& path);

// Deletes a file; raises 53 when it is missing, 75 when it cannot be deleted.
void killFile(const std::string& path);

// What a failed library load says: the loader's text `why`, naming the
// library's file once (in front, unless the text holds it already).
std::string libraryFailure(const std::string& fileName, const std::string& why);

// A shared library loaded by file name through the platform's usual search
// (on Linux the executable's RUNPATH, so the copy beside it is found).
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

}  // namespace platform
