// The run's guards on Linux: signals set to ignore or caught, a flock on the
// work folder, and file stamps from lstat.
#include <hueframe/runtime/run_guard.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include <hueframe/runtime/runtime.h>

namespace hueframe::runtime {

namespace {

void setDisposition(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void ignoreWriteSignals() {
    setDisposition(SIGPIPE, SIG_IGN);
    setDisposition(SIGXFSZ, SIG_IGN);
}

// ---------------------------------------------------------------------------
// The work folder's lock

WorkFolderLock::WorkFolderLock(const std::string& folder) {
    // Any descriptor of the folder carries the lock; the system drops it
    // when the last one closes, which a process that dies does.
    m_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) return;
        raiseError(err::kPathFileAccess, exeName(),
                   "Path/File access error: cannot open the work folder " + folder + ": " +
                       std::strerror(code));
    }
    while (::flock(m_fd, LOCK_EX) != 0) {
        const int code = errno;
        if (code == EINTR) continue;
        ::close(m_fd);
        m_fd = -1;
        raiseError(err::kPathFileAccess, exeName(),
                   "Path/File access error: cannot lock the work folder " + folder + ": " +
                       std::strerror(code));
    }
}

WorkFolderLock::~WorkFolderLock() {
    if (m_fd >= 0) ::close(m_fd);
}

// ---------------------------------------------------------------------------
// Termination signals

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kTerminationSignals);

// The file the handler removes, or null. Changed only while the signals are
// blocked, so the handler never sees it half-written.
const char* volatile g_ownFile = nullptr;
// What each signal did before, put back when the cleanup ends.
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kTerminationSignals) sigaddset(&set, signal);
    return set;
}

// Async-signal-safe calls only.
void onTermination(int signal) {
    if (const char* path = g_ownFile) ::unlink(path);
    // The process ends by the signal itself, as the caller expects: its
    // default action, raised again and let through.
    setDisposition(signal, SIG_DFL);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

}  // namespace

TerminationCleanup::TerminationCleanup() {
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = onTermination;
        // One handler at a time: the others wait while it runs.
        action.sa_mask = terminationSignals();
        g_installed[i] = false;
        if (::sigaction(kTerminationSignals[i], nullptr, &g_previous[i]) != 0) continue;
        // A signal the process was started to ignore (nohup, a background
        // job) stays ignored.
        if (g_previous[i].sa_handler == SIG_IGN) continue;
        g_installed[i] = ::sigaction(kTerminationSignals[i], &action, nullptr) == 0;
    }
}

TerminationCleanup::~TerminationCleanup() {
    const Deferred deferred;
    g_ownFile = nullptr;
    for (std::size_t i = 0; i < kSignalCount; ++i)
        if (g_installed[i]) ::sigaction(kTerminationSignals[i], &g_previous[i], nullptr);
}

TerminationCleanup::Deferred::Deferred() {
    const sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, &m_previous);
}

TerminationCleanup::Deferred::~Deferred() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

void TerminationCleanup::removeOnTermination(const std::string& path) {
    g_ownFile = nullptr;
    m_path = path;
    g_ownFile = m_path.c_str();
}

void TerminationCleanup::keepOnTermination() { g_ownFile = nullptr; }

// ---------------------------------------------------------------------------
// File stamps

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
}  // namespace

FileStamp fileStamp(const std::string& path) {
    FileStamp stamp;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.regular = S_ISREG(st.st_mode);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.file = static_cast<std::uint64_t>(st.st_ino);
    stamp.changed =
        static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNanosecondsPerSecond + st.st_ctim.tv_nsec;
    stamp.written =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanosecondsPerSecond + st.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    return stamp;
}

}  // namespace hueframe::runtime
