#include "tests/app/program_folder.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace fixtures {

namespace fs = std::filesystem;

namespace {
fs::path envPath(const char* name) {
    if (const char* value = std::getenv(name)) return value;
    if (std::string(name) == "HUEFRAME_BIN_DIR") return HUEFRAME_BIN_DIR_DEFAULT;
    return HUEFRAME_STANDIN_DIR_DEFAULT;
}
}  // namespace

ProgramFolder::ProgramFolder(Encoder encoder, const std::string& subPath)
    : m_folder(m_scratch.path() / subPath) {
    fs::create_directories(m_folder);
    fs::create_directories(recordFolder());
    const fs::path bin = envPath("HUEFRAME_BIN_DIR");
    fs::copy_file(bin / "hueframe", m_folder / "hueframe");
    const char* library = "Kestojpg.so";
    switch (encoder) {
        case Encoder::kReal:
            fs::copy_file(bin / library, m_folder / library);
            break;
        case Encoder::kRecording:
            fs::copy_file(envPath("HUEFRAME_STANDIN_DIR") / "recording" / library,
                          m_folder / library);
            break;
        case Encoder::kNameless:
            fs::copy_file(envPath("HUEFRAME_STANDIN_DIR") / "nameless" / library,
                          m_folder / library);
            break;
        case Encoder::kNone:
            break;
    }
}

void ProgramFolder::putInput(const Bytes& bytes) {
    fs::create_directories(workFolder());
    writeFile(workFolder() / "Temp.jpg", bytes);
}

RunResult ProgramFolder::run(const std::map<std::string, std::string>& environment) const {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                    "HUEFRAME_RECORD_DIR=" + recordFolder().string()};
    // Sanitizer settings of the test run reach the converter too.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const std::string exe = (m_folder / "hueframe").string();
    // The calling program starts us from a folder of its own, not ours.
    const std::string cwd = m_scratch.path().string();
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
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
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.errText.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::set<std::string> ProgramFolder::workFolderNames() const {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(workFolder(), ec))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace fixtures
