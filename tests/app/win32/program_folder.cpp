#include "base/win32/windows_api.h"

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/program_folder.h"

namespace fixtures {

namespace fs = std::filesystem;

namespace {

// The handles a child is given, and no others: CreateProcess with
// bInheritHandles would otherwise hand it every inheritable handle of this
// process, such as another thread's run's pipe (whose reader would then wait
// for this child's end as well) or a file another thread is writing (the
// runtime's files are inheritable), an executable being copied among them,
// which the run of that copy then cannot start (a sharing violation).
class InheritOnly {
public:
    explicit InheritOnly(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage.resize(size);
        m_list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.data());
        if (!InitializeProcThreadAttributeList(m_list, 1, 0, &size))
            throw std::runtime_error("InitializeProcThreadAttributeList failed");
        if (!UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       m_handles.data(), m_handles.size() * sizeof(HANDLE), nullptr,
                                       nullptr)) {
            DeleteProcThreadAttributeList(m_list);
            throw std::runtime_error("UpdateProcThreadAttribute failed");
        }
    }
    ~InheritOnly() { DeleteProcThreadAttributeList(m_list); }
    InheritOnly(const InheritOnly&) = delete;
    InheritOnly& operator=(const InheritOnly&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::vector<HANDLE> m_handles;  // read by CreateProcess: kept while the list is
    std::vector<char> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

DWORD timeoutMs(std::chrono::milliseconds deadline) {
    const auto ms = deadline.count();
    if (ms <= 0) return 0;
    if (ms >= static_cast<long long>(INFINITE)) return INFINITE - 1;
    return static_cast<DWORD>(ms);
}

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    HANDLE* put() { return &m_h; }
    void reset() {
        if (m_h && m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
        m_h = nullptr;
    }

private:
    HANDLE m_h = nullptr;
};

// A pipe whose write end the child inherits.
struct Pipe {
    explicit Pipe(SECURITY_ATTRIBUTES& inherit) {
        if (!CreatePipe(readEnd.put(), writeEnd.put(), &inherit, 0))
            throw std::runtime_error("CreatePipe failed");
        SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
    }
    Handle readEnd;
    Handle writeEnd;
};

void readAll(HANDLE from, std::string& to) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(from, buffer, sizeof buffer, &n, nullptr) && n > 0) to.append(buffer, n);
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with its quotes and the backslashes before them escaped.
std::string quoted(const std::string& argument) {
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    return out;
}

// The tests' executable sits in the build's tests folder, the program folder
// is bin beside it.
fs::path testsFolder() {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) throw std::runtime_error("GetModuleFileNameA failed");
        if (n < buffer.size()) return fs::path(std::string(buffer.data(), n)).parent_path();
        buffer.resize(buffer.size() * 2);
    }
}

// The test run's own environment with the given variables set over it: a
// Windows process wants SystemRoot and friends to start at all.
std::vector<char> environmentBlock(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> variables;
    if (char* block = GetEnvironmentStringsA()) {
        for (const char* p = block; *p; p += std::strlen(p) + 1) {
            const std::string entry(p);
            const auto equals = entry.find('=', 1);  // "=C:=C:\..." entries start with '='
            if (equals != std::string::npos)
                variables[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        FreeEnvironmentStringsA(block);
    }
    for (const auto& [name, value] : overrides) variables[name] = value;
    std::vector<char> out;
    for (const auto& [name, value] : variables) {
        const std::string entry = name + "=" + value;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back('\0');
    }
    out.push_back('\0');
    return out;
}

}  // namespace

fs::path ProgramFolder::binFolder() { return testsFolder().parent_path() / "bin"; }
fs::path ProgramFolder::standinFolder() { return testsFolder() / "standin"; }
const char* ProgramFolder::executableName() { return "hueframe.exe"; }
const char* ProgramFolder::libraryName() { return "Kestojpg.dll"; }

RunResult ProgramFolder::runWith(const RunOptions& options) const {
    if (!options.executable.empty())
        throw std::runtime_error("runs through another path are POSIX-only");
    std::map<std::string, std::string> variables = options.environment;
    variables["HUEFRAME_RECORD_DIR"] = recordFolder().string();
    std::vector<char> block = environmentBlock(variables);

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Pipe err(inherit);
    Pipe out(inherit);
    Handle nul(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           &inherit, OPEN_EXISTING, 0, nullptr));

    const InheritOnly inherited({nul.get(), out.writeEnd.get(), err.writeEnd.get()});
    STARTUPINFOEXA startupEx{};
    STARTUPINFOA& startup = startupEx.StartupInfo;
    startup.cb = sizeof startupEx;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = out.writeEnd.get();
    startup.hStdError = err.writeEnd.get();
    startupEx.lpAttributeList = inherited.get();
    PROCESS_INFORMATION process{};
    const std::string exe = (m_folder / executableName()).string();
    std::string commandLine = quoted(exe);
    for (const std::string& argument : options.arguments) commandLine += " " + quoted(argument);
    // The calling program starts us from a folder of its own, not ours.
    const std::string cwd = m_scratch.path().string();
    // Wine, starting many processes from several threads at once, now and then
    // refuses one with an internal error before anything of it runs; the
    // start is tried again, as a calling program would, a few times.
    constexpr int kStartAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                           EXTENDED_STARTUPINFO_PRESENT, block.data(), cwd.c_str(), &startup,
                           &process))
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == kStartAttempts)
            throw std::runtime_error("CreateProcessA failed: " + std::to_string(error));
        Sleep(static_cast<DWORD>(50 * attempt));
    }
    Handle processHandle(process.hProcess);
    Handle threadHandle(process.hThread);
    // The child holds the only write ends now: its exit ends the reads.
    err.writeEnd.reset();
    out.writeEnd.reset();

    RunResult result;
    std::thread errReader([&] { readAll(err.readEnd.get(), result.errText); });
    std::thread outReader([&] { readAll(out.readEnd.get(), result.outText); });
    if (WaitForSingleObject(processHandle.get(), timeoutMs(options.deadline)) != WAIT_OBJECT_0) {
        TerminateProcess(processHandle.get(), 1);
        WaitForSingleObject(processHandle.get(), INFINITE);
        errReader.join();
        outReader.join();
        result.status = -1;
        result.timedOut = true;
        return result;
    }
    errReader.join();
    outReader.join();
    DWORD code = 0;
    GetExitCodeProcess(processHandle.get(), &code);
    result.status = static_cast<int>(code);
    return result;
}

}  // namespace fixtures
