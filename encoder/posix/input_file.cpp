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

std::int64_t InputFile::readSome(std::uint64_t offset, void* buffer, std::size_t count) noexcept {
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return -1;
    const std::size_t chunk = count < kMaxReadChunk ? count : kMaxReadChunk;
    for (;;) {
        const ssize_t got = ::pread(m_fd, buffer, chunk, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace hueframe::encoder
