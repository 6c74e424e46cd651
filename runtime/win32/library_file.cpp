// A DLL cut short makes the loader map sections whose data the file lacks;
// a folder at its name is no library either. Both are refused here, before
// the loader sees the file.
#include <hueframe/runtime/win32/library_file.h>

#include "base/win32/windows_api.h"

#include <cstdint>
#include <vector>

#include <hueframe/runtime/runtime.h>

namespace hueframe::runtime::win32 {

namespace {

std::string systemText(DWORD code) {
    char buffer[256];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, buffer, sizeof buffer, nullptr);
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r' || buffer[n - 1] == '.')) --n;
    return n > 0 ? std::string(buffer, n) : "error " + std::to_string(code);
}

[[noreturn]] void refuse(const std::string& fileName, const std::string& why) {
    raiseError(err::kLibraryNotFound, exeName(), "Error in loading DLL: " + fileName + ": " + why);
}

// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool readAt(HANDLE file, void* to, DWORD size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ReadFile(file, to, size, &got, &at) && got == size;
}

// Why the loader could not map the PE image whole; empty when it can.
std::string peFault(HANDLE file, std::uint64_t fileSize) {
    IMAGE_DOS_HEADER dos{};
    if (!readAt(file, &dos, sizeof dos, 0) || dos.e_magic != IMAGE_DOS_SIGNATURE ||
        dos.e_lfanew < 0)
        return "not a library";
    const auto headersAt = static_cast<std::uint64_t>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    if (!readAt(file, &signature, sizeof signature, headersAt) || signature != IMAGE_NT_SIGNATURE ||
        !readAt(file, &header, sizeof header, headersAt + sizeof signature))
        return "not a library";
    const std::uint64_t sectionsAt =
        headersAt + sizeof signature + sizeof header + header.SizeOfOptionalHeader;
    std::vector<IMAGE_SECTION_HEADER> sections(header.NumberOfSections);
    const auto tableBytes = static_cast<DWORD>(sections.size() * sizeof(IMAGE_SECTION_HEADER));
    if (!sections.empty() && !readAt(file, sections.data(), tableBytes, sectionsAt))
        return "truncated: its section table reaches past the end of the file";
    for (const IMAGE_SECTION_HEADER& section : sections)
        if (section.SizeOfRawData != 0 &&
            (section.PointerToRawData > fileSize ||
             section.SizeOfRawData > fileSize - section.PointerToRawData))
            return "truncated: a section's data reaches past the end of the file";
    return {};
}

}  // namespace

void* openLibraryFile(const std::string& path, const std::string& fileName) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return nullptr;
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            refuse(fileName, "not a regular file");
        refuse(fileName, systemText(code));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::string fault;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        fault = "not a regular file";
    else
        fault = peFault(file, (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    if (!fault.empty()) {
        CloseHandle(file);
        refuse(fileName, fault);
    }
    return file;
}

}  // namespace hueframe::runtime::win32
