#if !defined(_WIN32)

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"

namespace kesto {

namespace {

// Other writers of the folder may hold names of our pattern; a few fresh
// random names are plenty before giving up.
constexpr int kCreateAttempts = 64;

// rw-r--r-- before the umask, as an ordinary new file.
constexpr mode_t kOutputMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

#ifdef O_PATH
// Enough to name the folder in *at() calls, without needing read permission on it.
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

std::uint64_t randomBits(int attempt) noexcept {
    std::uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    // No entropy yet (early boot): uniqueness is all O_EXCL needs from us.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
           static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(getpid()) << 40) ^
           static_cast<std::uint64_t>(attempt);
}

std::string temporaryName(int attempt) {
    char name[sizeof ".kestojpg-0123456789abcdef.tmp"];
    std::snprintf(name, sizeof name, ".kestojpg-%016llx.tmp",
                  static_cast<unsigned long long>(randomBits(attempt)));
    return name;
}

}  // namespace

AtomicFile::~AtomicFile() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_created && !m_committed && temporaryIsOurs())
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    if (m_folderFd >= 0) ::close(m_folderFd);
}

bool AtomicFile::create(const char* finalPath) {
    const std::string_view path(finalPath);
    const std::size_t slash = path.rfind('/');
    const bool bare = slash == std::string_view::npos;
    const std::string folder(bare         ? std::string_view(".")
                             : slash == 0 ? std::string_view("/")
                                          : path.substr(0, slash));
    m_finalName = bare ? path : path.substr(slash + 1);
    if (m_finalName.empty()) return false;

    m_folderFd = ::open(folder.c_str(), kFolderOpenFlags);
    if (m_folderFd < 0) return false;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        m_temporaryName = temporaryName(attempt);
        // O_EXCL also refuses a symbolic link planted under the name.
        m_fd = ::openat(m_folderFd, m_temporaryName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOutputMode);
        if (m_fd >= 0) break;
        if (errno != EEXIST) return false;
    }
    if (m_fd < 0) return false;
    struct stat info {};
    if (::fstat(m_fd, &info) != 0) {
        ::close(m_fd);
        m_fd = -1;
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
        return false;
    }
    m_created = true;
    m_device = static_cast<std::uint64_t>(info.st_dev);
    m_inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool AtomicFile::write(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A short count is how a file size limit or a nearly full disk shows
        // first; the next call reports the error.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

Status AtomicFile::commit() noexcept {
    if (!writeBack()) return Status::kWriteFailed;
    const int fd = m_fd;
    m_fd = -1;
    // Some file systems report a failed write-back only at close.
    if (::close(fd) != 0) return Status::kWriteFailed;
    if (!temporaryIsOurs()) return Status::kCannotReplaceOutput;
    if (::renameat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_finalName.c_str()) != 0)
        return Status::kCannotReplaceOutput;
    m_committed = true;
    return Status::kOk;
}

// The file's data goes to the disk before the rename is made, so that after a
// crash the name holds the earlier output or the complete new one, never an
// empty or partial file. Only this file's pages are written and waited for:
// fsync would also commit the file system's journal, and with it every other
// program's pending data (on ext4 the calling program's freshly written input
// among them), which measured up to five times the cost of our own write. The
// rename is then as durable as the journal makes it, moments later.
bool AtomicFile::writeBack() const noexcept {
#if defined(__linux__)
    for (;;) {
        if (::sync_file_range(m_fd, 0, 0,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                  SYNC_FILE_RANGE_WAIT_AFTER) == 0)
            return true;
        if (errno == EINTR) continue;
        // A file system that cannot do it (ENOSYS, EINVAL) gets the full flush.
        if (errno != ENOSYS && errno != EINVAL && errno != ESPIPE) return false;
        break;
    }
#endif
    return ::fsync(m_fd) == 0;
}

bool AtomicFile::temporaryIsOurs() const noexcept {
    struct stat info {};
    if (::fstatat(m_folderFd, m_temporaryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return static_cast<std::uint64_t>(info.st_dev) == m_device &&
           static_cast<std::uint64_t>(info.st_ino) == m_inode;
}

}  // namespace kesto

#endif
