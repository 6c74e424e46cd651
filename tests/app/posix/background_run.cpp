/*
 * Starts a converter as a child process and lets a test act on it while it runs: signal it, wait
 * for it with or without a deadline, or hold it at a chosen call and let it go on. What execve
 * needs is built before the fork, and the child then sets up its folder, descriptors, limits and
 * signals before it becomes the program. Both ways of waiting record the end in one place, so
 * later calls answer from that record.
 */
#include "tests/app/posix/background_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/app/posix/child_process.h"

namespace fixtures {

namespace fs = std::filesystem;

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(5);
constexpr auto kHoldDeadline = std::chrono::minutes(1);
}  // namespace

fs::path shimPath() {
    const char* value = std::getenv("HUEFRAME_FAULT_SHIM");
    return value ? value : HUEFRAME_FAULT_SHIM_DEFAULT;
}

std::map<std::string, std::string> faultEnvironment(const std::string& fault,
                                                    std::map<std::string, std::string> more) {
    // These two entries replace any of the same name in `more`.
    more["LD_PRELOAD"] = shimPath().string();
    more["HUEFRAME_FAULT"] = fault;
    return more;
}

// childEnvironment copies ASAN_OPTIONS from this process, so the object must exist when the
// converter is started. The new option goes last, after a colon: "detect_leaks=0" becomes
// "detect_leaks=0:verify_asan_link_order=0".
PreloadAllowed::PreloadAllowed() {
    const char* old = std::getenv("ASAN_OPTIONS");
    if (old) m_old = old;
    m_hadOld = old != nullptr;
    const std::string value = (m_hadOld ? m_old + ":" : std::string()) + "verify_asan_link_order=0";
    ::setenv("ASAN_OPTIONS", value.c_str(), 1);
}

PreloadAllowed::~PreloadAllowed() {
    // A variable that was set but empty is put back as empty; one that was not set is removed
    // again.
    if (m_hadOld)
        ::setenv("ASAN_OPTIONS", m_old.c_str(), 1);
    else
        ::unsetenv("ASAN_OPTIONS");
}

Converter::Converter(const ProgramFolder& program,
                     const std::map<std::string, std::string>& environment,
                     const fs::path& errorFile)
    : Converter(program, ConverterOptions{environment, {}, errorFile}) {}

Converter::Converter(const ProgramFolder& program, const ConverterOptions& options) {
    const ExecStrings envp = childEnvironment(options.environment);
    const std::string exe = (program.folder() / "hueframe").string();
    const std::string cwd = program.folder().parent_path().string();
    const std::string errors = options.errorFile.string();
    const ExecStrings argv = childArguments(exe, options.arguments);
    m_pid = ::fork();
    if (m_pid == 0) {
        // Status 126 marks a setup step that failed, 127 an execve that failed. _exit ends the
        // child without running the exit handlers it inherited from the test process.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (options.outputFd >= 0) {
            ::dup2(options.outputFd, 1);
        } else if (!std::freopen("/dev/null", "w", stdout)) {
            ::_exit(126);
        }
        if (options.errorFd >= 0) {
            ::dup2(options.errorFd, 2);
        } else if (!std::freopen(errors.c_str(), "w", stderr)) {
            ::_exit(126);
        }
        if (options.umask >= 0) ::umask(static_cast<mode_t>(options.umask));
        // Soft and hard limit are set alike. A write past the limit raises SIGXFSZ, whose default
        // action ends the process.
        if (options.fileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                               static_cast<rlim_t>(options.fileSizeLimit)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        }
        // As a calling program starts it: no signal blocked or ignored that
        // the test process happens to block or ignore.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // An ignored signal stays ignored across execve, whereas a handler is reset by execve
        // itself.
        for (const int signal : {SIGPIPE, SIGXFSZ, SIGTERM, SIGINT, SIGHUP})
            ::signal(signal, SIG_DFL);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

Converter::~Converter() {
    // Once the child has been reaped its pid may belong to another process, so no signal is sent
    // then.
    if (m_pid > 0 && !m_waited) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
}

void Converter::kill(int signal) const { ::kill(m_pid, signal); }

// An exit with 7 gives status 7 and signal 0; an end by SIGKILL gives status -1 and signal 9.
void Converter::recordEnd(int status) {
    m_waited = true;
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

int Converter::wait() {
    if (m_waited) return m_status;
    int status = 0;
    // A signal arriving in the test process can interrupt the wait, which then starts again.
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    recordEnd(status);
    return m_status;
}

// Checks at least once, even with a deadline of zero. An empty result leaves the child unreaped,
// so a later wait or the destructor can still collect it.
std::optional<int> Converter::waitFor(std::chrono::milliseconds deadline) {
    if (m_waited) return m_status;
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            recordEnd(status);
            return m_status;
        }
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(kPollInterval);
    }
}

Hold::Hold(const fs::path& base) : m_base(base.string()) {
    ::mkfifo((m_base + ".ready").c_str(), 0600);
    ::mkfifo((m_base + ".go").c_str(), 0600);
    // Open before the run starts, so that the run's open for writing does
    // not wait; no writer has come yet, so poll waits for one.
    m_ready = ::open((m_base + ".ready").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

Hold::~Hold() {
    if (m_ready >= 0) ::close(m_ready);
}

bool Hold::waitUntilHeld() const {
    pollfd ready{m_ready, POLLIN, 0};
    char byte = 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(kHoldDeadline).count();
    // A writer that closes without sending a byte also wakes poll; the read then returns 0 and the
    // answer is false.
    return ::poll(&ready, 1, static_cast<int>(ms)) == 1 && ::read(m_ready, &byte, 1) == 1;
}

void Hold::release() const {
    // The held run reads the FIFO to its end: opening and closing it is all.
    const int go = ::open((m_base + ".go").c_str(), O_WRONLY | O_CLOEXEC);
    // The open blocks until the run has the FIFO open for reading.
    if (go >= 0) ::close(go);
}

bool waitsForALock(pid_t pid) {
    const auto until = std::chrono::steady_clock::now() + kHoldDeadline;
    const std::string wanted = std::to_string(pid);
    while (std::chrono::steady_clock::now() < until) {
        // "N: -> FLOCK  ADVISORY  WRITE <pid> <device>:<inode> 0 EOF" for a waiter.
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            // A waiter's line has the arrow as its second field and the pid as its sixth. A
            // holder's line has no arrow, so FLOCK is read into `arrow` and the line does not
            // match.
            std::istringstream fields(line);
            std::string number, arrow, kind, advisory, mode, owner;
            fields >> number >> arrow >> kind >> advisory >> mode >> owner;
            if (arrow == "->" && kind == "FLOCK" && owner == wanted) return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return false;
}

}  // namespace fixtures
