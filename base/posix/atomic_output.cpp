// The atomic output on Linux: calls relative to the folder's descriptor, an
// unnamed file linked in at the end where the file system has them, and a
// lock on the file while it has a temporary name.
#include "base/atomic_output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <utility>

namespace hueframe::base {

namespace {

// Other writers of the folder may hold names of the form; a few fresh
// random names are plenty before giving up.
constexpr int kCreateAttempts = 64;

// rw-r--r-- before the umask (or the folder's default ACL), as any new file.
constexpr mode_t kOutputMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

#ifdef O_PATH
// Enough to name the folder in *at() calls, without needing read permission on it.
constexpr int kFolderOpenFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Whether a file made unnamed (O_TMPFILE) can later be given a name: linkat
// reaches it through /proc/self/fd.
bool unnamedFilesCanBeNamed() noexcept {
    static const bool canBeNamed = ::access("/proc/self/fd", F_OK) == 0;
    return canBeNamed;
}

// Removes the temporary files of the form that writers which have ended left
// in the folder (a killed process leaves one when it dies while its file has
// the temporary name). A live writer holds a lock on its file from a moment
// after making it until the file has its final name, so an unlocked file old
// enough is a dead writer's; anything else under such a name is left alone.
void removeLeftovers(int folderFd, const TemporaryNames& names) noexcept {
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), ::closedir);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isTemporaryName(entry->d_name, names)) continue;
        struct stat named {};
        // Nothing but a regular file is opened: opening a device can act.
        if (::fstatat(folderFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || now - named.st_mtime < kLeftoverAgeSeconds)
            continue;
        const int fd =
            ::openat(folderFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev &&
            opened.st_ino == named.st_ino && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folderFd, entry->d_name, 0);
        ::close(fd);
    }
}

}  // namespace

std::uint64_t AtomicOutput::uniqueBits(int attempt) noexcept {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    // No entropy yet (early boot): uniqueness is all O_EXCL needs from us.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
           static_cast<std::uint64_t>(now.tv_sec) ^ (static_cast<std::uint64_t>(::getpid()) << 40) ^
           static_cast<std::uint64_t>(attempt);
}

bool AtomicOutput::failed() noexcept {
    m_error = errno;
    return false;
}

AtomicOutput::~AtomicOutput() {
    if (m_fd >= 0) ::close(m_fd);
    // The temporary name goes while the lock is still held.
    if (m_created && !m_committed && !m_temporaryName.empty() && temporaryIsOurs())
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    if (m_holdFd >= 0) ::close(m_holdFd);
    if (m_folderFd >= 0) ::close(m_folderFd);
}

bool AtomicOutput::create(std::string_view finalPath, const TemporaryNames& names) {
    const std::size_t slash = finalPath.rfind('/');
    const bool bare = slash == std::string_view::npos;
    const std::string folder(bare         ? std::string_view(".")
                             : slash == 0 ? std::string_view("/")
                                          : finalPath.substr(0, slash));
    m_finalName = bare ? finalPath : finalPath.substr(slash + 1);
    m_names = names;
    // Room for a temporary name given in commit(), which must not allocate.
    m_temporaryName.reserve(m_names.prefix.size() + m_names.maxLength + m_names.suffix.size());
    if (m_finalName.empty()) {
        m_error = EISDIR;
        return false;
    }

    m_folderFd = ::open(folder.c_str(), kFolderOpenFlags);
    if (m_folderFd < 0) return failed();
    removeLeftovers(m_folderFd, m_names);
    // Unnamed where the file system can: given its name only at the end, the
    // file of a process killed while writing it goes with the process.
    if (unnamedFilesCanBeNamed())
        m_fd = ::openat(m_folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kOutputMode);
    for (int attempt = 0; m_fd < 0 && attempt < kCreateAttempts; ++attempt) {
        nameTemporary(attempt);
        // O_EXCL also refuses a symbolic link planted under the name.
        m_fd = ::openat(m_folderFd, m_temporaryName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOutputMode);
        if (m_fd < 0 && errno != EEXIST) break;
    }
    if (m_fd < 0) {
        m_temporaryName.clear();
        return failed();
    }
    // A second descriptor holds the lock, and the file after the first is
    // closed (which reports late write errors), until the file has its final
    // name.
    struct stat info {};
    m_holdFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_holdFd < 0 || ::flock(m_holdFd, LOCK_EX) != 0 || ::fstat(m_fd, &info) != 0) {
        failed();
        ::close(std::exchange(m_fd, -1));
        if (!m_temporaryName.empty()) ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
        m_temporaryName.clear();
        return false;
    }
    m_created = true;
    m_device = static_cast<std::uint64_t>(info.st_dev);
    m_inode = static_cast<std::uint64_t>(info.st_ino);
    return true;
}

bool AtomicOutput::write(const void* data, std::size_t size) noexcept {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(m_fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return failed();
        }
        // A short count is how a file size limit or a nearly full disk shows
        // first; the next call reports the error.
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

AtomicOutput::Commit AtomicOutput::commit(WriteBack writeBack) noexcept {
    if (writeBack == WriteBack::kToDisk && !writeToDisk()) {
        failed();
        return Commit::kNotOnDisk;
    }
    // Some file systems report a failed write-back only at close.
    if (::close(std::exchange(m_fd, -1)) != 0) {
        failed();
        return Commit::kNotOnDisk;
    }
    if (m_temporaryName.empty()) {
        // Unnamed: linked in at the final name when it is free, which is
        // atomic; else under a temporary name renamed over it, which replaces
        // an earlier file atomically.
        if (linkAt(m_finalName.c_str())) return committed();
        if (errno != EEXIST) {
            failed();
            return Commit::kNotReplaced;
        }
        for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
            nameTemporary(attempt);
            if (linkAt(m_temporaryName.c_str())) break;
            const int code = errno;
            m_temporaryName.clear();
            if (code != EEXIST) break;
        }
        if (m_temporaryName.empty()) {
            failed();
            return Commit::kNotReplaced;
        }
    }
    if (!temporaryIsOurs()) {
        // Another file under our name: ours is gone, and that one is not to
        // be put in its place.
        m_error = errno != 0 ? errno : EEXIST;
        return Commit::kNotReplaced;
    }
    if (::renameat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_finalName.c_str()) != 0) {
        failed();
        return Commit::kNotReplaced;
    }
    return committed();
}

bool AtomicOutput::linkAt(const char* name) const noexcept {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_holdFd);
    return ::linkat(AT_FDCWD, self, m_folderFd, name, AT_SYMLINK_FOLLOW) == 0;
}

AtomicOutput::Commit AtomicOutput::committed() noexcept {
    m_committed = true;
    ::close(std::exchange(m_holdFd, -1));
    return Commit::kDone;
}

// The file's data goes to the disk before the file takes the final name, so
// that after a crash the name holds the earlier file or the complete new one,
// never an empty or partial file. Only this file's pages are written and
// waited for: fsync would also commit the file system's journal, and with it
// every other program's pending data, which can cost far more than our own
// write. The rename is then as durable as the journal makes it, moments
// later.
bool AtomicOutput::writeToDisk() const noexcept {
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

bool AtomicOutput::temporaryIsOurs() const noexcept {
    struct stat info {};
    errno = 0;
    if (::fstatat(m_folderFd, m_temporaryName.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return static_cast<std::uint64_t>(info.st_dev) == m_device &&
           static_cast<std::uint64_t>(info.st_ino) == m_inode;
}

}  // namespace hueframe::base
