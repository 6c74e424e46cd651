// The lanes of run_whole's "as many runs at once as there are processors"
// measure: how many processors the benchmark may use, how many lanes of a
// case fit in the memory available, and the per-lane paths of a plan.
//
// The count is the processors of the runner's affinity mask, lowered by a
// cgroup v2 CPU quota where one is set: cpu.max holds "QUOTA PERIOD" (in
// microseconds) or "max PERIOD", and a quota of 2.5 periods lets the group use
// 2.5 processors' worth of time, so 3 lanes. A plan names a lane's own files
// with the token {lane}, which becomes the lane's number (0 for the runs one
// at a time).
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

inline constexpr std::string_view kLaneToken = "{lane}";

// `text` with every {lane} replaced by the lane's number.
inline std::string substituteLane(std::string_view text, std::size_t lane) {
    const std::string number = std::to_string(lane);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(kLaneToken); at != std::string_view::npos;
         at = text.find(kLaneToken, from)) {
        out.append(text, from, at - from);
        out += number;
        from = at + kLaneToken.size();
    }
    out.append(text, from, std::string_view::npos);
    return out;
}

inline bool mentionsLane(std::string_view text) {
    return text.find(kLaneToken) != std::string_view::npos;
}

// What a cgroup v2 cpu.max file says.
struct CpuQuota {
    enum class Kind {
        unlimited,  // "max PERIOD" or "max"
        limited,    // "QUOTA PERIOD"
        malformed,  // anything else: ignored, the mask alone counts
    };
    Kind kind = Kind::malformed;
    std::uint64_t quota = 0;   // microseconds a period, when limited
    std::uint64_t period = 0;  // microseconds
};

namespace detail {

// A whole decimal number, nothing before or after it.
inline bool parseCount(std::string_view text, std::uint64_t& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

}  // namespace detail

// The file's one line: two fields separated by blanks, an optional newline.
inline CpuQuota parseCpuMax(std::string_view text) {
    CpuQuota result;
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < text.size() && text[i] == '\n') {
            // Only the end may follow the newline.
            if (i + 1 != text.size()) return result;
            break;
        }
        const std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') ++i;
        if (i > start) fields.push_back(text.substr(start, i - start));
    }
    // "max" alone is how the limit is lifted when written; read back, the
    // period follows it, but either way there is no limit.
    if (fields.size() == 1 && fields[0] == "max") {
        result.kind = CpuQuota::Kind::unlimited;
        return result;
    }
    if (fields.size() != 2) return result;
    std::uint64_t period = 0;
    if (!detail::parseCount(fields[1], period) || period == 0) return result;
    if (fields[0] == "max") {
        result.kind = CpuQuota::Kind::unlimited;
        result.period = period;
        return result;
    }
    std::uint64_t quota = 0;
    if (!detail::parseCount(fields[0], quota) || quota == 0) return result;
    result.kind = CpuQuota::Kind::limited;
    result.quota = quota;
    result.period = period;
    return result;
}

// The whole processors a quota lets a group keep busy: a part of one counts
// as one, since its runs still each take a processor while they run.
inline std::size_t quotaProcessors(const CpuQuota& q) {
    if (q.kind != CpuQuota::Kind::limited || q.period == 0) return 0;
    return static_cast<std::size_t>(q.quota / q.period + (q.quota % q.period != 0 ? 1 : 0));
}

// N: the processors of the affinity mask, no more than any limiting quota
// allows (the group's and its ancestors' all apply), and at least one.
inline std::size_t laneCount(std::size_t maskProcessors, const std::vector<CpuQuota>& quotas) {
    std::size_t n = maskProcessors;
    for (const CpuQuota& q : quotas)
        if (q.kind == CpuQuota::Kind::limited) n = std::min(n, quotaProcessors(q));
    return std::max<std::size_t>(n, 1);
}

// The cpu.max files that apply to a process, its own group's first, from
// /proc/self/cgroup's text: the cgroup v2 line "0::/PATH" names the group
// under `root`; every ancestor up to the root has one too. Without such a
// line (cgroup v1 only), the root's alone.
inline std::vector<std::string> cpuMaxFiles(std::string_view procSelfCgroup,
                                            std::string_view root = "/sys/fs/cgroup") {
    std::string_view path;
    std::size_t from = 0;
    while (from < procSelfCgroup.size()) {
        std::size_t end = procSelfCgroup.find('\n', from);
        if (end == std::string_view::npos) end = procSelfCgroup.size();
        const std::string_view line = procSelfCgroup.substr(from, end - from);
        if (line.substr(0, 3) == "0::") {
            path = line.substr(3);
            break;
        }
        from = end + 1;
    }
    std::vector<std::string> files;
    // Only an absolute path without "." or ".." parts is followed.
    bool usable = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    for (std::size_t i = 1; usable && i <= path.size();) {
        std::size_t end = path.find('/', i);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(i, end - i);
        if (part == "." || part == "..") usable = false;
        if (!part.empty()) parts.push_back(part);
        i = end + 1;
    }
    if (!usable) parts.clear();
    for (std::size_t depth = parts.size(); depth > 0; --depth) {
        std::string file(root);
        for (std::size_t k = 0; k < depth; ++k) {
            file += '/';
            file += parts[k];
        }
        files.push_back(file + "/cpu.max");
    }
    files.push_back(std::string(root) + "/cpu.max");
    return files;
}

// MemAvailable from /proc/meminfo's text ("MemAvailable:   123456 kB"), in
// bytes; none where the line is missing or not understood.
inline std::optional<std::uint64_t> memAvailableBytes(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    constexpr std::uint64_t kBytesPerKiB = 1024;
    std::size_t at = 0;
    while (at < meminfo.size() && meminfo.substr(at, kKey.size()) != kKey) {
        at = meminfo.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    if (at >= meminfo.size()) return std::nullopt;
    std::string_view rest = meminfo.substr(at + kKey.size());
    rest = rest.substr(0, rest.find('\n'));
    const std::size_t first = rest.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    rest = rest.substr(first);
    const std::size_t unit = rest.find(' ');
    std::uint64_t kib = 0;
    if (unit == std::string_view::npos || rest.substr(unit) != " kB" ||
        !detail::parseCount(rest.substr(0, unit), kib) ||
        kib > std::numeric_limits<std::uint64_t>::max() / kBytesPerKiB)
        return std::nullopt;
    return kib * kBytesPerKiB;
}

// The lanes of a case's runs at once: each lane may hold as much as the
// case's largest peak of a run one at a time, so no more of them than fit in
// `share` of the memory available, and at least one. Without a figure for
// either, all `lanes`.
inline std::size_t lanesThatFit(std::size_t lanes, std::optional<std::uint64_t> available,
                                double largestPeakBytes, double share) {
    if (!available || largestPeakBytes <= 0) return lanes;
    const double fit = std::floor(static_cast<double>(*available) * share / largestPeakBytes);
    if (fit < 1) return 1;
    return fit < static_cast<double>(lanes) ? static_cast<std::size_t>(fit) : lanes;
}

// The most processes running at one instant, from their [start, end) spans:
// one that ends when another starts is not counted with it.
struct Span {
    double start = 0;
    double end = 0;
};

inline std::size_t mostAtOnce(const std::vector<Span>& spans) {
    std::vector<std::pair<double, int>> events;
    events.reserve(2 * spans.size());
    for (const Span& s : spans) {
        events.emplace_back(s.start, +1);
        events.emplace_back(s.end, -1);
    }
    // Ends before starts at the same instant.
    std::sort(events.begin(), events.end());
    std::size_t running = 0;
    std::size_t most = 0;
    for (const auto& [when, change] : events) {
        (void)when;
        if (change > 0) {
            ++running;
            most = std::max(most, running);
        } else if (running > 0) {
            --running;
        }
    }
    return most;
}

}  // namespace bench
