// Converters started in the background, for the tests that act on a run while
// it is under way: kill it, send it a signal, hold it at a chosen call (the
// fault shim's hold faults), or start a second one beside it.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/program_folder.h"

namespace fixtures {

// The preloaded fault shim (tests/faults/fault_shim.c).
std::filesystem::path shimPath();

// The environment of a run with the shim preloaded and told to make `fault`
// happen (its HUEFRAME_FAULT), and `more` besides.
std::map<std::string, std::string> faultEnvironment(const std::string& fault,
                                                    std::map<std::string, std::string> more = {});

// The sanitizer runtime wants to come first among the loaded libraries; a
// preloaded shim is ahead of it, which is harmless here.
class PreloadAllowed {
public:
    PreloadAllowed();
    ~PreloadAllowed();
    PreloadAllowed(const PreloadAllowed&) = delete;
    PreloadAllowed& operator=(const PreloadAllowed&) = delete;

private:
    std::string m_old;
    bool m_hadOld = false;
};

struct ConverterOptions {
    std::map<std::string, std::string> environment;
    std::vector<std::string> arguments;
    // Its one line of error text goes to this file, or nowhere: it would only
    // clutter the test's output.
    std::filesystem::path errorFile = "/dev/null";
    // Descriptors the child gets as its standard output and error instead
    // (-1: /dev/null and errorFile).
    int outputFd = -1;
    int errorFd = -1;
    // The child's umask and file-size limit in bytes (-1: the test's own).
    int umask = -1;
    long long fileSizeLimit = -1;
};

class Converter {
public:
    explicit Converter(const ProgramFolder& program,
                       const std::map<std::string, std::string>& environment = {},
                       const std::filesystem::path& errorFile = "/dev/null");
    Converter(const ProgramFolder& program, const ConverterOptions& options);
    // Kills a converter still running.
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    pid_t pid() const { return m_pid; }
    void kill(int signal = SIGKILL) const;
    // The exit status, or -1 when it did not exit normally.
    int wait();
    // The same within the deadline; nothing when it is still running then.
    std::optional<int> waitFor(std::chrono::milliseconds deadline);
    // The signal that ended it, or 0; after a wait.
    int endedBySignal() const { return m_signal; }

private:
    void recordEnd(int status);

    pid_t m_pid = -1;
    bool m_waited = false;
    int m_status = -1;
    int m_signal = 0;
};

// The two FIFOs of the shim's hold faults, at `base`.ready and `base`.go.
class Hold {
public:
    explicit Hold(const std::filesystem::path& base);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

    const std::string& base() const { return m_base; }
    // Whether the run said within a minute that it is held.
    bool waitUntilHeld() const;
    // Lets the held run go on.
    void release() const;

private:
    std::string m_base;
    int m_ready = -1;
};

// Whether the process is waiting for a whole-file lock (flock), within a
// minute: the system's table of locks (/proc/locks) lists it as a waiter.
bool waitsForALock(pid_t pid);

}  // namespace fixtures
