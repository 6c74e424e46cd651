// The host runtime's services on Linux: the program folder, pictures read from
// and written to files, deleting files, loading the encoder library.
#include <hueframe/runtime/runtime.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <hueframe/runtime/picture_source.h>
#include <hueframe/runtime/posix/decode/decode.h>
#include <hueframe/runtime/posix/library_file.h>
#include <hueframe/runtime/posix/loader_memory.h>
#include <hueframe/runtime/posix/memory_limit.h>
#include <hueframe/runtime/saved_bmp.h>
#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/posix/dib_engine.h>
#include <hueframe/winapi/posix/handle_table.h>

namespace hueframe::runtime {

using winapi::DeleteObject;
using winapi::HBITMAP;

namespace {

// A picture file larger than this is refused before it is read: no picture the
// bitmap limit admits needs more, whatever its format.
constexpr off_t kMaxPictureFileBytes = off_t{1} << 30;

// A loaded picture is copied into 24-bit surfaces of its size, two in a run
// (the source surface and its grey copy); with the picture itself they must
// fit the memory the process can have, or the picture is refused unread.
constexpr std::uint64_t kPictureCopies = 2;
constexpr int kCopyBitsPerPixel = 24;

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string errnoText(int code) { return std::strerror(code); }

std::string parentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Turns the errno of a failed open / unlink into the runtime's error.
[[noreturn]] void raiseFileError(int code, const std::string& path, const char* doing) {
    const std::string detail = std::string(doing) + " " + path + ": " + errnoText(code);
    if (code == ENOENT) {
        if (!isFolder(parentFolder(path)))
            raiseError(err::kPathNotFound, exeName(), "Path not found: " + detail);
        raiseError(err::kFileNotFound, exeName(), "File not found: " + detail);
    }
    if (code == ENOTDIR) raiseError(err::kPathNotFound, exeName(), "Path not found: " + detail);
    if (code == ENOMEM) raiseError(err::kOutOfMemory, exeName(), "Out of memory: " + detail);
    raiseError(err::kPathFileAccess, exeName(), "Path/File access error: " + detail);
}

// Reading the memory figure (the /proc and cgroup files) costs the run of a
// picture of a few megapixels a few per cent. A picture whose rows and copies
// need no more than this is decoded without it: a hostile file claims far
// more, and where even this much is not to be had, an allocation that fails
// still ends the run with error 7 (a cgroup at its limit may stop the process
// instead).
constexpr std::uint64_t kUnmeasuredPictureBytes = std::uint64_t{32} << 20;

posix::MemoryBudget pictureBudget() {
    posix::MemoryBudget budget;
    budget.besidesPicture = [](std::uint64_t width, std::uint64_t height) {
        return kPictureCopies *
               winapi::posix::alignedStride(static_cast<std::int64_t>(width), kCopyBitsPerPixel) *
               height;
    };
    // Read once, when a decode first asks.
    budget.measure = [figure = std::uint64_t{0}]() mutable {
        if (figure == 0) figure = posix::availableMemory();
        return figure;
    };
    budget.unmeasuredUpTo = posix::availableMemoryIsForTesting() ? 0 : kUnmeasuredPictureBytes;
    return budget;
}

// Writes all of a buffer; false with errno set on failure.
bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One row of any bitmap format this layer makes, as 24-bit blue, green, red.
void rowTo24(const winapi::posix::BitmapView& view, const std::uint8_t* src, std::uint8_t* dst) {
    switch (view.bitsPerPixel) {
        case 32:
            winapi::posix::packRow32To24(dst, src, static_cast<std::size_t>(view.width));
            break;
        case 24:
            std::memcpy(dst, src, static_cast<std::size_t>(view.width) * 3);
            break;
        default:  // 1 bit: 0 black, 1 white
            for (int x = 0; x < view.width; ++x, dst += 3) {
                const std::uint8_t v = (src[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0x00;
                dst[0] = dst[1] = dst[2] = v;
            }
            break;
    }
}

// The temporary files of the BMP writer are named "." + the final name + "."
// + six letters or digits, hidden beside the final name.
constexpr std::size_t kTemporarySuffixLength = 6;
constexpr int kTemporaryNameAttempts = 64;
// A temporary file left by a run that has ended is removed by a later save,
// but only once it is this many seconds old: a live run locks its file a
// moment after making it, and a file younger than this may be in that moment.
constexpr time_t kLeftoverAgeSeconds = 5;
// rw-r--r-- before the umask (or the folder's default ACL), as any new file.
constexpr mode_t kSavedFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

bool isTemporaryName(std::string_view name, std::string_view finalName) {
    if (name.size() != 2 + finalName.size() + kTemporarySuffixLength || name[0] != '.' ||
        name.substr(1, finalName.size()) != finalName || name[1 + finalName.size()] != '.')
        return false;
    const std::string_view suffix = name.substr(2 + finalName.size());
    return std::all_of(suffix.begin(), suffix.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    });
}

std::string randomSuffix() {
    static constexpr char kLetters[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    std::uint8_t bits[kTemporarySuffixLength] = {};
    if (::getrandom(bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        // No entropy yet (early boot): the names only need to differ.
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        std::uint64_t seed = static_cast<std::uint64_t>(now.tv_nsec) ^
                             (static_cast<std::uint64_t>(::getpid()) << 32);
        for (std::uint8_t& b : bits) b = static_cast<std::uint8_t>(seed >>= 5);
    }
    std::string suffix;
    for (const std::uint8_t b : bits) suffix += kLetters[b % (sizeof kLetters - 1)];
    return suffix;
}

// Whether a file made unnamed (O_TMPFILE) can later be given a name: linkat
// reaches it through /proc/self/fd.
bool unnamedFilesCanBeNamed() {
    static const bool canBeNamed = ::access("/proc/self/fd", F_OK) == 0;
    return canBeNamed;
}

// Removes from `folder` the temporary files of `finalName` that runs which
// have ended left behind (a killed run leaves one when it dies while the file
// has its temporary name). A live run holds a lock on its file from a moment
// after making it until the file has its final name, so an unlocked file old
// enough is a dead run's; anything else under such a name is left alone.
void removeLeftovers(const std::string& folder, std::string_view finalName) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return;
    const int dirFd = ::dirfd(dir.get());
    const time_t now = ::time(nullptr);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (!isTemporaryName(entry->d_name, finalName)) continue;
        struct stat named {};
        // Nothing but a regular file is opened: opening a device can act.
        if (::fstatat(dirFd, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode) || now - named.st_mtime < kLeftoverAgeSeconds)
            continue;
        const FileDescriptor file(
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        if (file.get() < 0 || ::fstat(file.get(), &opened) != 0 || opened.st_dev != named.st_dev ||
            opened.st_ino != named.st_ino || ::flock(file.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
}

// The file that becomes `path` once it is complete. It is made unnamed in
// path's folder where the file system can, and given its name only at the
// end, so that a run killed while writing it leaves nothing behind; elsewhere
// it is made under a hidden temporary name (O_EXCL creation never follows a
// link planted in the folder). Either way it is locked for as long as it has
// a temporary name, which tells a later run's removeLeftovers that it is ours.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& path) : m_target(path) {
        const auto slash = path.find_last_of('/');
        m_folder = parentFolder(path);
        m_finalName = slash == std::string::npos ? path : path.substr(slash + 1);
        m_prefix =
            (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "." + m_finalName + ".";
        removeLeftovers(m_folder, m_finalName);
        if (unnamedFilesCanBeNamed())
            m_fd = ::open(m_folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, kSavedFileMode);
        // No unnamed files on this file system: a hidden name from the start.
        // O_EXCL never opens what is there, a planted link included.
        for (int attempt = 0; m_fd < 0 && attempt < kTemporaryNameAttempts; ++attempt) {
            m_path = m_prefix + randomSuffix();
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kSavedFileMode);
            if (m_fd < 0 && errno != EEXIST) break;
        }
        if (m_fd < 0) {
            m_path.clear();
            return;
        }
        // A second descriptor holds the lock and the file itself after the
        // first is closed (which reports late write errors) until it has its
        // final name.
        m_holdFd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
        if (m_holdFd < 0 || ::flock(m_holdFd, LOCK_EX) != 0) {
            const int code = errno;
            discard();
            errno = code;
        }
    }
    ~TemporaryFile() { discard(); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return m_fd; }

    // Closes the file and gives it the target's name; false with errno set.
    bool commit() {
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0) return false;
        if (m_path.empty()) {
            // Unnamed: linked in at the target's name when it is free, which
            // is atomic; else under a hidden name renamed over the target.
            if (linkAt(m_target)) return done();
            if (errno != EEXIST) return false;
            for (int attempt = 0; attempt < kTemporaryNameAttempts && m_path.empty(); ++attempt) {
                const std::string name = m_prefix + randomSuffix();
                if (linkAt(name))
                    m_path = name;
                else if (errno != EEXIST)
                    return false;
            }
            if (m_path.empty()) return false;
        }
        if (::rename(m_path.c_str(), m_target.c_str()) != 0) return false;
        m_path.clear();
        return done();
    }

private:
    bool linkAt(const std::string& name) const {
        char self[32];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_holdFd);
        return ::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
    bool done() {
        ::close(std::exchange(m_holdFd, -1));
        return true;
    }
    // Removes the temporary name while the lock is still held, then closes.
    void discard() {
        if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
        if (!m_path.empty()) ::unlink(m_path.c_str());
        m_path.clear();
        if (m_holdFd >= 0) ::close(std::exchange(m_holdFd, -1));
    }

    std::string m_target;
    std::string m_folder;
    std::string m_finalName;
    std::string m_prefix;  // the folder as in the target, then "." + final name + "."
    std::string m_path;    // the temporary name, while the file has one
    int m_fd = -1;
    int m_holdFd = -1;
};

}  // namespace

// ---------------------------------------------------------------------------
// Names and folders

namespace {

// The running executable's path, of any length; empty with errno set when the
// kernel cannot give it (it refuses paths longer than a page, for one).
std::string executablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0) return {};
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);  // cut short: readlink fills the buffer and stops
    }
}

// The name the kernel keeps for the process: the executed file's name, cut
// to 15 characters; there even when the executable's path is not.
std::string commandName() {
    const FileDescriptor fd(::open("/proc/self/comm", O_RDONLY | O_CLOEXEC));
    char buffer[64];
    const ssize_t n = fd.get() < 0 ? -1 : ::read(fd.get(), buffer, sizeof buffer);
    std::string name = n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace

std::string exeName() {
    std::string name = executablePath();
    const auto slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    if (name.empty()) name = commandName();
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name.empty() ? std::string(kFallbackProgramName) : name;
}

std::string programFolder() {
    const std::string path = executablePath();
    if (path.empty()) {
        const int code = errno;
        raiseError(err::kPathNotFound, exeName(),
                   "Path not found: the program folder: " + errnoText(code));
    }
    return parentFolder(path);
}

// ---------------------------------------------------------------------------
// Pictures

namespace {

// A picture file open for reading, and what it was like then. O_NONBLOCK: a
// FIFO planted at the name must not hang the open; anything but a regular
// file is refused right after.
class OpenedPictureFile {
protected:
    explicit OpenedPictureFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)) {
        if (m_fd.get() < 0) raiseFileError(errno, path, "cannot open");
        if (::fstat(m_fd.get(), &m_opened) != 0) raiseFileError(errno, path, "cannot examine");
        if (!S_ISREG(m_opened.st_mode))
            raiseError(err::kPathFileAccess, exeName(),
                       "Path/File access error: not a regular file: " + path);
        if (m_opened.st_size > kMaxPictureFileBytes)
            raiseError(err::kInvalidPicture, exeName(), "Invalid picture: file too large: " + path);
    }

    FileDescriptor m_fd;
    struct stat m_opened {};
};

// The file read once from its start through the decoders' byte source. It
// stays open while it is read, so that one renamed over the name meanwhile is
// not read; one changed in place is told by its status afterwards.
class PictureFile final : private OpenedPictureFile, public posix::ByteSource {
public:
    explicit PictureFile(const std::string& path)
        : OpenedPictureFile(path), ByteSource(static_cast<std::uint64_t>(m_opened.st_size)) {}

    // The errno of the read that failed, 0 when none did.
    int readError() const noexcept { return m_readError; }

    // Whether the file is as it was when opened: the same size, and neither
    // its bytes nor its status touched since (a change in place moves its
    // modification and change times).
    bool unchanged(int& error) const {
        struct stat now {};
        if (::fstat(m_fd.get(), &now) != 0) {
            error = errno;
            return false;
        }
        error = 0;
        return now.st_size == m_opened.st_size && now.st_mtim.tv_sec == m_opened.st_mtim.tv_sec &&
               now.st_mtim.tv_nsec == m_opened.st_mtim.tv_nsec &&
               now.st_ctim.tv_sec == m_opened.st_ctim.tv_sec &&
               now.st_ctim.tv_nsec == m_opened.st_ctim.tv_nsec;
    }

protected:
    std::size_t fetch(std::uint8_t* to, std::size_t count) override {
        for (;;) {
            const ssize_t n = ::pread(m_fd.get(), to, count, m_offset);
            if (n >= 0) {
                m_offset += n;
                return static_cast<std::size_t>(n);
            }
            if (errno == EINTR) continue;
            m_readError = errno;
            fail(errnoText(errno));
            return 0;
        }
    }

private:
    off_t m_offset = 0;
    int m_readError = 0;
};

}  // namespace

winapi::HBITMAP loadPictureFile(const std::string& path, PicturePart part) {
    const auto file = std::make_unique<PictureFile>(path);
    HBITMAP hBitmap = nullptr;
    auto allocate = [&hBitmap](int width, int height, int bytesPerPixel) -> posix::RasterTarget {
        hBitmap = winapi::posix::createBitmap(width, height, 8 * bytesPerPixel);
        winapi::posix::BitmapView view;
        if (!hBitmap || !winapi::posix::viewBitmap(hBitmap, view)) return {};
        return {view.top, view.stride};
    };
    const posix::DecodeResult result =
        posix::decodePicture(*file, allocate, pictureBudget(), {part.width, part.height});
    int statusError = 0;
    const bool unchanged =
        result.status != posix::DecodeStatus::kReadError && file->unchanged(statusError);
    if (result.status == posix::DecodeStatus::kOk && unchanged) return hBitmap;
    if (hBitmap) DeleteObject(hBitmap);
    if (result.status == posix::DecodeStatus::kReadError)
        raiseFileError(file->readError(), path, "cannot read");
    if (statusError != 0) raiseFileError(statusError, path, "cannot examine");
    // Whatever was made of them, bytes that changed while they were read
    // stand for no one picture.
    if (!unchanged)
        raiseError(err::kInvalidPicture, exeName(),
                   "Invalid picture: the file changed while it was read: " + path);
    if (result.status == posix::DecodeStatus::kTooLarge)
        raiseError(err::kOutOfMemory, exeName(), "Out of memory: " + result.message + ": " + path);
    raiseError(err::kInvalidPicture, exeName(), "Invalid picture: " + result.message + ": " + path);
}

void savePicture(const StdPicture& picture, const std::string& path) {
    winapi::posix::BitmapView view;
    if (!picture || !winapi::posix::viewBitmap(picture.Handle(), view))
        raiseError(err::kInvalidPicture, exeName(), "Invalid picture: nothing to save: " + path);

    const SavedBmp saved(view.width, view.height, path);
    const std::uint64_t rowBytes = saved.rowBytes();

    TemporaryFile file(path);
    if (file.fd() < 0) raiseFileError(errno, path, "cannot create");

    std::uint8_t header[SavedBmp::kHeaderBytes];
    saved.writeHeader(header);
    bool ok = writeAll(file.fd(), header, sizeof header);

    // A bottom-up 24-bit bitmap already holds the file's rows, padding and
    // all, in the file's order: its memory is written as it stands.
    if (view.bitsPerPixel == 24 && view.stride == -static_cast<std::ptrdiff_t>(rowBytes)) {
        const std::uint8_t* bottom = view.top + view.stride * (view.height - 1);
        ok = ok && writeAll(file.fd(), bottom, static_cast<std::size_t>(saved.imageBytes()));
        if (!ok || !file.commit()) raiseFileError(errno, path, "cannot write");
        return;
    }

    // Rows are written bottom-up, many at a time, through one buffer small
    // enough to stay in cache and to cost few page faults. Not zero-filled:
    // every byte written is converted first (row padding included, below).
    constexpr std::uint64_t kChunkBytes = 64 << 10;
    const int rowsPerChunk = static_cast<int>(
        std::max<std::uint64_t>(1, kChunkBytes / std::max<std::uint64_t>(rowBytes, 1)));
    const std::size_t chunkBytes = static_cast<std::size_t>(rowBytes) *
                                   static_cast<std::size_t>(std::min(rowsPerChunk, view.height));
    const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[chunkBytes]);
    const std::size_t pixelBytes = static_cast<std::size_t>(view.width) * 3;
    for (int y = view.height - 1; ok && y >= 0;) {
        std::uint8_t* out = chunk.get();
        int rows = 0;
        for (; rows < rowsPerChunk && y >= 0; ++rows, --y, out += rowBytes) {
            rowTo24(view, view.top + view.stride * y, out);
            std::memset(out + pixelBytes, 0, static_cast<std::size_t>(rowBytes) - pixelBytes);
        }
        ok = writeAll(file.fd(), chunk.get(), static_cast<std::size_t>(out - chunk.get()));
    }
    if (!ok || !file.commit()) raiseFileError(errno, path, "cannot write");
}

void killFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) raiseFileError(errno, path, "cannot delete");
}

std::size_t liveObjects() { return winapi::posix::liveObjectCount(); }

// ---------------------------------------------------------------------------
// Libraries

Library::Library(const std::string& fileName) : m_fileName(fileName) {
    // By its path in the program folder: nothing else is searched, and the
    // executable needs no search path of its own for it.
    const std::string path = programFolder() + "/" + fileName;
    // The file checked is the file loaded: the loader opens it through the
    // checked descriptor, not by its name again.
    const FileDescriptor file(posix::openLibraryFile(path, fileName));
    const std::string loaded = posix::descriptorPath(file.get());
    m_handle = ::dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* said = ::dlerror();
        std::string why = said ? said : "";
        if (const auto at = why.find(loaded); at != std::string::npos)
            why.replace(at, loaded.size(), path);
        const std::string text = libraryFailure(fileName, why);
        if (posix::loaderRanOutOfMemory(text))
            raiseError(err::kOutOfMemory, exeName(), "Out of memory: " + text);
        raiseError(err::kLibraryNotFound, exeName(), "File not found: " + text);
    }
}

Library::~Library() {
    if (m_handle) ::dlclose(m_handle);
}

void* Library::function(const std::string& name) const {
    ::dlerror();
    void* address = ::dlsym(m_handle, name.c_str());
    if (!address)
        raiseError(err::kFunctionNotFound, exeName(),
                   "Can't find entry point " + name + " in " + m_fileName);
    return address;
}

}  // namespace hueframe::runtime
