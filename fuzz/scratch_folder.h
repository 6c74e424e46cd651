// A folder of the fuzz target's own on a memory file system, for the entry
// points that take a path: each input is written there and read back by the
// code under test, as the run reads its work folder. And how a target ends
// on a finding.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

class ScratchFolder {
public:
    ScratchFolder() {
        // /dev/shm keeps the many small writes off the disk; /tmp where it is
        // missing. scripts/fuzz names a parent of its own, which it removes at
        // the end: a process that dies of a finding cannot clean up after itself.
        const char* parent = std::getenv("HUEFRAME_FUZZ_SCRATCH");
        const char* base = parent                                      ? parent
                           : std::filesystem::is_directory("/dev/shm") ? "/dev/shm"
                                                                       : "/tmp";
        std::string pattern = std::string(base) + "/hueframe-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const char* name) const { return (m_path / name).string(); }
    const std::filesystem::path& path() const { return m_path; }

    // Replaces the file's content with the input, whole.
    void write(const std::string& file, const std::uint8_t* data, std::size_t size) const {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0) std::abort();
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

private:
    std::filesystem::path m_path;
};

// The target's one scratch folder, made at its first input.
inline const ScratchFolder& scratch() {
    static const ScratchFolder folder;
    return folder;
}

// Ends the run on a finding, the target and what went wrong on stderr: the
// fuzzer keeps the input that led here.
[[noreturn]] inline void finding(const char* target, const char* what) {
    std::fprintf(stderr, "%s: %s\n", target, what);
    std::abort();
}

}  // namespace fuzzing
