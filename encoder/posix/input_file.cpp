#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "input_file.h"

namespace hueframe::encoder {

namespace {

// One read(2) moves at most this much on Linux; larger requests come back short.
constexpr std::size_t kMaxReadChunk = 0x7ffff000;

}  // namespace

InputFile::~InputFile() {
    if (m_fd >= 0) ::close(m_fd);
}

bool InputFile::open(const char* path) noexcept {
    // O_NONBLOCK: opening a FIFO must not wait for a writer before fstat can
    // tell us it is not a file.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_size = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool InputFile::readAt(std::uint64_t offset, void* buffer, std::size_t count) noexcept {
    auto* out = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return false;
        const std::size_t chunk = count < kMaxReadChunk ? count : kMaxReadChunk;
        const ssize_t got = ::pread(m_fd, out, chunk, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;  // shrunk since open
        const auto moved = static_cast<std::size_t>(got);
        out += moved;
        offset += moved;
        count -= moved;
    }
    return true;
}

}  // namespace hueframe::encoder
