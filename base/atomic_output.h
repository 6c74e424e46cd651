// An output file that appears at its final name whole or not at all, for the
// runtime's BMP and the encoder's JPEG alike. The bytes go to a fresh file
// beside the final name; once they are all written (and on the disk, for an
// output that is to outlive a crash), the file takes the final name in one
// step. Until then an earlier file at the final
// name is left alone, and a link planted at either name is replaced, never
// followed.
//
// On Linux the file is made unnamed where the file system can, and linked in
// at the end, so that a killed process leaves nothing of it; elsewhere it has
// a temporary name from the start. A file under a temporary name is locked
// (Linux) or held open without sharing its deletion (Windows) for as long as
// it has that name, and the name is checked to still be the file's own
// before it is renamed over the final one or removed. Making a file sweeps
// the folder of the writer's temporary files that ended processes left,
// once they are old enough (kLeftoverAgeSeconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hueframe::base {

// How one writer names its temporary files: the prefix, then minLength to
// maxLength characters of the alphabet, then the suffix. A writer makes
// names of maxLength characters; its sweep removes names of this form, and
// no other.
struct TemporaryNames {
    std::string prefix;
    std::string_view alphabet;
    std::size_t minLength = 0;
    std::size_t maxLength = 0;
    std::string_view suffix;
};

// Whether `name` (a name within a folder) is of the form.
bool isTemporaryName(std::string_view name, const TemporaryNames& form) noexcept;

// A file under a temporary name that is not locked or held is removed once
// its last write is this many seconds old: a live writer takes its file a
// moment after making it, or lets go of it a moment before renaming it, and
// a younger file may be in that moment.
inline constexpr std::int64_t kLeftoverAgeSeconds = 5;

#if defined(_WIN32)
using SystemError = unsigned long;  // GetLastError's code
#else
using SystemError = int;  // errno
#endif

class AtomicOutput {
public:
    // Whether commit() waits for the data to reach the disk before naming the
    // file. An output that must survive a crash at its name is written back; a
    // file that lives only for the moments of one run (the run's BMP, read by
    // the encoder and then deleted) is not: its write-back would be waited for
    // in every run and then thrown away with the file.
    enum class WriteBack { kToDisk, kNone };

    enum class Commit {
        kDone,
        kNotOnDisk,    // the data may not be on the disk: writing it back or closing failed
        kNotReplaced,  // the file could not be given the final name
    };

    AtomicOutput() = default;
    // Removes the temporary file unless commit() succeeded.
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    // Sweeps finalPath's folder of the form's leftovers, then makes the file
    // there; false when the folder is missing or refuses new files. Throws
    // only std::bad_alloc; nothing is left behind then.
    bool create(std::string_view finalPath, const TemporaryNames& names);

    // Appends all bytes; false on any failure (a full disk among them).
    bool write(const void* data, std::size_t size) noexcept;

    // Writes the data to the disk (unless told kNone), closes the file and
    // gives it the final name. Allocates nothing.
    Commit commit(WriteBack writeBack) noexcept;

    // The system's code for the step that failed last.
    SystemError error() const noexcept { return m_error; }

private:
    // The temporary name still names the file we made: in a folder that
    // others can write into, it may have been swapped since.
    bool temporaryIsOurs() const noexcept;
    // A fresh name of the form, into m_temporaryName (whose room create()
    // reserved, so that commit() can call this without allocating).
    void nameTemporary(int attempt) noexcept;
    // Keeps the system's code of the step that just failed; returns false.
    bool failed() noexcept;
    // Bits that differ from one call to the next, and between processes.
    static std::uint64_t uniqueBits(int attempt) noexcept;

#if defined(_WIN32)
    void* m_file = nullptr;  // the HANDLE while the file is open
#else
    bool writeToDisk() const noexcept;
    bool linkAt(const char* name) const noexcept;
    Commit committed() noexcept;

    int m_folderFd = -1;
    int m_fd = -1;
    int m_holdFd = -1;  // the lock on the file, held until it has its final name
#endif
    bool m_created = false;
    bool m_committed = false;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    SystemError m_error = 0;
    TemporaryNames m_names;
    // On Linux the name within the folder; on Windows, which has no calls
    // relative to a folder, the paths with the folder.
    std::string m_finalName;
    std::string m_folderPrefix;   // Windows: the folder, empty or ending in a separator
    std::string m_temporaryName;  // on Linux, empty while the file is unnamed
};

}  // namespace hueframe::base
