#include "base/win32/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>

#include "input_file.h"

namespace hueframe::encoder {

namespace {

// One ReadFile moves at most a DWORD's worth; stay well below it.
constexpr std::size_t kMaxReadChunk = std::size_t{1} << 30;

HANDLE osHandle(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

}  // namespace

InputFile::~InputFile() {
    if (m_fd >= 0) ::_close(m_fd);  // closes the system handle too
}

bool InputFile::open(const char* path) noexcept {
    // Only a file on disk: a pipe, a device or a folder under the name is
    // refused before anything could wait on it.
    const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !::GetFileSizeEx(file, &size) ||
        size.QuadPart < 0) {
        ::CloseHandle(file);
        return false;
    }
    // The descriptor is what the class holds on every platform.
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

std::int64_t InputFile::readSome(std::uint64_t offset, void* buffer, std::size_t count) noexcept {
    const std::size_t chunk = count < kMaxReadChunk ? count : kMaxReadChunk;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!::ReadFile(osHandle(m_fd), buffer, static_cast<DWORD>(chunk), &got, &at)) return -1;
    return got;
}

}  // namespace hueframe::encoder
