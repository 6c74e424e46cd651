// Header-only, like com.h: the library still links nothing of the program's.
#include "../../base/win32/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "atomic_file.h"
#include "temporary_name.h"

namespace hueframe::encoder {

namespace {

// Other writers of the folder may hold names of our pattern; a few fresh
// names are plenty before giving up.
constexpr int kCreateAttempts = 64;
constexpr DWORD kMaxWriteChunk = DWORD{1} << 24;

HANDLE osHandle(int fd) noexcept { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

std::uint64_t uniqueBits(int attempt) noexcept {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(now.QuadPart) << 8) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
           (static_cast<std::uint64_t>(::GetCurrentThreadId()) << 20) ^
           static_cast<std::uint64_t>(attempt);
}

// A temporary file left by a process that has ended is removed, but only once
// it is this many seconds old: a live writer holds its file open without
// sharing its deletion, except for the moment between closing it and moving
// it over the final name.
constexpr std::uint64_t kLeftoverAgeSeconds = 5;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;  // 100 ns

std::string temporaryName(int attempt) {
    char name[sizeof ".kestojpg-0123456789abcdef.tmp"];
    std::snprintf(name, sizeof name, ".kestojpg-%016llx.tmp",
                  static_cast<unsigned long long>(uniqueBits(attempt)));
    return name;
}

bool isOlderThan(const FILETIME& time, std::uint64_t seconds) noexcept {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return ticks(now) >= ticks(time) &&
           ticks(now) - ticks(time) >= seconds * kFileTimeTicksPerSecond;
}

// Removes the temporary files that writers which have ended left in the
// folder (empty, or ending in a separator). A live writer holds its file open
// without sharing its deletion, so the delete is refused for it; anything
// else under such a name is left alone.
void removeLeftovers(const std::string& folder) {
    WIN32_FIND_DATAA found{};
    const std::string pattern =
        folder + std::string(kTemporaryPrefix) + "*" + std::string(kTemporarySuffix);
    const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            isTemporaryName(found.cFileName) &&
            isOlderThan(found.ftLastWriteTime, kLeftoverAgeSeconds))
            ::DeleteFileA((folder + found.cFileName).c_str());
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
}

// The file's identity: the volume and the file index, Windows' device and
// inode.
bool identify(HANDLE file, std::uint64_t& volume, std::uint64_t& index) noexcept {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) return false;
    volume = info.dwVolumeSerialNumber;
    index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace

AtomicFile::~AtomicFile() {
    if (m_fd >= 0) ::_close(m_fd);
    if (m_created && !m_committed && temporaryIsOurs()) ::DeleteFileA(m_temporaryName.c_str());
}

bool AtomicFile::create(const char* finalPath) {
    const std::string_view path(finalPath);
    const std::size_t slash = path.find_last_of("\\/");
    const std::string folder(slash == std::string_view::npos ? std::string_view()
                                                             : path.substr(0, slash + 1));
    m_finalName = std::string(path);
    if (slash != std::string_view::npos && slash + 1 == path.size()) return false;

    removeLeftovers(folder);
    // Without descriptor-relative calls the names carry the folder.
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        m_temporaryName = folder + temporaryName(attempt);
        // CREATE_NEW also refuses a link planted under the name.
        file = ::CreateFileA(m_temporaryName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;
    if (!identify(file, m_device, m_inode)) {
        ::CloseHandle(file);
        ::DeleteFileA(m_temporaryName.c_str());
        return false;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(file);
        ::DeleteFileA(m_temporaryName.c_str());
        return false;
    }
    m_fd = fd;
    m_created = true;
    return true;
}

bool AtomicFile::write(const void* data, std::size_t size) noexcept {
    const HANDLE file = osHandle(m_fd);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const DWORD chunk = size < kMaxWriteChunk ? static_cast<DWORD>(size) : kMaxWriteChunk;
        DWORD written = 0;
        if (!::WriteFile(file, bytes, chunk, &written, nullptr) || written == 0) return false;
        bytes += written;
        size -= written;
    }
    return true;
}

Status AtomicFile::commit() noexcept {
    if (!::FlushFileBuffers(osHandle(m_fd))) return Status::kWriteFailed;
    const int fd = m_fd;
    m_fd = -1;
    if (::_close(fd) != 0) return Status::kWriteFailed;
    if (!temporaryIsOurs()) return Status::kCannotReplaceOutput;
    // Replaces a file or a link at the final name; never writes through it.
    if (!::MoveFileExA(m_temporaryName.c_str(), m_finalName.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Status::kCannotReplaceOutput;
    m_committed = true;
    return Status::kOk;
}

bool AtomicFile::temporaryIsOurs() const noexcept {
    // No access rights asked: this open works while our handle denies sharing.
    const HANDLE file = ::CreateFileA(
        m_temporaryName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    const bool known = identify(file, volume, index);
    ::CloseHandle(file);
    return known && volume == m_device && index == m_inode;
}

}  // namespace hueframe::encoder
