// Loading a library: from the program's folder, checked first, or System32.
#include "base/win32/windows_api.h"

#include <cstring>
#include <string>

#include <hueframe/runtime/runtime.h>
#include <hueframe/runtime/win32/files.h>
#include <hueframe/runtime/win32/library_file.h>

namespace hueframe::runtime {

using win32::FileHandle;
using win32::systemText;

Library::Library(const std::string& fileName) : m_fileName(fileName) {
    // Only the program's folder and System32: never the current folder or
    // PATH, where a planted DLL of the same name could wait. The one in the
    // program folder is checked first, and loaded by its path while it is
    // held open with writes denied: the file checked is the file loaded.
    const std::string fullPath = programFolder() + kPathSeparator + fileName;
    const FileHandle checked(win32::openLibraryFile(fullPath, fileName));
    const std::string& name = checked.valid() ? fullPath : fileName;
    HMODULE module = LoadLibraryExA(
        name.c_str(), nullptr,
        checked.valid() ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32
                        : LOAD_LIBRARY_SEARCH_SYSTEM32);
    DWORD code = module ? ERROR_SUCCESS : GetLastError();
    if (!module && code == ERROR_INVALID_PARAMETER) {
        // A system without the search flags: name the file beside us in full.
        module = LoadLibraryExA(fullPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        code = module ? ERROR_SUCCESS : GetLastError();
    }
    if (!module)
        raiseError(err::kLibraryNotFound, exeName(),
                   "File not found: " + libraryFailure(fileName, systemText(code)));
    m_handle = reinterpret_cast<void*>(module);
}

Library::~Library() {
    if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
}

void* Library::function(const std::string& name) const {
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(m_handle), name.c_str());
    if (!address)
        raiseError(err::kFunctionNotFound, exeName(),
                   "Can't find entry point " + name + " in " + m_fileName);
    void* result = nullptr;
    static_assert(sizeof result == sizeof address);
    std::memcpy(&result, &address, sizeof result);
    return result;
}

}  // namespace hueframe::runtime
