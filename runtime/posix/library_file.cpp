// A truncated library makes the loader map pages past the end of its file,
// and the first touch of one of them kills the process (SIGBUS); a FIFO at
// the library's name blocks the loader's open forever. Both are refused here,
// before the loader sees the file.
#include <hueframe/runtime/posix/library_file.h>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <hueframe/runtime/runtime.h>

namespace hueframe::runtime::posix {

namespace {

#if __SIZEOF_POINTER__ == 8
constexpr unsigned char kNativeClass = ELFCLASS64;
#else
constexpr unsigned char kNativeClass = ELFCLASS32;
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kNativeData = ELFDATA2LSB;
#else
constexpr unsigned char kNativeData = ELFDATA2MSB;
#endif

[[noreturn]] void refuse(const std::string& fileName, const std::string& why) {
    raiseError(err::kLibraryNotFound, exeName(), "Error in loading DLL: " + fileName + ": " + why);
}

// Reads exactly `size` bytes at `offset`; false when the file ends first.
bool readAt(int fd, void* to, std::size_t size, std::uint64_t offset) {
    auto* bytes = static_cast<unsigned char*>(to);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Why the loader could not map the ELF file whole; empty when it can.
std::string elfFault(int fd, std::uint64_t fileSize) {
    ElfW(Ehdr) header{};
    if (!readAt(fd, &header, sizeof header, 0) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return "not a shared library";
    if (header.e_ident[EI_CLASS] != kNativeClass || header.e_ident[EI_DATA] != kNativeData)
        return "not a library of this system";
    if (header.e_phentsize != sizeof(ElfW(Phdr))) return "damaged: its program headers are odd";
    const std::uint64_t tableBytes = std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phoff > fileSize || tableBytes > fileSize - header.e_phoff)
        return "truncated: its program headers reach past the end of the file";
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    if (!readAt(fd, segments.data(), tableBytes, header.e_phoff))
        return "truncated: its program headers cannot be read";
    for (const ElfW(Phdr) & segment : segments)
        if (segment.p_type == PT_LOAD &&
            (segment.p_offset > fileSize || segment.p_filesz > fileSize - segment.p_offset))
            return "truncated: a loadable segment reaches past the end of the file";
    return {};
}

}  // namespace

int openLibraryFile(const std::string& path, const std::string& fileName) {
    // Non-blocking: a FIFO's open would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int code = errno;
        const std::string why = libraryFailure(fileName, path + ": " + std::strerror(code));
        if (code == ENOENT || code == ENOTDIR)
            raiseError(err::kLibraryNotFound, exeName(), "File not found: " + why);
        raiseError(err::kLibraryNotFound, exeName(), "Error in loading DLL: " + why);
    }
    struct stat st {};
    std::string fault;
    if (::fstat(fd, &st) != 0)
        fault = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        fault = "not a regular file";
    else
        fault = elfFault(fd, static_cast<std::uint64_t>(st.st_size));
    if (!fault.empty()) {
        ::close(fd);
        refuse(fileName, fault);
    }
    return fd;
}

std::string descriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace hueframe::runtime::posix
