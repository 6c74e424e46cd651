/*
 * Runs the converter as a POSIX child process and collects its exit status, standard error and
 * peak memory. The environment and paths are prepared before the fork; the child then points
 * standard error at a pipe and executes the program. The parent reads that pipe until it closes or
 * the deadline passes, and reaps the child last.
 */
#if !defined(_WIN32)

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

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

RunResult ProgramFolder::run(const std::map<std::string, std::string>& environment) const {
    // The child gets this list in place of the test's own environment, so a variable not added
    // here never reaches it.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HUEFRAME_RECORD_DIR=" + recordFolder().string()};
    // Sanitizer settings of the test run reach the converter too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    // These pointers lead into the strings of env, which must stay unchanged until execve.
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const std::string exe = (m_folder / executableName()).string();
    // The calling program starts us from a folder of its own, not ours.
    const std::string cwd = m_scratch.path().string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // _exit keeps the forked copy from running the test process's exit handlers; 126 marks a
        // failed chdir, 127 a failed execve.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd pfd{pipeFds[0], POLLIN, 0};
        // A timeout or an interrupted wait goes back to the deadline check, which recomputes the
        // time left.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        // Zero is end of file, which comes only once all write ends are closed, the parent's own
        // included.
        if (n <= 0) break;
        result.errText.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // A child ended by a signal, such as the SIGKILL above, has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

}  // namespace fixtures

#endif
