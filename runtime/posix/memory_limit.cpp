#include <hueframe/runtime/posix/memory_limit.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace hueframe::runtime::posix {

namespace {

constexpr std::uint64_t kKilobyte = 1024;
// A cgroup v1 group without a limit reports the largest page count in bytes;
// anything from here on is no limit.
constexpr std::uint64_t kNoCgroupLimit = std::uint64_t{1} << 62;
// The /proc and cgroup files read here are a few kilobytes at most.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;
constexpr std::size_t kReadChunk = 4096;

// The whole of a small file; empty when it cannot be read.
std::string readSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kMaxFileBytes) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

bool parseNumber(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0) return false;
    value = parsed;
    return true;
}

// The lines of a text, one at a time, without copying them.
template <typename Visit>
bool forEachLine(std::string_view text, const Visit& visit) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (visit(text.substr(0, end))) return true;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return false;
}

// The fields of a line, split at spaces and tabs.
std::vector<std::string_view> fieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const auto begin = line.find_first_not_of(" \t", at);
        if (begin == std::string_view::npos) break;
        const auto end = line.find_first_of(" \t", begin);
        fields.push_back(line.substr(begin, end == std::string_view::npos ? end : end - begin));
        at = end == std::string_view::npos ? line.size() : end;
    }
    return fields;
}

// The number after "key" at the start of a line ("MemAvailable:  123 kB",
// "inactive_file 4096").
bool lineValue(const std::string& text, const std::string& key, std::uint64_t& value) {
    bool found = false;
    forEachLine(text, [&](std::string_view line) {
        if (line.substr(0, key.size()) != key) return false;
        const std::vector<std::string_view> fields = fieldsOf(line.substr(key.size()));
        found = !fields.empty() && parseNumber(std::string(fields.front()), value);
        return true;
    });
    return found;
}

std::uint64_t roomUnder(std::uint64_t limit, std::uint64_t used) {
    return used < limit ? limit - used : 0;
}

// mountinfo escapes spaces and the like in paths as \ooo.
std::string unescaped(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits(field.substr(i + 1, 3));
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::strtol(digits.c_str(), nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

struct CgroupMount {
    std::string root;        // the part of the hierarchy the mount shows
    std::string mountPoint;  // where it shows it
};

// Whether a comma-separated list ("rw,memory") holds the item.
bool listHolds(std::string_view list, std::string_view item) {
    for (;;) {
        const auto comma = list.find(',');
        if (list.substr(0, comma) == item) return true;
        if (comma == std::string_view::npos) return false;
        list.remove_prefix(comma + 1);
    }
}

// The mount of the cgroup v2 hierarchy (`memoryV1` false) or of the v1
// hierarchy with the memory controller.
bool findCgroupMount(const std::string& mountInfo, bool memoryV1, CgroupMount& mount) {
    return forEachLine(mountInfo, [&](std::string_view line) {
        const std::vector<std::string_view> fields = fieldsOf(line);
        // id parent device root mount-point options [optional...] - type source super-options
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) return false;
        const std::string_view type = dash[1];
        const std::string_view superOptions = dash[3];
        const bool matches =
            memoryV1 ? type == "cgroup" && listHolds(superOptions, "memory") : type == "cgroup2";
        if (!matches) return false;
        mount.root = unescaped(fields[3]);
        mount.mountPoint = unescaped(fields[4]);
        return true;
    });
}

// The process's group in the hierarchy: "0::/path" for v2, "N:...memory...:/path" for v1.
bool findCgroupPath(const std::string& cgroups, bool memoryV1, std::string& path) {
    return forEachLine(cgroups, [&](std::string_view line) {
        const auto first = line.find(':');
        const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) return false;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const bool matches = memoryV1 ? listHolds(controllers, "memory")
                                      : line.substr(0, first) == "0" && controllers.empty();
        if (!matches) return false;
        path = std::string(line.substr(second + 1));
        return true;
    });
}

// The least room under any limit from the process's group up to the mount's
// top; the group's own folder may be missing (a namespace shows it at the
// top), its parents are looked at all the same.
std::uint64_t cgroupRoom(const std::string& root, const std::string& mountInfo,
                         const std::string& cgroups, bool memoryV1) {
    CgroupMount mount;
    std::string path;
    if (!findCgroupMount(mountInfo, memoryV1, mount) || !findCgroupPath(cgroups, memoryV1, path))
        return kNoMemoryLimit;
    if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) == 0)
        path.erase(0, mount.root.size());
    const char* limitFile = memoryV1 ? "/memory.limit_in_bytes" : "/memory.max";
    const char* usageFile = memoryV1 ? "/memory.usage_in_bytes" : "/memory.current";
    const char* droppable = memoryV1 ? "total_inactive_file" : "inactive_file";

    std::uint64_t room = kNoMemoryLimit;
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        const std::string folder = root + mount.mountPoint + (path == "/" ? "" : path);
        std::uint64_t limit = 0;
        std::uint64_t used = 0;
        std::string limitText = readSmallFile(folder + limitFile);
        if (parseNumber(limitText, limit) && limit < kNoCgroupLimit &&
            parseNumber(readSmallFile(folder + usageFile), used)) {
            // Clean file pages the kernel can drop do not stand in the way.
            std::uint64_t inactiveFile = 0;
            if (lineValue(readSmallFile(folder + "/memory.stat"), droppable + std::string(" "),
                          inactiveFile))
                used -= std::min(used, inactiveFile);
            room = std::min(room, roomUnder(limit, used));
        }
        if (path.empty() || path == "/") break;
        const auto slash = path.find_last_of('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return room;
}

// A run has one thread, as has a fuzz target: no lock is needed.
std::uint64_t& testFigure() {
    static std::uint64_t bytes = 0;
    return bytes;
}

std::uint64_t softLimit(int resource) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kNoMemoryLimit;
    return limit.rlim_cur;
}

}  // namespace

std::uint64_t availableMemory(const std::string& root, const ResourceLimits& limits) {
    std::uint64_t room = kNoMemoryLimit;
    std::uint64_t kilobytes = 0;
    if (lineValue(readSmallFile(root + "/proc/meminfo"), "MemAvailable:", kilobytes))
        room = std::min(room, kilobytes * kKilobyte);
    const std::string mountInfo = readSmallFile(root + "/proc/self/mountinfo");
    const std::string cgroups = readSmallFile(root + "/proc/self/cgroup");
    room = std::min(room, cgroupRoom(root, mountInfo, cgroups, false));
    room = std::min(room, cgroupRoom(root, mountInfo, cgroups, true));
    if (limits.addressSpace != kNoMemoryLimit || limits.data != kNoMemoryLimit) {
        const std::string status = readSmallFile(root + "/proc/self/status");
        std::uint64_t size = 0;
        if (limits.addressSpace != kNoMemoryLimit && lineValue(status, "VmSize:", size))
            room = std::min(room, roomUnder(limits.addressSpace, size * kKilobyte));
        if (limits.data != kNoMemoryLimit && lineValue(status, "VmData:", size))
            room = std::min(room, roomUnder(limits.data, size * kKilobyte));
    }
    return room;
}

std::uint64_t availableMemory() {
    if (testFigure() != 0) return testFigure();
    return availableMemory("", ResourceLimits{softLimit(RLIMIT_AS), softLimit(RLIMIT_DATA)});
}

void setAvailableMemoryForTesting(std::uint64_t bytes) { testFigure() = bytes; }

bool availableMemoryIsForTesting() { return testFigure() != 0; }

}  // namespace hueframe::runtime::posix
