// The Linux suite's side of the shared end-to-end tables (run_cases.h):
// inputs written and read back with the format libraries themselves, so that
// a JPEG input is compared exactly. Then the runs only Linux has: through a
// link to the executable, and from a program folder too deep to name.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/posix/child_process.h"
#include "tests/app/program_folder.h"
#include "tests/app/run_cases.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;

namespace runcases {

Build thisBuild() { return Build::kLinux; }

const char* lineEnd() { return "\n"; }

Rgb testPicture(int width, int height) { return fixtures::gradient(width, height); }

Bytes encodeInput(const Rgb& picture, Form form) {
    switch (form) {
        case Form::kJpeg:
            return fixtures::encodeJpeg(picture, {});
        case Form::kBmp:
            return fixtures::encodeBmp(picture, 24, false);
        case Form::kBmpTopDown:
            return fixtures::encodeBmp(picture, 24, true);
        case Form::kPng:
            return fixtures::encodePng(picture);
    }
    throw std::invalid_argument("no such form");
}

// The converter decodes JPEG with the same library.
Rgb decodeJpeg(const Bytes& jpeg) { return fixtures::decodeJpeg(jpeg); }

int jpegReadTolerance() { return 0; }

const char* encoderIgnoresOptions() { return nullptr; }

bool makeFifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0644) == 0; }

// The whole path, on a line of its own, indented.
std::string shownFolder(const fs::path& folder) {
    return "\n  " + fs::canonical(folder).string() + "\n";
}

}  // namespace runcases

// Installed, the program is started through a link in another folder
// (/usr/bin/hueframe to ../lib/hueframe/hueframe): it works in the folder
// that holds the executable itself, not in the link's.
TEST(RunWithRealEncoder, WorksInTheExecutablesFolderWhenStartedThroughALink) {
    ProgramFolder program(Encoder::kReal);
    program.putInput(runcases::encodeInput(runcases::testPicture(30, 20), runcases::Form::kJpeg));
    const fs::path bin = program.folder().parent_path() / "bin";
    fs::create_directories(bin / "Temp");
    fs::create_symlink(fs::path("..") / program.folder().filename() / "hueframe", bin / "hueframe");

    const auto result = program.runWith({{}, {}, bin / "hueframe"});

    EXPECT_TRUE(runcases::succeeded(result, program));
    EXPECT_TRUE(fs::is_empty(bin / "Temp"));
}

namespace {

// A chain of folders below `parent` whose path is longer than any path the
// kernel takes: made, entered and removed through descriptors only.
class DeepFolder {
public:
    DeepFolder(const fs::path& parent, std::size_t length) : m_parent(parent) {
        const std::string name(200, 'd');
        int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (std::size_t total = parent.string().size(); fd >= 0 && total < length;
             total += 1 + name.size()) {
            ::mkdirat(fd, name.c_str(), 0755);
            const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        m_fd = fd;
    }
    ~DeepFolder() {
        if (m_fd >= 0) ::close(m_fd);
        const int parent = ::open(m_parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        removeTree(parent, std::string(200, 'd'));
        ::close(parent);
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;

    int fd() const { return m_fd; }

private:
    static void removeTree(int parent, const std::string& name) {
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (fd >= 0) {
            if (DIR* dir = ::fdopendir(fd)) {
                std::vector<std::string> names;
                while (const dirent* entry = ::readdir(dir))
                    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                        names.emplace_back(entry->d_name);
                for (const std::string& inner : names)
                    if (::unlinkat(::dirfd(dir), inner.c_str(), 0) != 0)
                        removeTree(::dirfd(dir), inner);
                ::closedir(dir);
            } else {
                ::close(fd);
            }
        }
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }

    fs::path m_parent;
    int m_fd = -1;
};

// Copies a file into a folder given by its descriptor.
bool copyInto(const fs::path& from, int folder, const char* name, mode_t mode) {
    const Bytes bytes = fixtures::readFile(from);
    const int fd = ::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return ::close(fd) == 0 && written;
}

// Starts ./hueframe in the folder given by its descriptor; its status and
// standard error.
fixtures::RunResult runInFolder(int folder) {
    const fixtures::ExecStrings envp = fixtures::childEnvironment({});
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        if (::fchdir(folder) != 0) ::_exit(126);
        char name[] = "hueframe";
        char* argv[] = {name, nullptr};
        ::execve("./hueframe", argv, envp.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    fixtures::RunResult result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.errText.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

// The kernel cannot name an executable whose path is longer than a page: the
// run cannot find its program folder, and says so under the program's name.
TEST(RunMessages, NameTheProgramWhenItsFolderIsTooLongToName) {
    const ProgramFolder donor(Encoder::kNone);
    const DeepFolder deep(donor.folder().parent_path(), 5000);
    ASSERT_GE(deep.fd(), 0);
    ASSERT_TRUE(copyInto(donor.folder() / "hueframe", deep.fd(), "hueframe", 0755));
    ASSERT_EQ(::mkdirat(deep.fd(), "Temp", 0755), 0);

    const auto result = runInFolder(deep.fd());

    // A sanitizer build's runtime cannot read the executable's name either,
    // and warns on lines of its own ("==<pid>==..."), which are not the run's.
    std::string text;
    for (std::size_t at = 0; at < result.errText.size();) {
        const std::size_t end = std::min(result.errText.find('\n', at), result.errText.size() - 1);
        if (result.errText.compare(at, 2, "==") != 0)
            text += result.errText.substr(at, end + 1 - at);
        at = end + 1;
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(runcases::isErrorLine(text, 76)) << result.errText;
    EXPECT_EQ(text.rfind(runcases::errorLineStart(76) + "Path not found: the program folder: ", 0),
              0u)
        << result.errText;
}
