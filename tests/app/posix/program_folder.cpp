#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "tests/app/posix/child_process.h"
#include "tests/app/program_folder.h"

namespace fixtures {

namespace fs = std::filesystem;

namespace {
// The environment variable, else the build's own folder baked in.
fs::path envPath(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}
}  // namespace

fs::path ProgramFolder::binFolder() {
    return envPath("HUEFRAME_BIN_DIR", HUEFRAME_BIN_DIR_DEFAULT);
}
fs::path ProgramFolder::standinFolder() {
    return envPath("HUEFRAME_STANDIN_DIR", HUEFRAME_STANDIN_DIR_DEFAULT);
}
const char* ProgramFolder::executableName() { return "hueframe"; }
const char* ProgramFolder::libraryName() { return "Kestojpg.so"; }

RunResult ProgramFolder::runWith(const RunOptions& options) const {
    const ExecStrings envp =
        childEnvironment(options.environment, {"HUEFRAME_RECORD_DIR=" + recordFolder().string()});
    const std::string exe = options.executable.empty() ? (m_folder / executableName()).string()
                                                       : options.executable.string();
    const ExecStrings argv = childArguments(exe, options.arguments);

    // Close-on-exec: a converter that another thread starts meanwhile must
    // not hold this run's pipes open (dup2 gives the child's copies without it).
    int errPipe[2];
    int outPipe[2];
    if (::pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The calling program starts us from a folder of its own, not ours.
    const std::string cwd = m_scratch.path().string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        for (const int fd : {errPipe[0], errPipe[1], outPipe[0], outPipe[1]}) ::close(fd);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        for (const auto& [resource, value] : options.limits) {
            const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
            if (::setrlimit(resource, &limit) != 0) ::_exit(126);
        }
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(errPipe[1]);
    ::close(outPipe[1]);

    RunResult result;
    const auto until = std::chrono::steady_clock::now() + options.deadline;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   until - std::chrono::steady_clock::now())
            .count();
    };
    // Its output until the process closes both pipes (it ends), or the deadline.
    char buffer[4096];
    pollfd pfds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* texts[2] = {&result.outText, &result.errText};
    int open = 2;
    while (open > 0) {
        const auto ms = left();
        if (ms <= 0) {
            result.timedOut = true;
            break;
        }
        if (::poll(pfds, 2, static_cast<int>(ms)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (pfds[i].fd < 0 || pfds[i].revents == 0) continue;
            const ssize_t n = ::read(pfds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            pfds[i].fd = -1;  // ignored by poll from now on
            --open;
        }
    }
    ::close(errPipe[0]);
    ::close(outPipe[0]);
    // Then its end, within the same deadline.
    int status = 0;
    rusage usage{};
    while (!result.timedOut) {
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return result;  // no child to wait for: status -1
        if (left() <= 0)
            result.timedOut = true;
        else
            ::usleep(1000);
    }
    if (result.timedOut) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.status = -1;
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

}  // namespace fixtures
