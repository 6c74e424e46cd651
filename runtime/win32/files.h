// Files on Windows, for the runtime's pieces: an owned handle, the system's
// text for an error code, and a failed file call turned into the runtime's
// error.
#pragma once

#include "base/win32/windows_api.h"

#include <string>

namespace hueframe::runtime::win32 {

// The most one ReadFile or WriteFile call is given.
inline constexpr DWORD kMaxTransferChunk = DWORD{1} << 24;

class FileHandle {
public:
    explicit FileHandle(HANDLE h = INVALID_HANDLE_VALUE) : m_handle(h) {}
    ~FileHandle() {
        if (valid()) CloseHandle(m_handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The system's text for an error code, without its closing full stop.
std::string systemText(DWORD code);

// The folder of `path`: "." for a bare name; a root keeps its separator.
std::string parentFolder(const std::string& path);

bool isFolder(const std::string& path);

// Turns the code of a failed file call into the runtime's error.
[[noreturn]] void raiseFileError(DWORD code, const std::string& path, const char* doing);

}  // namespace hueframe::runtime::win32
