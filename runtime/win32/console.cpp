// A GUI program has no console of its own, and the standard handles it was
// started with are the only ones it has: a calling program's pipes or files,
// or nothing when it was started from a console. Then the text goes to that
// console, to which the process attaches; no window is ever made for it.
#include "base/win32/windows_api.h"

#include <string>

#include <hueframe/runtime/console.h>

namespace hueframe::runtime::console {

namespace {

bool isUsable(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    // An unknown type with an error is a handle value that is no handle.
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// The console of the process that started this one, opened once; invalid
// when that process has none. A process already attached to a console
// (where the platform hands a GUI program its parent's) writes to that one.
class ParentConsole {
public:
    ParentConsole() {
        if (AttachConsole(ATTACH_PARENT_PROCESS) || GetLastError() == ERROR_ACCESS_DENIED)
            m_handle =
                CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    ~ParentConsole() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    ParentConsole(const ParentConsole&) = delete;
    ParentConsole& operator=(const ParentConsole&) = delete;
    HANDLE handle() const { return m_handle; }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

HANDLE target(DWORD which) {
    const HANDLE given = GetStdHandle(which);
    if (isUsable(given)) return given;
    static const ParentConsole parent;
    return parent.handle();
}

// ERROR_SUCCESS when all of the text was written, else the failure's code. A
// GUI program started with no handles and no console has nowhere to write,
// which is no failure of the write.
DWORD write(DWORD which, std::string_view text) {
    const HANDLE handle = target(which);
    if (handle == INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
    // CR LF line ends, as the C runtime's text streams write them.
    std::string bytes;
    bytes.reserve(text.size() + 4);
    for (const char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    const char* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(handle, next, static_cast<DWORD>(left), &written, nullptr))
            return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        next += written;
        left -= written;
    }
    return ERROR_SUCCESS;
}

std::string systemText(DWORD code) {
    char buffer[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == '.')) --n;
    return n > 0 ? std::string(buffer, n) : "error " + std::to_string(code);
}

}  // namespace

bool writeOut(std::string_view text, std::string* failure) {
    const DWORD code = write(STD_OUTPUT_HANDLE, text);
    if (code == ERROR_SUCCESS) return true;
    if (failure) *failure = systemText(code);
    return false;
}

void writeError(std::string_view text) { write(STD_ERROR_HANDLE, text); }

}  // namespace hueframe::runtime::console
