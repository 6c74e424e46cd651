#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "atomic_file.h"
#include "temporary_name.h"

namespace hueframe::encoder {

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

using TemporaryName = char[sizeof ".kestojpg-0123456789abcdef.tmp"];

void makeTemporaryName(TemporaryName& name, int attempt) noexcept {
    std::snprintf(name, sizeof name, ".kestojpg-%016llx.tmp",
                  static_cast<unsigned long long>(randomBits(attempt)));
}

// A temporary file left by a run that has ended is removed, but only once it
// is this many seconds old: a live writer locks its file a moment after making
// it, and a file younger than this may be in that moment.
constexpr time_t kLeftoverAgeSeconds = 5;

// Whether a file made unnamed (O_TMPFILE) can later be given a name: linkat
// reaches it through /proc/self/fd.
bool unnamedFilesCanBeNamed() noexcept {
    static const bool canBeNamed = ::access("/proc/self/fd", F_OK) == 0;
    return canBeNamed;
}

// Removes the temporary files that writers which have ended left in the
// folder (a killed process leaves one when it dies while its file has the
// temporary name). A live writer holds a lock on its file from a moment after
// making it until the file has its final name, so an unlocked file old enough
// is a dead writer's; anything else under such a name is left alone.
void removeLeftovers(int folderFd) noexcept {
    const int listFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0) return;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listFd), ::closedir);
    if (!dir) {
        ::close(listFd);
        return;
    }
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isTemporaryName(entry->d_name)) continue;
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

AtomicFile::~AtomicFile() {
    if (m_fd >= 0) ::close(m_fd);
    // The temporary name goes while the lock is still held.
    if (m_created && !m_committed && !m_temporaryName.empty() && temporaryIsOurs())
        ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
    if (m_holdFd >= 0) ::close(m_holdFd);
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
    removeLeftovers(m_folderFd);
    // Unnamed where the file system can: given its name only at the end, the
    // file of a process killed while writing it goes with the process.
    if (unnamedFilesCanBeNamed())
        m_fd = ::openat(m_folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, kOutputMode);
    for (int attempt = 0; m_fd < 0 && attempt < kCreateAttempts; ++attempt) {
        TemporaryName name;
        makeTemporaryName(name, attempt);
        m_temporaryName = name;
        // O_EXCL also refuses a symbolic link planted under the name.
        m_fd = ::openat(m_folderFd, m_temporaryName.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kOutputMode);
        if (m_fd < 0 && errno != EEXIST) return false;
    }
    if (m_fd < 0) return false;
    // A second descriptor holds the lock, and the file after the first is
    // closed, until the file has its final name.
    struct stat info {};
    m_holdFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (m_holdFd < 0 || ::flock(m_holdFd, LOCK_EX) != 0 || ::fstat(m_fd, &info) != 0) {
        ::close(std::exchange(m_fd, -1));
        if (!m_temporaryName.empty()) ::unlinkat(m_folderFd, m_temporaryName.c_str(), 0);
        return false;
    }
    m_created = true;
    m_device = static_cast<std::uint64_t>(info.st_dev);
    m_inode = static_cast<std::uint64_t>(info.st_ino);
    // Room for a temporary name given in commit(), which must not allocate.
    // Should this throw, the file is already ours for the destructor to remove.
    m_temporaryName.reserve(sizeof(TemporaryName));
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
    if (m_temporaryName.empty()) {
        // Unnamed: linked in at the final name when it is free, which is
        // atomic; else under a temporary name renamed over it, which replaces
        // an earlier output atomically.
        if (linkAt(m_finalName.c_str())) return committed();
        if (errno != EEXIST) return Status::kCannotReplaceOutput;
        for (int attempt = 0; attempt < kCreateAttempts && m_temporaryName.empty(); ++attempt) {
            TemporaryName name;
            makeTemporaryName(name, attempt);
            if (linkAt(name))
                m_temporaryName = name;
            else if (errno != EEXIST)
                return Status::kCannotReplaceOutput;
        }
        if (m_temporaryName.empty()) return Status::kCannotReplaceOutput;
    }
    if (!temporaryIsOurs()) return Status::kCannotReplaceOutput;
    if (::renameat(m_folderFd, m_temporaryName.c_str(), m_folderFd, m_finalName.c_str()) != 0)
        return Status::kCannotReplaceOutput;
    return committed();
}

bool AtomicFile::linkAt(const char* name) const noexcept {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_holdFd);
    return ::linkat(AT_FDCWD, self, m_folderFd, name, AT_SYMLINK_FOLLOW) == 0;
}

Status AtomicFile::committed() noexcept {
    m_committed = true;
    ::close(std::exchange(m_holdFd, -1));
    return Status::kOk;
}

// The file's data goes to the disk before the rename is made, so that after a
// crash the name holds the earlier output or the complete new one, never an
// empty or partial file. Only this file's pages are written and waited for:
// fsync would also commit the file system's journal, and with it every other
// program's pending data (on ext4 the calling program's freshly written input
// among them), which can cost far more than our own write. The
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

}  // namespace hueframe::encoder
