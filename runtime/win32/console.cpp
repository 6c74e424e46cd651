// A GUI program has no console of its own, and the standard handles it was
// started with are the only ones it has: a calling program's pipes or files,
// or nothing when it was started from a console. Then the text goes to that
// console, to which the process attaches; no window is ever made for it.
#include "base/win32/windows_api.h"

#include <string>

#include "runtime/console.h"

namespace console {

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

void write(DWORD which, std::string_view text) {
    const HANDLE handle = target(which);
    if (handle == INVALID_HANDLE_VALUE) return;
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
        if (!WriteFile(handle, next, static_cast<DWORD>(left), &written, nullptr) || written == 0)
            return;
        next += written;
        left -= written;
    }
}

}  // namespace

void writeOut(std::string_view text) { write(STD_OUTPUT_HANDLE, text); }
void writeError(std::string_view text) { write(STD_ERROR_HANDLE, text); }

}  // namespace console
