// The output file, made so that it appears whole or not at all: the bytes go
// to a fresh temporary file beside the final name, which is renamed over it
// only once everything is written and on the disk. Until then an earlier file at
// the final name is left alone, and a symbolic link planted there is
// replaced, never followed. On Linux the file is made unnamed where the file
// system can and linked in at the end, so that a killed process leaves no
// temporary file; a temporary name is locked while it exists, and making a
// file removes the unlocked ones that killed processes left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kesto_status.h"

namespace hueframe::encoder {

class AtomicFile {
public:
    AtomicFile() = default;
    // Removes the temporary file unless commit() succeeded.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file in finalPath's folder; false when the folder
    // is missing or refuses new files.
    bool create(const char* finalPath);

    // Appends all bytes; false on any failure (a full disk among them).
    bool write(const void* data, std::size_t size) noexcept;

    // Writes the data to the disk and renames the temporary file over the final name:
    // kWriteFailed when the data may not be on disk, kCannotReplaceOutput
    // when the rename fails.
    Status commit() noexcept;

private:
    // The temporary name still names the file we created: in a folder that
    // others can write into, it may have been swapped since.
    bool temporaryIsOurs() const noexcept;
#if !defined(_WIN32)
    // Writes the file's data to the disk and waits for it; false on an I/O error.
    bool writeBack() const noexcept;
    // Gives the unnamed file a name in the folder; false with errno set.
    bool linkAt(const char* name) const noexcept;
    Status committed() noexcept;

    int m_holdFd = -1;  // the lock on the file, held until it has its final name
#endif

    int m_folderFd = -1;
    int m_fd = -1;
    bool m_created = false;
    bool m_committed = false;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::string m_finalName;
    std::string m_temporaryName;  // on Linux, empty while the file is unnamed
};

}  // namespace hueframe::encoder
