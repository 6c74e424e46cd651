// The atomic output on Windows: a file under a temporary name from the
// start, held open without sharing its deletion until it is moved over the
// final name.
#include "base/atomic_output.h"

#include "base/win32/windows_api.h"

#include <utility>

namespace hueframe::base {

namespace {

// Other writers of the folder may hold names of the form; a few fresh names
// are plenty before giving up.
constexpr int kCreateAttempts = 64;
// The most one WriteFile call is given.
constexpr DWORD kMaxWriteChunk = DWORD{1} << 24;
constexpr std::uint64_t kFileTimeTicksPerSecond = 10'000'000;  // 100 ns

bool isOlderThan(const FILETIME& time, std::int64_t seconds) noexcept {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
    };
    return ticks(now) >= ticks(time) &&
           ticks(now) - ticks(time) >=
               static_cast<std::uint64_t>(seconds) * kFileTimeTicksPerSecond;
}

// Removes the temporary files of the form that writers which have ended left
// in the folder (empty, or ending in a separator). A live writer holds its
// file open without sharing its deletion, so the delete is refused for it;
// anything else under such a name is left alone.
void removeLeftovers(const std::string& folder, const TemporaryNames& names) {
    WIN32_FIND_DATAA found{};
    const std::string pattern = folder + names.prefix + "*" + std::string(names.suffix);
    const HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
            isTemporaryName(found.cFileName, names) &&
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

std::uint64_t AtomicOutput::uniqueBits(int attempt) noexcept {
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    return (static_cast<std::uint64_t>(now.QuadPart) << 8) ^
           (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 40) ^
           (static_cast<std::uint64_t>(::GetCurrentThreadId()) << 20) ^
           static_cast<std::uint64_t>(attempt);
}

bool AtomicOutput::failed() noexcept {
    m_error = ::GetLastError();
    return false;
}

AtomicOutput::~AtomicOutput() {
    if (m_file) ::CloseHandle(m_file);
    if (m_created && !m_committed && temporaryIsOurs()) ::DeleteFileA(m_temporaryName.c_str());
}

bool AtomicOutput::create(std::string_view finalPath, const TemporaryNames& names) {
    const std::size_t slash = finalPath.find_last_of("\\/");
    // Without calls relative to a folder, the names carry the folder.
    m_folderPrefix =
        slash == std::string_view::npos ? std::string_view() : finalPath.substr(0, slash + 1);
    m_finalName = finalPath;
    m_names = names;
    // Room for a temporary name, made without allocating.
    m_temporaryName.reserve(m_folderPrefix.size() + m_names.prefix.size() + m_names.maxLength +
                            m_names.suffix.size());
    if (m_folderPrefix.size() == finalPath.size()) {
        m_error = ERROR_INVALID_NAME;
        return false;
    }

    removeLeftovers(m_folderPrefix, m_names);
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        nameTemporary(attempt);
        // CREATE_NEW also refuses a link planted under the name.
        file = ::CreateFileA(m_temporaryName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) break;
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) return failed();
    if (!identify(file, m_device, m_inode)) {
        failed();
        ::CloseHandle(file);
        ::DeleteFileA(m_temporaryName.c_str());
        return false;
    }
    m_file = file;
    m_created = true;
    return true;
}

bool AtomicOutput::write(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const DWORD chunk = size < kMaxWriteChunk ? static_cast<DWORD>(size) : kMaxWriteChunk;
        DWORD written = 0;
        if (!::WriteFile(m_file, bytes, chunk, &written, nullptr) || written == 0) return failed();
        bytes += written;
        size -= written;
    }
    return true;
}

AtomicOutput::Commit AtomicOutput::commit(WriteBack writeBack) noexcept {
    if (writeBack == WriteBack::kToDisk && !::FlushFileBuffers(m_file)) {
        failed();
        return Commit::kNotOnDisk;
    }
    if (!::CloseHandle(std::exchange(m_file, nullptr))) {
        failed();
        return Commit::kNotOnDisk;
    }
    if (!temporaryIsOurs()) {
        // Another file under our name: ours is gone, and that one is not to
        // be put in its place.
        const DWORD code = ::GetLastError();
        m_error = code != ERROR_SUCCESS ? code : ERROR_ALREADY_EXISTS;
        return Commit::kNotReplaced;
    }
    // Replaces a file or a link at the final name; never writes through it.
    if (!::MoveFileExA(m_temporaryName.c_str(), m_finalName.c_str(),
                       MOVEFILE_REPLACE_EXISTING |
                           (writeBack == WriteBack::kToDisk ? MOVEFILE_WRITE_THROUGH : 0))) {
        failed();
        return Commit::kNotReplaced;
    }
    m_committed = true;
    return Commit::kDone;
}

bool AtomicOutput::temporaryIsOurs() const noexcept {
    ::SetLastError(ERROR_SUCCESS);
    // No access rights asked: this open works while our handle denies sharing.
    const HANDLE file = ::CreateFileA(
        m_temporaryName.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    const bool known = identify(file, volume, index);
    ::CloseHandle(file);
    if (known) ::SetLastError(ERROR_SUCCESS);
    return known && volume == m_device && index == m_inode;
}

}  // namespace hueframe::base
