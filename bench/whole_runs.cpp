#include "bench/whole_runs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <latch>
#include <sstream>
#include <thread>

#include "bench/lanes.h"

extern char** environ;

namespace whole {

namespace {

constexpr double kBytesPerKiB = 1024.0;

std::string readSmallFile(const std::string& path, bool& found) {
    std::ifstream in(path);
    found = static_cast<bool>(in);
    std::ostringstream text;
    if (found) text << in.rdbuf();
    return text.str();
}

bool copyFile(const Copy& copy) {
    std::ifstream in(copy.source, std::ios::binary);
    std::ofstream out(copy.target, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out.good();
}

bool copyAll(const LaneCommands& lane, std::string& failure) {
    for (const Copy& copy : lane.copies) {
        if (!copyFile(copy)) {
            failure = "cannot copy " + copy.source + " to " + copy.target;
            return false;
        }
    }
    return true;
}

class SpawnActions {
public:
    SpawnActions() { m_ok = ::posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions() {
        if (m_ok) ::posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
    bool m_ok = false;
};

double secondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// A job's steps are separate processes: their times add, the peak is the
// largest of them. `spans` gets each step's time from `origin`.
bool runSteps(const LaneCommands& lane, const std::string& log, const cpu_set_t* pin,
              const cpu_set_t* unpinned, Clock::time_point origin, Run& run,
              std::vector<bench::Span>* spans, std::string& failure) {
    for (const std::vector<std::string>& step : lane.steps) {
        const std::optional<StepResult> one = runStep(step, log, pin, unpinned, failure);
        if (!one) return false;
        run.wall += std::chrono::duration<double>(one->end - one->start).count();
        run.user += one->user;
        run.sys += one->sys;
        run.peakBytes = std::max(run.peakBytes, one->peakBytes);
        if (spans)
            spans->push_back({std::chrono::duration<double>(one->start - origin).count(),
                              std::chrono::duration<double>(one->end - origin).count()});
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Processors

Processors findProcessors() {
    Processors p;
    CPU_ZERO(&p.allowed);
    if (::sched_getaffinity(0, sizeof p.allowed, &p.allowed) != 0) {
        std::cerr << "run_whole: sched_getaffinity: " << std::strerror(errno) << "\n";
        CPU_SET(0, &p.allowed);
    }
    p.maskCount = static_cast<std::size_t>(CPU_COUNT(&p.allowed));
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &p.allowed)) {
            p.firstIndex = cpu;
            break;
        }
    }
    CPU_ZERO(&p.first);
    CPU_SET(p.firstIndex < 0 ? 0 : p.firstIndex, &p.first);

    bool found = false;
    const std::string cgroup = readSmallFile("/proc/self/cgroup", found);
    std::vector<bench::CpuQuota> quotas;
    std::ostringstream origin;
    origin << "affinity mask " << p.maskCount << " processors; cgroup v2 cpu.max: ";
    bool any = false;
    for (const std::string& file : bench::cpuMaxFiles(cgroup)) {
        bool exists = false;
        std::string text = readSmallFile(file, exists);
        if (!exists) continue;
        const bench::CpuQuota q = bench::parseCpuMax(text);
        quotas.push_back(q);
        while (!text.empty() && text.back() == '\n') text.pop_back();
        origin << (any ? ", " : "") << file << " \"" << text << "\"";
        if (q.kind == bench::CpuQuota::Kind::limited)
            origin << " = " << bench::quotaProcessors(q) << " processors";
        else if (q.kind == bench::CpuQuota::Kind::malformed)
            origin << " (not understood, ignored)";
        any = true;
    }
    if (!any) origin << "none";
    p.lanes = bench::laneCount(p.maskCount, quotas);
    p.origin = origin.str();
    return p;
}

// ---------------------------------------------------------------------------
// Running

std::optional<StepResult> runStep(const std::vector<std::string>& args, const std::string& log,
                                  const cpu_set_t* pin, const cpu_set_t* unpinned,
                                  std::string& failure) {
    SpawnActions actions;
    if (!actions.ok() ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY,
                                           0) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, log.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644) != 0) {
        failure = "cannot set up the process";
        return std::nullopt;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    if (pin && ::sched_setaffinity(0, sizeof(cpu_set_t), pin) != 0) {
        failure = std::string("sched_setaffinity: ") + std::strerror(errno);
        return std::nullopt;
    }
    StepResult result;
    result.start = Clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (pin) ::sched_setaffinity(0, sizeof(cpu_set_t), unpinned);
    if (spawned != 0) {
        failure = args[0] + ": " + std::strerror(spawned);
        return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            failure = std::string("wait4: ") + std::strerror(errno);
            return std::nullopt;
        }
    }
    result.end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        std::string first;
        std::getline(in, first);
        failure = args[0] + " failed (status " + std::to_string(status) + "): " + first;
        return std::nullopt;
    }
    result.user = secondsOf(usage.ru_utime);
    result.sys = secondsOf(usage.ru_stime);
    result.peakBytes = static_cast<double>(usage.ru_maxrss) * kBytesPerKiB;  // kilobytes on Linux
    return result;
}

std::optional<Run> runOnce(const Job& job, const std::string& log, const cpu_set_t* pin,
                           const cpu_set_t* unpinned, std::string& failure) {
    const LaneCommands& lane = job.lanes.front();
    if (!copyAll(lane, failure)) return std::nullopt;
    Run run;
    if (!runSteps(lane, log, pin, unpinned, Clock::now(), run, nullptr, failure))
        return std::nullopt;
    return run;
}

std::optional<Run> runAtOnce(const Job& job, std::size_t lanes,
                             const std::vector<std::string>& logs, std::string& failure) {
    lanes = std::min(lanes, job.lanes.size());
    for (std::size_t i = 0; i < lanes; ++i)
        if (!copyAll(job.lanes[i], failure)) return std::nullopt;

    struct LaneResult {
        Run run;
        std::vector<bench::Span> spans;
        Clock::time_point end;
        std::string failure;
        bool ok = false;
    };
    std::vector<LaneResult> results(lanes);
    std::latch ready(static_cast<std::ptrdiff_t>(lanes));
    std::latch gate(1);
    Clock::time_point origin;
    std::vector<std::thread> threads;
    threads.reserve(lanes);
    for (std::size_t i = 0; i < lanes; ++i) {
        threads.emplace_back([&, i] {
            LaneResult& r = results[i];
            ready.count_down();
            gate.wait();
            r.ok = runSteps(job.lanes[i], logs[i], nullptr, nullptr, origin, r.run, &r.spans,
                            r.failure);
            r.end = Clock::now();
        });
    }
    ready.wait();
    origin = Clock::now();
    gate.count_down();
    for (std::thread& t : threads) t.join();

    Run total;
    std::vector<bench::Span> spans;
    Clock::time_point last = origin;
    for (std::size_t i = 0; i < lanes; ++i) {
        const LaneResult& r = results[i];
        if (!r.ok) {
            failure = "lane " + std::to_string(i) + ": " + r.failure;
            return std::nullopt;
        }
        last = std::max(last, r.end);
        total.user += r.run.user;
        total.sys += r.run.sys;
        total.peakBytes = std::max(total.peakBytes, r.run.peakBytes);
        spans.insert(spans.end(), r.spans.begin(), r.spans.end());
    }
    total.wall = std::chrono::duration<double>(last - origin).count();
    total.most = bench::mostAtOnce(spans);
    return total;
}

std::size_t lanesThatFit(const Case& c, std::size_t lanes) {
    double largest = 0;
    for (const Job& job : c.jobs)
        for (const Run& r : job.series[kIdle].runs) largest = std::max(largest, r.peakBytes);
    bool found = false;
    const std::string meminfo = readSmallFile("/proc/meminfo", found);
    return bench::lanesThatFit(lanes, found ? bench::memAvailableBytes(meminfo) : std::nullopt,
                               largest, kAtOnceMemoryShare);
}

}  // namespace whole
