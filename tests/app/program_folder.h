// A scratch program folder holding a copy of the converter and an encoder
// library, run as the calling program runs it: no arguments, then a look at
// the work folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"

namespace fixtures {

enum class Encoder { kReal, kRecording, kNameless, kNone };

struct RunResult {
    int status = -1;          // exit status, or -1 when the process did not exit normally
    std::string errText;      // what it wrote to standard error
    std::string outText;      // what it wrote to standard output
    bool timedOut = false;    // it had not ended by the deadline, and was killed
    long peakKilobytes = -1;  // the process's peak resident memory (Linux; -1 elsewhere)
};

// How long a run may take unless told otherwise: far more than any run needs,
// so that only a hang meets it.
inline constexpr std::chrono::milliseconds kDefaultRunDeadline{120000};

struct RunOptions {
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    // Started through this path instead of the program folder's executable
    // (a link to it elsewhere, say); POSIX only.
    std::filesystem::path executable;
    // A process still running then is killed, and the result says timedOut.
    std::chrono::milliseconds deadline = kDefaultRunDeadline;
    // Resource limits (RLIMIT_AS, RLIMIT_DATA...) set in the child before it
    // starts the program, soft and hard alike; POSIX only.
    std::vector<std::pair<int, std::uint64_t>> limits{};
};

class ProgramFolder {
public:
    // `subPath` places the program folder below the scratch folder, so that
    // its own name can hold dots, spaces or "Temp".
    explicit ProgramFolder(Encoder encoder, const std::string& subPath = "prog");

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path workFolder() const { return m_folder / "Temp"; }
    std::filesystem::path recordFolder() const { return m_scratch.path() / "record"; }

    // Makes the work folder and writes the input picture.
    void putInput(const Bytes& bytes);

    // Runs the program folder's executable as the calling program does: no
    // arguments, from a current folder of its own. The child is given its
    // standard handles and no others, so that on Windows several threads may
    // run program folders of their own at once.
    RunResult run(const std::map<std::string, std::string>& environment = {},
                  std::chrono::milliseconds deadline = kDefaultRunDeadline) const {
        return runWith({environment, {}, {}, deadline});
    }
    RunResult runWith(const RunOptions& options) const;

    // The names in the work folder (an empty set when it does not exist).
    std::set<std::string> workFolderNames() const;

    // What the build calls the executable and the encoder library.
    static const char* executableName();
    static const char* libraryName();

private:
    // The platform's half (posix/program_folder.cpp, win32/program_folder.cpp):
    // where the built files are, what they are called, how a process starts.
    static std::filesystem::path binFolder();
    static std::filesystem::path standinFolder();

    TempDir m_scratch;
    std::filesystem::path m_folder;
};

}  // namespace fixtures
