// The program's names and folder, deleting a file, and the file helpers the
// other pieces share.
#include <hueframe/runtime/win32/files.h>

#include <vector>

#include <hueframe/runtime/runtime.h>

namespace hueframe::runtime {

namespace win32 {

std::string systemText(DWORD code) {
    char buffer[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, buffer, sizeof buffer, nullptr);
    std::string text(buffer, n);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(code) : text;
}

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return ".";
    // "C:\" keeps its separator: it is a root.
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

[[noreturn]] void raiseFileError(DWORD code, const std::string& path, const char* doing) {
    const std::string detail = std::string(doing) + " " + path + ": " + systemText(code);
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
            if (!isFolder(parentFolder(path)))
                raiseError(err::kPathNotFound, exeName(), "Path not found: " + detail);
            raiseError(err::kFileNotFound, exeName(), "File not found: " + detail);
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            raiseError(err::kPathNotFound, exeName(), "Path not found: " + detail);
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            raiseError(err::kOutOfMemory, exeName(), "Out of memory: " + detail);
        default:
            raiseError(err::kPathFileAccess, exeName(), "Path/File access error: " + detail);
    }
}

}  // namespace win32

namespace {

using win32::parentFolder;
using win32::systemText;

std::string moduleFileName() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::string(buffer.data(), n);
        // Cut short: the call fills the buffer and stops.
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Names and folders

std::string exeName() {
    const std::string name = programNameIn(moduleFileName());
    return name.empty() ? std::string(kFallbackProgramName) : name;
}

std::string programFolder() {
    const std::string path = moduleFileName();
    if (path.empty()) {
        const DWORD code = GetLastError();
        raiseError(err::kPathNotFound, exeName(),
                   "Path not found: the program folder: " + systemText(code));
    }
    // A root keeps its separator, as on Linux.
    return parentFolder(path);
}

void killFile(const std::string& path) {
    if (!DeleteFileA(path.c_str())) win32::raiseFileError(GetLastError(), path, "cannot delete");
}

}  // namespace hueframe::runtime
