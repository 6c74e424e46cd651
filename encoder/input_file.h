// The BMP file, opened read-only. Only a regular file is accepted, so that a
// FIFO, a device or a folder planted under the input's name is refused
// without blocking.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hueframe::encoder {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // False when the path cannot be opened or is not a regular file.
    bool open(const char* path) noexcept;

    // The size seen when the file was opened.
    std::uint64_t size() const noexcept { return m_size; }

    // Fills all count bytes from offset, with as few reads as the system
    // allows; false on an error or when the file ends early.
    bool readAt(std::uint64_t offset, void* buffer, std::size_t count) noexcept;

private:
    // One read of up to count bytes at offset, as the system gives it: the
    // bytes moved, 0 at the end of the file, -1 on an error.
    std::int64_t readSome(std::uint64_t offset, void* buffer, std::size_t count) noexcept;

    int m_fd = -1;
    std::uint64_t m_size = 0;
};

}  // namespace hueframe::encoder
