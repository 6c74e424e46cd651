// The run's guards on Windows: a named mutex for the work folder, and file
// stamps from the file's own information. The program gets no signals for a
// closed pipe, a file-size limit or a request to end, so those guards have
// nothing to do.
#include <hueframe/runtime/run_guard.h>

#include "base/win32/windows_api.h"

#include <cstdint>
#include <cwchar>
#include <vector>

#include <hueframe/runtime/runtime.h>

namespace hueframe::runtime {

void ignoreWriteSignals() {}

namespace {

constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

class Handle {
public:
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() {
        if (valid()) CloseHandle(m_h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return m_h != INVALID_HANDLE_VALUE && m_h != nullptr; }
    HANDLE get() const { return m_h; }

private:
    HANDLE m_h;
};

std::string systemText(DWORD code) {
    char buffer[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == '.')) --n;
    return n > 0 ? std::string(buffer, n) : "error " + std::to_string(code);
}

[[noreturn]] void raiseFolderError(const char* doing, const std::string& folder, DWORD code) {
    raiseError(err::kPathFileAccess, exeName(),
               std::string("Path/File access error: cannot ") + doing + " the work folder " +
                   folder + ": " + systemText(code));
}

// The folder's final path (links and short names resolved, letter case
// folded: the file system ignores it), which every way of naming the folder
// leads to.
std::wstring finalPath(HANDLE folder) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetFinalPathNameByHandleW(folder, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < buffer.size()) {
            CharUpperBuffW(buffer.data(), n);
            return std::wstring(buffer.data(), n);
        }
        buffer.resize(n + 1);
    }
}

// A mutex name from the path: the names are short, the paths may not be.
std::wstring mutexName(const std::wstring& path) {
    std::uint64_t hash = kFnvOffset;
    for (const wchar_t c : path) {
        hash = (hash ^ static_cast<std::uint16_t>(c)) * kFnvPrime;
    }
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"Global\\hueframe-work-folder-%016llx",
                  static_cast<unsigned long long>(hash));
    return name;
}

}  // namespace

WorkFolderLock::WorkFolderLock(const std::string& folder) {
    const Handle handle(CreateFileA(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.valid()) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
        raiseFolderError("open", folder, code);
    }
    const std::wstring path = finalPath(handle.get());
    if (path.empty()) raiseFolderError("name", folder, GetLastError());
    const std::wstring name = mutexName(path);
    // Made by the first run, opened by the others. A run that dies holding
    // it abandons it, which hands it to the next one waiting.
    m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!m_mutex && GetLastError() == ERROR_ACCESS_DENIED)
        m_mutex = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
    if (!m_mutex) raiseFolderError("lock", folder, GetLastError());
    const DWORD waited = WaitForSingleObject(m_mutex, INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        const DWORD code = GetLastError();
        CloseHandle(m_mutex);
        m_mutex = nullptr;
        raiseFolderError("lock", folder, code);
    }
}

WorkFolderLock::~WorkFolderLock() {
    if (!m_mutex) return;
    ReleaseMutex(m_mutex);
    CloseHandle(m_mutex);
}

TerminationCleanup::TerminationCleanup() = default;
TerminationCleanup::~TerminationCleanup() = default;
TerminationCleanup::Deferred::Deferred() = default;
TerminationCleanup::Deferred::~Deferred() = default;
void TerminationCleanup::removeOnTermination(const std::string& path) { m_path = path; }
void TerminationCleanup::keepOnTermination() { m_path.clear(); }

FileStamp fileStamp(const std::string& path) {
    FileStamp stamp;
    const Handle file(
        CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info)) return stamp;
    stamp.exists = true;
    stamp.regular =
        !(info.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
    stamp.device = info.dwVolumeSerialNumber;
    stamp.file = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    stamp.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    stamp.written =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime);
    if (GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic))
        stamp.changed = basic.ChangeTime.QuadPart;
    return stamp;
}

}  // namespace hueframe::runtime
