// The kernel calls of the surface's BMP writer, under their Win32 names.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include <hueframe/winapi/types.h>

namespace hueframe::winapi {
#ifdef _WIN32
using ::CloseHandle;
using ::CreateFileA;
using ::FormatMessageA;
using ::GetLastError;
using ::GlobalFree;
using ::GlobalLock;
using ::GlobalUnlock;
using ::SetLastError;
using ::WriteFile;
using SIZE_T = ::SIZE_T;
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);  // through the layer, as gdi.h says
// The Windows headers make RtlMoveMemory a macro for memmove, so a call
// written winapi::RtlMoveMemory(...) becomes winapi::memmove(...).
using std::memmove;
#else
using SIZE_T = std::size_t;

inline constexpr DWORD kGenericRead = 0x80000000;
inline constexpr DWORD kGenericWrite = 0x40000000;
inline constexpr DWORD kCreateAlways = 2;
inline constexpr DWORD kOpenExisting = 3;
inline constexpr DWORD kFileAttributeNormal = 0x80;
inline constexpr UINT kGmemFixed = 0x0000;
inline constexpr UINT kGmemZeroInit = 0x0040;
inline constexpr DWORD kFormatMessageIgnoreInserts = 0x0200;
inline constexpr DWORD kFormatMessageFromSystem = 0x1000;
inline const HANDLE kInvalidHandleValue = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// Opens or creates a file. Share mode 0 admits no other opener through this
// layer while the file is open. kInvalidHandleValue on failure, with the
// system's error code (an errno value) for GetLastError.
HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   void* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, void* lpOverlapped);
BOOL CloseHandle(HANDLE hObject);

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
LPVOID GlobalLock(HGLOBAL hMem);
BOOL GlobalUnlock(HGLOBAL hMem);
HGLOBAL GlobalFree(HGLOBAL hMem);  // null on success

void RtlMoveMemory(void* Destination, const void* Source, SIZE_T Length);

// With kFormatMessageFromSystem: the C library's message for an errno value,
// into a buffer of nSize characters (the terminating zero included); returns
// the characters written without the zero, 0 when there is no message for the
// code or it does not fit.
DWORD FormatMessageA(DWORD dwFlags, const void* lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     char* lpBuffer, DWORD nSize, va_list* Arguments);

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);
#endif
}  // namespace hueframe::winapi

namespace hueframe::winapi {
// Not a Win32 call: the layer's record that one of its allocating calls (a
// device context, a bitmap, a block transfer's working memory, a memory
// block) failed for want of memory since the process started. The classes
// above report such a failure as a Boolean or not at all (CreateFromPicture);
// a caller that must know asks here after its steps.
bool memoryRanShort() noexcept;
void noteMemoryShortage() noexcept;
}  // namespace hueframe::winapi

#ifdef _WIN32
namespace hueframe::winapi {
inline constexpr DWORD kGenericRead = GENERIC_READ;
inline constexpr DWORD kGenericWrite = GENERIC_WRITE;
inline constexpr DWORD kCreateAlways = CREATE_ALWAYS;
inline constexpr DWORD kOpenExisting = OPEN_EXISTING;
inline constexpr DWORD kFileAttributeNormal = FILE_ATTRIBUTE_NORMAL;
inline constexpr UINT kGmemFixed = GMEM_FIXED;
inline constexpr UINT kGmemZeroInit = GMEM_ZEROINIT;
inline constexpr DWORD kFormatMessageIgnoreInserts = FORMAT_MESSAGE_IGNORE_INSERTS;
inline constexpr DWORD kFormatMessageFromSystem = FORMAT_MESSAGE_FROM_SYSTEM;
inline const HANDLE kInvalidHandleValue = INVALID_HANDLE_VALUE;
}  // namespace hueframe::winapi
#endif
