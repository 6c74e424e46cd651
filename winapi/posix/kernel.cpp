// The kernel subset on Linux: files as numbered handles over descriptors,
// fixed global memory blocks, and the C library's messages for errno codes.
#include <hueframe/winapi/kernel.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <new>
#include <set>
#include <string>

namespace hueframe::winapi {

namespace {

// Each thread sees only the errors of its own calls.
thread_local DWORD t_lastError = 0;

// Open files by handle value. Handles count up and are never reused, so a
// closed handle stays invalid.
struct FileTable {
    std::map<std::uintptr_t, int> open;
    // Counting starts above 0, so a null handle is never found in the map.
    std::uintptr_t next = 0x100;
};

FileTable& files() {
    static FileTable table;
    return table;
}

// The blocks handed out by GlobalAlloc and not yet freed. The other Global functions look a
// pointer up here first, so an unknown one is refused and never reaches free().
std::set<void*>& globalBlocks() {
    static std::set<void*> blocks;
    return blocks;
}

int descriptorOf(HANDLE h) {
    const auto it = files().open.find(reinterpret_cast<std::uintptr_t>(h));
    return it == files().open.end() ? -1 : it->second;
}

// Returns 0 so that BOOL functions can write return fail(code); functions returning a handle or
// pointer ignore that and return their own failure value.
BOOL fail(int code) {
    t_lastError = static_cast<DWORD>(code);
    return 0;
}

}  // namespace

HANDLE CreateFileA(const char* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   void* /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD /*dwFlagsAndAttributes*/, HANDLE hTemplateFile) {
    if (!lpFileName || hTemplateFile || !*lpFileName) {
        fail(ENOENT);
        return kInvalidHandleValue;
    }
    const bool read = dwDesiredAccess & kGenericRead;
    const bool write = dwDesiredAccess & kGenericWrite;
    // O_NONBLOCK keeps the open itself from hanging, as it would on a FIFO with no peer. It is
    // cleared again below, so later writes block normally.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // A request for neither read nor write access opens the file read-only.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (dwCreationDisposition == kCreateAlways) {
        flags |= O_CREAT;
    } else if (dwCreationDisposition != kOpenExisting) {
        fail(EINVAL);
        return kInvalidHandleValue;
    }
    // Not O_TRUNC: an existing file is emptied only once we know that nobody
    // else holds it.
    const int fd = ::open(lpFileName, flags, 0644);
    if (fd < 0) {
        fail(errno);
        return kInvalidHandleValue;
    }
    // The code arrives by value, so errno is read before close() can change it.
    auto refuse = [fd](int code) {
        ::close(fd);
        fail(code);
        return kInvalidHandleValue;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return refuse(errno);
    // Linux lets a directory be opened read-only, so it has to be turned away here.
    if (S_ISDIR(st.st_mode)) return refuse(EISDIR);
    // Share mode 0 takes an advisory lock that lasts until the descriptor is closed. LOCK_NB makes
    // a held lock an immediate EBUSY instead of a wait.
    if (dwShareMode == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refuse(errno == EWOULDBLOCK ? EBUSY : errno);
    // Comes after the lock, so a refused open leaves the contents alone. Only regular files are
    // cut, since ftruncate fails on pipes and terminals.
    if (dwCreationDisposition == kCreateAlways && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0)
        return refuse(errno);
    const int blocking = ::fcntl(fd, F_GETFL);
    if (blocking >= 0) ::fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK);

    // The number is used up even if the insertion below fails.
    const std::uintptr_t handle = files().next++;
    try {
        files().open[handle] = fd;
    } catch (const std::bad_alloc&) {
        noteMemoryShortage();
        return refuse(ENOMEM);
    }
    t_lastError = 0;
    return reinterpret_cast<HANDLE>(handle);
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite,
               DWORD* lpNumberOfBytesWritten, void* /*lpOverlapped*/) {
    // Set first, so the count is defined on every early return.
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
    const int fd = descriptorOf(hFile);
    if (fd < 0) return fail(EBADF);
    if (!lpBuffer && nNumberOfBytesToWrite > 0) return fail(EFAULT);
    const auto* data = static_cast<const std::uint8_t*>(lpBuffer);
    DWORD done = 0;
    // write() may accept less than it was given: of 10 bytes it might take 4, and the next round
    // offers the other 6. A length of 0 succeeds without calling write() at all.
    while (done < nNumberOfBytesToWrite) {
        const ssize_t n = ::write(fd, data + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Bytes written before the error are still reported.
            if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
            return fail(errno);
        }
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
    return 1;
}

BOOL CloseHandle(HANDLE hObject) {
    const auto it = files().open.find(reinterpret_cast<std::uintptr_t>(hObject));
    if (it == files().open.end()) return fail(EBADF);
    const int fd = it->second;
    // Forgotten before close(), so the handle is invalid even when close() reports an error; Linux
    // has released the descriptor by then as well.
    files().open.erase(it);
    return ::close(fd) == 0 ? 1 : fail(errno);
}

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    // A request for 0 bytes gets 1, so a null result always means failure.
    void* block = uFlags & kGmemZeroInit ? std::calloc(1, dwBytes ? dwBytes : 1)
                                         : std::malloc(dwBytes ? dwBytes : 1);
    try {
        if (block) {
            globalBlocks().insert(block);
            return block;
        }
    } catch (const std::bad_alloc&) {
        // The block could not be recorded, so it is released, and the call ends like a failed
        // malloc.
        std::free(block);
    }
    noteMemoryShortage();
    fail(ENOMEM);
    return nullptr;
}

LPVOID GlobalLock(HGLOBAL hMem) {
    if (!globalBlocks().count(hMem)) {
        fail(EINVAL);
        return nullptr;
    }
    // A block is its own handle, so locking returns the same pointer.
    return hMem;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
    // Fixed blocks are never locked in the counting sense: FALSE with no error.
    if (!globalBlocks().count(hMem)) return fail(EINVAL);
    // The return value is 0 either way; only the cleared error tells this case from an unknown
    // block.
    t_lastError = 0;
    return 0;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
    // Erasing doubles as the check: a second free of the same block finds nothing and returns the
    // handle, which signals failure.
    if (!globalBlocks().erase(hMem)) {
        fail(EINVAL);
        return hMem;
    }
    std::free(hMem);
    return nullptr;
}

void RtlMoveMemory(void* Destination, const void* Source, SIZE_T Length) {
    // memmove must not be given null pointers even for zero bytes, so an empty move skips it.
    if (Length) std::memmove(Destination, Source, Length);
}

DWORD FormatMessageA(DWORD dwFlags, const void* /*lpSource*/, DWORD dwMessageId,
                     DWORD /*dwLanguageId*/, char* lpBuffer, DWORD nSize, va_list* /*Arguments*/) {
    if (!(dwFlags & kFormatMessageFromSystem) || !lpBuffer) {
        fail(EINVAL);
        return 0;
    }
    // glibc names every code it does not know "Unknown error N": no message.
    const char* known = ::strerrordesc_np(static_cast<int>(dwMessageId));
    if (!known) {
        fail(ENOENT);
        return 0;
    }
    const std::size_t length = std::strlen(known);
    // The terminator must fit too: "Permission denied" has 17 characters, needs nSize of at least
    // 18 and returns 17. A message that does not fit is refused, not cut short.
    if (length + 1 > nSize) {
        fail(ENOBUFS);
        return 0;
    }
    std::memcpy(lpBuffer, known, length + 1);
    return static_cast<DWORD>(length);
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

}  // namespace hueframe::winapi
