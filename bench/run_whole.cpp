// Times whole processes the way a calling program sees them, exec to exit,
// four ways:
//   processor time  user + sys from wait4's rusage (a step's threads and the
//                   children it waited for), the job's steps added;
//   one processor   wall time with every step pinned to the first processor
//                   the runner may use (its threads inherit the affinity);
//   N at once       N lanes, N the processors the runner may use (lanes.h),
//                   start together; each runs the job's steps in sequence on
//                   files of its own; the wall time until the last lane ends;
//   idle wall       wall time around spawn and wait4, one run at a time;
// and a fifth figure of those runs, peak memory: the largest step's peak
// resident memory from wait4's rusage. Processor time, idle wall and peak
// memory come from the same runs. The jobs of a case run
// interleaved so that drift of the machine hits all of them alike, and the
// order changes from round to round so that each job follows every other
// equally often (round_order.h): a job that always ran right after the
// heaviest peer would always meet the memory and processors it left behind.
// Each kind of run (one at a time, pinned, N at once) has its own rounds, the
// same design in each. Medians are reported against the targets of
// targets.h; the runner never fails on a figure.
//
//   run_whole [--rounds N] [--idle-rounds N] [--pinned-rounds N]
//             [--at-once-rounds N] [--warmup N] [--lanes N] [--pause SECONDS]
//             [--markdown FILE] [--tsv FILE] PLAN
//   run_whole --print-lanes      prints N and where it comes from
//
// PLAN holds one directive a line, fields separated by tabs:
//   case  NAME WIDTH HEIGHT    a new input picture of that size
//   rounds IDLE PINNED AT_ONCE  the case runs at most this many counted rounds
//                               of each kind (a large picture's few)
//   job   KEY LABEL            a new job of the case; the first is the one compared
//   copy  SOURCE TARGET        before every run of the job, untimed
//   step  PROGRAM ARGS...      a timed process; a job's steps add their times
//   check OUTPUT.jpg           after each warm-up, the job's output is decoded and checked
// In copy, step and check fields, {lane} stands for the lane's number: 0 in
// the runs one at a time, 0 to N-1 in the runs at once, so that no two lanes
// share a program folder, an output or a temporary file.
// --pause leaves the machine idle that long before every run (untimed), as
// between conversions that come now and then rather than one after another.
// On a virtual machine that hands freed memory back to its host, a few
// seconds change what a run's fresh memory costs (docs/performance.md,
// "Fresh memory on this machine"). Runs one after another are "hot", runs
// after a pause "cold"; the report says which. The warm-up rounds do not
// pause: they are neither timed nor the first a job meets the machine in.
// A case's runs at once take as many lanes as fit in half the memory then
// available at the case's largest peak one at a time (lanes.h), so that a
// large picture cannot push a shared machine out of memory.
// Keys the targets know: converter (the first job), floor; every other job is
// a peer the converter is to be ahead of.
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <latch>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "bench/lanes.h"
#include "bench/round_order.h"
#include "bench/targets.h"

extern char** environ;

namespace {

constexpr int kCanvasWidth = 629;
constexpr int kCanvasHeight = 561;
constexpr int kBackRed = 3;
constexpr int kBackGreen = 0;
constexpr int kBackBlue = 99;
constexpr int kRgbComponents = 3;

// The checks skip this many pixels on either side of the picture's edges,
// where JPEG ringing mixes picture and background.
constexpr int kEdgeMargin = 8;
// Largest difference of a channel from the background colour, and between the
// channels of a grey pixel, after a quality-100 JPEG round trip.
constexpr int kChannelTolerance = 8;
// Largest mean grey difference from the converter's output: the peers weigh
// red, green and blue a little differently.
constexpr double kMeanGreyTolerance = 6.0;

constexpr double kBytesPerMiB = 1024.0 * 1024.0;
constexpr double kBytesPerKiB = 1024.0;

// The kinds of run; processor time and idle wall share the one-at-a-time runs.
enum Mode : std::size_t { kIdle, kPinned, kAtOnce, kModes };
constexpr std::array<const char*, kModes> kModeNames = {"one at a time", "pinned", "at once"};

// Default rounds of each kind of run (one at a time, pinned, at once), whole
// sets of the design for five jobs; the plan caps a large picture's. A round
// at once costs about five times one at a time: the peers' threads contend.
// The cold runs pay their pause before every run, so they take a set's first
// half, in which each job still runs once in every place of the order.
constexpr std::array<int, kModes> kDefaultHotRounds = {30, 20, 10};
constexpr std::array<int, kModes> kDefaultColdRounds = {5, 5, 2};

// The share of the memory available that a case's lanes at once may hold.
constexpr double kAtOnceMemoryShare = 0.5;

struct Copy {
    std::string source;
    std::string target;
};

// A job's directives for one lane, {lane} replaced.
struct LaneCommands {
    std::vector<Copy> copies;
    std::vector<std::vector<std::string>> steps;
    std::string checkPath;
};

// One sample: a run of a job (at once: of all its lanes).
struct Run {
    double wall = 0;  // seconds
    double user = 0;  // seconds, the steps (at once: and the lanes) added
    double sys = 0;
    double peakBytes = 0;      // the largest step's (at once: the largest lane's)
    std::size_t most = 0;      // at once: most step processes running at one instant
    std::size_t round = 0;     // counted round
    std::size_t position = 0;  // place in the round's order
    double cpu() const { return user + sys; }
};

struct Series {
    std::vector<Run> runs;
    std::string failure;  // the first failed run, if any
    std::string check = "not checked";
};

struct Job {
    std::string key;
    std::string label;
    LaneCommands plan;                // as written, with {lane}
    std::vector<LaneCommands> lanes;  // for lanes 0 to N-1
    bool perLane = false;             // some directive names {lane}
    std::array<Series, kModes> series;
};

struct Case {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<Job> jobs;
    std::array<int, kModes> maxRounds = {INT_MAX, INT_MAX, INT_MAX};
    std::size_t atOnceLanes = 0;  // set before its runs at once
    std::uint64_t pixels() const { return static_cast<std::uint64_t>(width) * height; }
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        if (!field.empty()) fields.push_back(field);
    return fields;
}

std::optional<std::vector<Case>> readPlan(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "run_whole: cannot read " << path << "\n";
        return std::nullopt;
    }
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    auto bad = [&](const char* why) {
        std::cerr << "run_whole: " << path << ":" << number << ": " << why << "\n";
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> f = splitTabs(line);
        if (f.empty() || f[0][0] == '#') continue;
        const std::string& what = f[0];
        if (what == "case") {
            if (f.size() != 4) return bad("case NAME WIDTH HEIGHT");
            cases.push_back({});
            cases.back().name = f[1];
            cases.back().width = std::atoi(f[2].c_str());
            cases.back().height = std::atoi(f[3].c_str());
            continue;
        }
        if (cases.empty()) return bad("a job outside a case");
        if (what == "rounds") {
            if (f.size() != 1 + kModes) return bad("rounds IDLE PINNED AT_ONCE");
            for (std::size_t mode = 0; mode < kModes; ++mode)
                cases.back().maxRounds[mode] = std::max(0, std::atoi(f[1 + mode].c_str()));
            continue;
        }
        std::vector<Job>& jobs = cases.back().jobs;
        if (what == "job") {
            if (f.size() != 3) return bad("job KEY LABEL");
            jobs.push_back({});
            jobs.back().key = f[1];
            jobs.back().label = f[2];
            continue;
        }
        if (jobs.empty()) return bad("a step outside a job");
        LaneCommands& plan = jobs.back().plan;
        if (what == "copy" && f.size() == 3) {
            plan.copies.push_back({f[1], f[2]});
        } else if (what == "step" && f.size() >= 2) {
            plan.steps.emplace_back(f.begin() + 1, f.end());
        } else if (what == "check" && f.size() == 2) {
            plan.checkPath = f[1];
        } else {
            return bad("unknown or malformed directive");
        }
        for (std::size_t i = 1; i < f.size(); ++i)
            if (bench::mentionsLane(f[i])) jobs.back().perLane = true;
    }
    return cases;
}

LaneCommands forLane(const LaneCommands& plan, std::size_t lane) {
    LaneCommands out;
    for (const Copy& c : plan.copies)
        out.copies.push_back(
            {bench::substituteLane(c.source, lane), bench::substituteLane(c.target, lane)});
    for (const std::vector<std::string>& step : plan.steps) {
        std::vector<std::string> argv;
        argv.reserve(step.size());
        for (const std::string& a : step) argv.push_back(bench::substituteLane(a, lane));
        out.steps.push_back(std::move(argv));
    }
    out.checkPath = bench::substituteLane(plan.checkPath, lane);
    return out;
}

bool copyFile(const Copy& copy) {
    std::ifstream in(copy.source, std::ios::binary);
    std::ofstream out(copy.target, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out.good();
}

// ---------------------------------------------------------------------------
// Processors

struct Processors {
    cpu_set_t allowed{};  // the runner's own affinity mask
    cpu_set_t first{};    // its first processor alone: the pinned runs'
    int firstIndex = -1;
    std::size_t maskCount = 0;
    std::size_t lanes = 1;
    std::string origin;  // how the lane count came about
};

std::string readSmallFile(const std::string& path, bool& found) {
    std::ifstream in(path);
    found = static_cast<bool>(in);
    std::ostringstream text;
    if (found) text << in.rdbuf();
    return text.str();
}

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

using Clock = std::chrono::steady_clock;

struct StepResult {
    Clock::time_point start;
    Clock::time_point end;
    double user = 0;
    double sys = 0;
    double peakBytes = 0;
};

double secondsOf(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Runs one process to its end; its output goes nowhere, its errors to `log`.
// With `pin`, the process starts with that affinity: the calling thread takes
// it for the spawn (a child inherits its parent thread's mask, and the child's
// threads and children inherit the child's) and goes back to `unpinned` once
// the child has started.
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

bool copyAll(const LaneCommands& lane, std::string& failure) {
    for (const Copy& copy : lane.copies) {
        if (!copyFile(copy)) {
            failure = "cannot copy " + copy.source + " to " + copy.target;
            return false;
        }
    }
    return true;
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

// One run of the job on lane 0, pinned or not.
std::optional<Run> runOnce(const Job& job, const std::string& log, const cpu_set_t* pin,
                           const cpu_set_t* unpinned, std::string& failure) {
    const LaneCommands& lane = job.lanes.front();
    if (!copyAll(lane, failure)) return std::nullopt;
    Run run;
    if (!runSteps(lane, log, pin, unpinned, Clock::now(), run, nullptr, failure))
        return std::nullopt;
    return run;
}

// Lanes 0 to `lanes` - 1 of the job at once, each on a thread of its own that
// spawns the lane's steps one after the other. The threads wait at a gate
// until all are ready; the time runs from the gate's opening to the last
// lane's end.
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

// The lanes of the case's runs at once: as many as fit in the memory
// available now at the largest peak of its runs one at a time.
std::size_t lanesThatFit(const Case& c, std::size_t lanes) {
    double largest = 0;
    for (const Job& job : c.jobs)
        for (const Run& r : job.series[kIdle].runs) largest = std::max(largest, r.peakBytes);
    bool found = false;
    const std::string meminfo = readSmallFile("/proc/meminfo", found);
    return bench::lanesThatFit(lanes, found ? bench::memAvailableBytes(meminfo) : std::nullopt,
                               largest, kAtOnceMemoryShare);
}

// ---------------------------------------------------------------------------
// Output checks

struct Raster {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const {
        return rgb.data() + (static_cast<std::size_t>(y) * width + x) * kRgbComponents;
    }
};

struct DecodeTrap {
    jpeg_error_mgr manager;  // first: libjpeg sees only this part
    std::jmp_buf jump;
};

extern "C" void trapDecodeError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<DecodeTrap*>(info->err)->jump, 1);
}

// Plain C data across the setjmp: the longjmp may skip this frame's locals.
struct DecodeState {
    jpeg_decompress_struct info;
    DecodeTrap trap;
    FILE* file;
};

bool decodeGuarded(DecodeState* state, Raster* out) {
    state->info.err = jpeg_std_error(&state->trap.manager);
    state->trap.manager.error_exit = trapDecodeError;
    if (setjmp(state->trap.jump) != 0) return false;
    jpeg_create_decompress(&state->info);
    jpeg_stdio_src(&state->info, state->file);
    jpeg_read_header(&state->info, TRUE);
    state->info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&state->info);
    out->width = static_cast<int>(state->info.output_width);
    out->height = static_cast<int>(state->info.output_height);
    out->rgb.resize(static_cast<std::size_t>(out->width) * out->height * kRgbComponents);
    while (state->info.output_scanline < state->info.output_height) {
        JSAMPROW row = out->rgb.data() + static_cast<std::size_t>(state->info.output_scanline) *
                                             out->width * kRgbComponents;
        jpeg_read_scanlines(&state->info, &row, 1);
    }
    jpeg_finish_decompress(&state->info);
    return true;
}

std::optional<Raster> decodeJpegFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return std::nullopt;
    DecodeState state{};
    state.file = file;
    Raster raster;
    const bool ok = decodeGuarded(&state, &raster);
    jpeg_destroy_decompress(&state.info);
    std::fclose(file);
    if (!ok) return std::nullopt;
    return raster;
}

int greyOf(const std::uint8_t* p) { return (p[0] + p[1] + p[2] + 1) / 3; }

// The canvas size, the background where the picture leaves it, grey where
// it covers it, and, for a peer, much the same greys as the converter's.
std::string checkOutput(const Case& c, const std::string& path, const Raster* reference) {
    const std::optional<Raster> out = decodeJpegFile(path);
    if (!out) return "cannot decode " + path;
    if (out->width != kCanvasWidth || out->height != kCanvasHeight)
        return "size " + std::to_string(out->width) + " x " + std::to_string(out->height);
    const int coveredWidth = std::min(c.width, kCanvasWidth);
    const int coveredHeight = std::min(c.height, kCanvasHeight);
    double greyDifference = 0;
    std::uint64_t greyPixels = 0;
    for (int y = 0; y < kCanvasHeight; ++y) {
        for (int x = 0; x < kCanvasWidth; ++x) {
            const std::uint8_t* p = out->at(x, y);
            const bool inside = x < coveredWidth - kEdgeMargin && y < coveredHeight - kEdgeMargin;
            const bool outside =
                x >= coveredWidth + kEdgeMargin || y >= coveredHeight + kEdgeMargin;
            if (outside) {
                if (std::abs(p[0] - kBackRed) > kChannelTolerance ||
                    std::abs(p[1] - kBackGreen) > kChannelTolerance ||
                    std::abs(p[2] - kBackBlue) > kChannelTolerance)
                    return "background wrong at " + std::to_string(x) + "," + std::to_string(y);
            } else if (inside) {
                if (std::abs(p[0] - p[1]) > kChannelTolerance ||
                    std::abs(p[1] - p[2]) > kChannelTolerance)
                    return "not grey at " + std::to_string(x) + "," + std::to_string(y);
                if (reference) {
                    greyDifference += std::abs(greyOf(p) - greyOf(reference->at(x, y)));
                    ++greyPixels;
                }
            }
        }
    }
    if (greyPixels > 0) {
        const double mean = greyDifference / static_cast<double>(greyPixels);
        if (mean > kMeanGreyTolerance) {
            std::ostringstream text;
            text << "greys differ from the converter's by " << mean << " on average";
            return text.str();
        }
    }
    return "ok";
}

// Before the round whose outputs are checked: no output of an earlier round
// can pass for one of this round's.
void removeOutputs(const Case& c, std::size_t lanes) {
    for (const Job& job : c.jobs)
        for (std::size_t lane = 0; lane < lanes && lane < job.lanes.size(); ++lane)
            if (!job.lanes[lane].checkPath.empty()) ::unlink(job.lanes[lane].checkPath.c_str());
}

// The outputs of the warm-up (or first) round, on lanes 0 to
// `lanes` - 1, a result a job: the converter's output of a lane is the
// reference for the others' on that lane, and lane 0's for the converter's on
// the others. Only one lane's pictures are held at a time.
std::vector<std::string> checkResults(const Case& c, std::size_t lanes) {
    std::vector<std::string> results(c.jobs.size(), "ok");
    if (c.jobs.empty()) return results;
    const Job& converter = c.jobs.front();
    const std::optional<Raster> first = decodeJpegFile(converter.lanes.front().checkPath);
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::optional<Raster> own;
        if (lane > 0 && lane < converter.lanes.size())
            own = decodeJpegFile(converter.lanes[lane].checkPath);
        const std::optional<Raster>& reference = lane == 0 ? first : own;
        for (std::size_t j = 0; j < c.jobs.size(); ++j) {
            const Job& job = c.jobs[j];
            if (results[j] != "ok" || lane >= job.lanes.size()) continue;
            if (job.plan.checkPath.empty()) {
                results[j] = "not checked";
                continue;
            }
            const Raster* compare = nullptr;
            if (j == 0)
                compare = lane > 0 && first ? &*first : nullptr;
            else
                compare = reference ? &*reference : nullptr;
            const std::string one = checkOutput(c, job.lanes[lane].checkPath, compare);
            if (one != "ok")
                results[j] = lanes > 1 ? "lane " + std::to_string(lane) + ": " + one : one;
        }
    }
    if (lanes > 1)
        for (std::string& r : results)
            if (r == "ok") r = "ok, " + std::to_string(lanes) + " lanes";
    return results;
}

// The checks run in a child of their own: the pictures they decode would
// otherwise raise the runner's resident peak, which every process it spawns
// then starts out with in its own peak (posix_spawn shares the runner's memory
// until exec).
void checkOutputs(Case& c, Mode mode, std::size_t lanes) {
    std::vector<std::string> results;
    int fds[2];
    bool done = false;
    if (::pipe(fds) == 0) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string text;
            for (const std::string& r : checkResults(c, lanes)) text += r + '\n';
            const char* p = text.data();
            std::size_t left = text.size();
            while (left > 0) {
                const ssize_t n = ::write(fds[1], p, left);
                if (n <= 0) ::_exit(1);
                p += n;
                left -= static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        if (pid > 0) {
            std::string text;
            char buffer[4096];
            ssize_t n = 0;
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) results.push_back(line);
            done = WIFEXITED(status) && WEXITSTATUS(status) == 0 && results.size() == c.jobs.size();
        }
        ::close(fds[0]);
    }
    if (!done) results = checkResults(c, lanes);
    for (std::size_t j = 0; j < c.jobs.size(); ++j) {
        Series& series = c.jobs[j].series[mode];
        if (series.failure.empty() && !c.jobs[j].plan.checkPath.empty()) series.check = results[j];
    }
}

// ---------------------------------------------------------------------------
// Figures

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// How a measure's figures are shown.
struct Unit {
    const char* name;   // of the columns
    double scale;       // a figure times this is in the unit
    const char* least;  // the column of the smallest sample
    int decimals;
};
constexpr Unit kMilliseconds = {"ms", 1e3, "fastest", 1};
constexpr Unit kMebibytes = {"MiB", 1.0 / kBytesPerMiB, "least", 1};

// A reported measure: which runs, which of their figures, what the converter
// is held to. A relative measure judges converter / floor, the others the
// converter's own figure.
struct Measure {
    const char* key;    // the TSV's name of the figure
    const char* title;  // the markdown's
    const char* name;   // the summary's
    Mode mode;
    double (*value)(const Run&);
    const Unit* unit;
    bool relative;
    bench::Limit limit;
};

const std::array<Measure, 5> kMeasures = {{
    {"processor_s", "Processor time (user + sys)", "processor time, converter / floor", kIdle,
     [](const Run& r) { return r.cpu(); }, &kMilliseconds, true, bench::Limit::floorRatio},
    {"pinned_s", "One processor: wall time pinned", "one processor, converter / floor", kPinned,
     [](const Run& r) { return r.wall; }, &kMilliseconds, true, bench::Limit::floorRatio},
    {"at_once_s", "N at once: wall time until all lanes end", "N at once, converter / floor",
     kAtOnce, [](const Run& r) { return r.wall; }, &kMilliseconds, true, bench::Limit::floorRatio},
    {"wall_s", "Idle machine: wall time", "idle wall, converter / floor", kIdle,
     [](const Run& r) { return r.wall; }, &kMilliseconds, true, bench::Limit::none},
    {"peak_bytes", "Peak memory", "peak memory, converter MiB", kIdle,
     [](const Run& r) { return r.peakBytes; }, &kMebibytes, false, bench::Limit::peakBytes},
}};

struct Figures {
    double value = 0;  // median
    double least = 0;
    std::size_t fewestAtOnce = 0;  // at once: the smallest of the samples' "most at once"
    bool valid = false;
    std::optional<double> median() const { return valid ? std::optional(value) : std::nullopt; }
};

Figures figuresOf(const Job& job, const Measure& m) {
    Figures f;
    const Series& s = job.series[m.mode];
    if (s.runs.empty() || !s.failure.empty()) return f;
    std::vector<double> values;
    f.fewestAtOnce = s.runs.front().most;
    for (const Run& r : s.runs) {
        values.push_back(m.value(r));
        f.fewestAtOnce = std::min(f.fewestAtOnce, r.most);
    }
    f.value = median(values);
    f.least = *std::min_element(values.begin(), values.end());
    f.valid = true;
    return f;
}

std::string fixed(double v, int decimals) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << v;
    return text.str();
}

std::string megapixels(const Case& c) {
    return fixed(static_cast<double>(c.pixels()) / 1e6, 2) + " MP";
}

std::string inputLabel(const Case& c) {
    return c.name + " (" + std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
           megapixels(c) + ")";
}

const Job* floorOf(const Case& c) {
    for (const Job& job : c.jobs)
        if (job.key == "floor") return &job;
    return nullptr;
}

struct Settings {
    std::array<int, kModes> rounds{};
    int warmup = 1;
    double pauseSeconds = 0;
    Processors processors;
};

// The counted rounds of a kind of run for a case: the plan may cap them; one
// at a time always runs, since its peaks size the lanes at once.
int roundsOf(const Case& c, Mode mode, const Settings& s) {
    const int rounds = std::min(s.rounds[mode], c.maxRounds[mode]);
    return mode == kIdle ? std::max(rounds, 1) : rounds;
}

// One target at one input: the figure judged (converter / floor or the
// converter's own, converter / peer against a peer) and its limit, both in
// the measure's raw terms.
struct Judged {
    std::optional<double> figure;
    double limit = bench::kNoTarget;
    bench::Outcome outcome = bench::Outcome::noFigure;
};

struct PeerJudged {
    const Job* peer;
    Judged judged;
};

// A measure's targets at one input.
struct CaseTargets {
    Figures ours;
    Figures floor;
    Judged own;
    std::vector<PeerJudged> peers;
};

CaseTargets judge(const Case& c, const Measure& m) {
    CaseTargets t;
    if (c.jobs.empty()) return t;
    const Job& converter = c.jobs.front();
    const Job* floorJob = floorOf(c);
    t.ours = figuresOf(converter, m);
    if (floorJob) t.floor = figuresOf(*floorJob, m);
    if (!m.relative)
        t.own.figure = t.ours.median();
    else if (t.ours.valid && t.floor.valid)
        t.own.figure = t.ours.value / t.floor.value;
    t.own.limit = bench::limitAt(m.limit, c.name);
    t.own.outcome = bench::judgeAtMost(t.own.figure, t.own.limit);
    for (const Job& job : c.jobs) {
        if (&job == &converter || &job == floorJob) continue;
        const Figures theirs = figuresOf(job, m);
        Judged j;
        if (t.ours.valid && theirs.valid) j.figure = t.ours.value / theirs.value;
        j.outcome = bench::judgeAhead(t.ours.median(), theirs.median());
        t.peers.push_back({&job, j});
    }
    return t;
}

const char* outcomeText(bench::Outcome o) {
    switch (o) {
        case bench::Outcome::holds:
            return "holds";
        case bench::Outcome::missed:
            return "MISSED";
        case bench::Outcome::noTarget:
            return "no target";
        case bench::Outcome::noFigure:
            return "no figure";
    }
    return "";
}

// The converter's own figure or limit as the targets show it: a ratio to two
// decimals, memory in the unit's; more where that would show a figure that
// is not its limit as the limit.
std::string ownText(const Measure& m, double v, double limit = bench::kNoTarget) {
    constexpr int kMoreDecimals = 3;
    const double scale = m.relative ? 1.0 : m.unit->scale;
    const int least = m.relative ? 2 : m.unit->decimals;
    int decimals = least;
    while (decimals < least + kMoreDecimals && v != limit &&
           fixed(v * scale, decimals) == fixed(limit * scale, decimals))
        ++decimals;
    return fixed(v * scale, decimals);
}

std::string limitText(const Measure& m, double limit) {
    if (limit == bench::kNoTarget) return "none";
    if (m.relative) return "<= " + fixed(limit, 2) + " x floor";
    return "<= " + ownText(m, limit) + " " + m.unit->name;
}

// "1.07 (<= 1.15 x floor) holds", "1.07" where there is no target.
std::string judgedText(const Measure& m, const Judged& j) {
    if (!j.figure) return outcomeText(bench::Outcome::noFigure);
    std::string text = ownText(m, *j.figure, j.limit);
    if (m.unit == &kMebibytes) text += std::string(" ") + m.unit->name;
    if (j.outcome == bench::Outcome::noTarget) return text;
    return text + " (" + limitText(m, j.limit) + ") " + outcomeText(j.outcome);
}

std::string peerText(const Judged& j) {
    if (!j.figure) return outcomeText(bench::Outcome::noFigure);
    return fixed(*j.figure, 2) + " " + outcomeText(j.outcome);
}

struct Tally {
    int held = 0;
    int counted = 0;
    std::vector<std::string> missed;
    void add(const Measure& m, const Case& c, const std::string& target, const Judged& j,
             const std::string& figure) {
        if (!bench::counts(j.outcome)) return;
        ++counted;
        if (j.outcome == bench::Outcome::holds)
            ++held;
        else
            missed.push_back(std::string(m.title) + ", " + c.name + ": " + target + " (" + figure +
                             ")");
    }
};

// "30" or "30 (giant: 5)": the rounds of a kind of run, where cases differ.
std::string roundsText(const std::vector<Case>& cases, Mode mode, const Settings& s) {
    std::string others;
    for (const Case& c : cases) {
        const int rounds = roundsOf(c, mode, s);
        if (rounds != s.rounds[mode])
            others += (others.empty() ? "" : ", ") + c.name + ": " + std::to_string(rounds);
    }
    return std::to_string(s.rounds[mode]) + (others.empty() ? "" : " (" + others + ")");
}

std::string lanesText(const std::vector<Case>& cases, const Settings& s) {
    std::string fewer;
    for (const Case& c : cases)
        if (c.atOnceLanes != 0 && c.atOnceLanes != s.processors.lanes)
            fewer += (fewer.empty() ? "" : ", ") + c.name + ": " + std::to_string(c.atOnceLanes);
    return std::to_string(s.processors.lanes) +
           (fewer.empty()
                ? ""
                : " (" + fewer + ", as many as fit in " + fixed(kAtOnceMemoryShare * 100, 0) +
                      " % of the memory available at the case's largest peak)");
}

void writeMethod(const std::vector<Case>& cases, const Measure& m, const Settings& s,
                 std::ostream& md) {
    if (m.mode == kPinned) {
        md << "Exec to exit, one run at a time, every step pinned to processor "
           << s.processors.firstIndex << " (the first the benchmark may use; its threads "
           << "inherit it), the job's steps added.";
    } else if (m.mode == kAtOnce) {
        md << "N = " << lanesText(cases, s) << " lanes start together, each running the job's "
           << "steps in sequence in its own program folder and on its own files; the time from "
           << "the start to the last lane's end. \"at once\": the fewest processes running at "
           << "one instant at a sample's fullest, over the samples (N when every lane ran at "
           << "the same time).";
    } else if (!m.relative) {
        md << "Peak resident memory from wait4 (the job's largest step), from the runs one at a "
              "time; a child's count starts with the runner's own pages (`true`: see above).";
    } else if (m.key == std::string("processor_s")) {
        md << "User + sys processor time of every step from wait4's rusage (its threads and the "
              "children it waited for), the job's steps added; from the runs one at a time.";
    } else {
        md << "Exec to exit, one run at a time, the job's steps added.";
    }
    md << " Medians of " << roundsText(cases, m.mode, s) << " interleaved rounds.\n\n";
}

void writeJobs(const Case& c, const Measure& m, std::ostream& md) {
    const Job& converter = c.jobs.front();
    const Figures ours = figuresOf(converter, m);
    const Job* floorJob = floorOf(c);
    const Figures floor = floorJob ? figuresOf(*floorJob, m) : Figures{};
    const Unit& unit = *m.unit;
    for (const Job& job : c.jobs) {
        const Figures f = figuresOf(job, m);
        const bool first = &job == &converter;
        const Series& series = job.series[m.mode];
        const std::string check = series.failure.empty() ? series.check : series.failure;
        const std::string toFloor = f.valid && floor.valid ? fixed(f.value / floor.value, 2) : "";
        const std::string ratio =
            f.valid && ours.valid && !first ? fixed(ours.value / f.value, 2) : "";
        md << "| " << inputLabel(c) << " | " << job.label << " | "
           << (f.valid ? fixed(f.value * unit.scale, unit.decimals) : "failed") << " | "
           << (f.valid ? fixed(f.least * unit.scale, unit.decimals) : "") << " | " << toFloor
           << " | " << ratio << " |";
        if (!m.relative)
            md << " " << (f.valid ? fixed(f.value / static_cast<double>(c.pixels()), 2) : "")
               << " |";
        if (m.mode == kAtOnce) md << " " << (f.valid ? std::to_string(f.fewestAtOnce) : "") << " |";
        md << " " << check << " |\n";
    }
}

// The peers' labels over all cases, in the plan's order.
std::vector<std::string> peerLabels(const std::vector<Case>& cases, const Measure& m) {
    std::vector<std::string> labels;
    for (const Case& c : cases)
        for (const PeerJudged& p : judge(c, m).peers)
            if (std::find(labels.begin(), labels.end(), p.peer->label) == labels.end())
                labels.push_back(p.peer->label);
    return labels;
}

void writeMeasure(const std::vector<Case>& cases, const Measure& m, const Settings& s,
                  std::ostream& md) {
    md << "## " << m.title << "\n\n";
    if (s.rounds[m.mode] == 0) {
        md << "Not run (no rounds of " << kModeNames[m.mode] << ").\n\n";
        return;
    }
    writeMethod(cases, m, s, md);
    const Unit& unit = *m.unit;
    md << "| input | job | median " << unit.name << " | " << unit.least << " " << unit.name
       << " | job / floor | converter / job |";
    if (!m.relative) md << " peak B/px |";
    if (m.mode == kAtOnce) md << " at once |";
    md << " output |\n|---|---|---:|---:|---:|---:|";
    if (!m.relative) md << "---:|";
    if (m.mode == kAtOnce) md << "---:|";
    md << "---|\n";
    for (const Case& c : cases)
        if (!c.jobs.empty()) writeJobs(c, m, md);

    // The targets beside the floor and the peers.
    const std::vector<std::string> peers = peerLabels(cases, m);
    md << "\nTargets" << (peers.empty() ? "" : " (against a peer: converter / it, ahead below 1)")
       << ":\n\n| input | converter " << unit.name << " | floor " << unit.name << " |"
       << (m.relative ? " converter / floor |" : "") << " target |";
    for (const std::string& label : peers) md << " ahead of " << label << " |";
    md << "\n|---|---:|---:|" << (m.relative ? "---:|" : "") << "---|";
    for (std::size_t i = 0; i < peers.size(); ++i) md << "---|";
    md << "\n";
    for (const Case& c : cases) {
        if (c.jobs.empty()) continue;
        const CaseTargets t = judge(c, m);
        auto shown = [&](const Figures& f) {
            return f.valid ? fixed(f.value * unit.scale, unit.decimals) : "";
        };
        md << "| " << inputLabel(c) << " | " << shown(t.ours) << " | " << shown(t.floor) << " | ";
        if (m.relative)
            md << (t.own.figure ? ownText(m, *t.own.figure, t.own.limit)
                                : outcomeText(t.own.outcome))
               << " | ";
        md << limitText(m, t.own.limit)
           << (bench::counts(t.own.outcome) ? std::string(": ") + outcomeText(t.own.outcome) : "")
           << " |";
        for (const std::string& label : peers) {
            const auto p = std::find_if(t.peers.begin(), t.peers.end(), [&](const PeerJudged& j) {
                return j.peer->label == label;
            });
            md << " " << (p == t.peers.end() ? "" : peerText(p->judged)) << " |";
        }
        md << "\n";
    }
    md << "\n";
}

// Every target at every input, one row a measure, then the count of them held
// and the ones missed.
void writeSummary(const std::vector<Case>& cases, const Settings& s, std::ostream& md) {
    md << "## Targets\n\n| measure |";
    for (const Case& c : cases) md << " " << inputLabel(c) << " |";
    md << "\n|---|";
    for (std::size_t i = 0; i < cases.size(); ++i) md << "---|";
    md << "\n";
    Tally tally;
    std::vector<int> aheadHeld(cases.size());
    std::vector<int> aheadCounted(cases.size());
    for (const Measure& m : kMeasures) {
        if (s.rounds[m.mode] == 0) continue;
        md << "| " << m.name << " |";
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const CaseTargets t = judge(c, m);
            md << " " << judgedText(m, t.own) << " |";
            if (t.own.figure)
                tally.add(m, c, std::string("converter ") + limitText(m, t.own.limit), t.own,
                          ownText(m, *t.own.figure, t.own.limit));
            for (const PeerJudged& p : t.peers) {
                tally.add(m, c, "ahead of " + p.peer->label, p.judged,
                          p.judged.figure ? fixed(*p.judged.figure, 2) : "");
                if (!bench::counts(p.judged.outcome)) continue;
                ++aheadCounted[i];
                if (p.judged.outcome == bench::Outcome::holds) ++aheadHeld[i];
            }
        }
        md << "\n";
    }
    if (std::any_of(aheadCounted.begin(), aheadCounted.end(), [](int n) { return n > 0; })) {
        md << "| ahead of the peers, in every measure |";
        for (std::size_t i = 0; i < cases.size(); ++i)
            md << " " << aheadHeld[i] << " of " << aheadCounted[i] << " |";
        md << "\n";
    }
    md << "\nTargets held: " << tally.held << " of " << tally.counted << ".";
    if (tally.missed.empty()) {
        md << "\n\n";
        return;
    }
    md << " Missed:\n";
    for (const std::string& t : tally.missed) md << "- " << t << "\n";
    md << "\n";
}

void writeReport(const std::vector<Case>& cases, const Settings& s, double idlePeak,
                 std::ostream& md, std::ostream& tsv) {
    if (s.pauseSeconds > 0)
        md << "# Whole runs, cold: each run after " << fixed(s.pauseSeconds, 1) << " s idle\n\n";
    else
        md << "# Whole runs, hot: one run right after another\n\n";
    md << "Ratios: job / floor, and converter / job (below 1: the converter is ahead). " << s.warmup
       << " warm-up round(s) before each kind of run, not paused; the outputs of the warm-up "
       << "are checked (at once: every lane's). N = " << s.processors.lanes << " ("
       << s.processors.origin << "). Peak memory of `true`: " << fixed(idlePeak / kBytesPerMiB, 1)
       << " MiB (a child's count starts with the runner's own pages).\n\n";
    writeSummary(cases, s, md);
    for (const Measure& m : kMeasures) writeMeasure(cases, m, s, md);

    // The raw samples, one figure a line.
    tsv << std::setprecision(9);
    tsv << "measure\tcase\tjob\tround\tposition\tlanes\tvalue\tcheck\n";
    for (const Case& c : cases) {
        for (const Job& job : c.jobs) {
            for (std::size_t mode = 0; mode < kModes; ++mode) {
                const Series& series = job.series[mode];
                const std::string check = series.failure.empty() ? series.check : series.failure;
                const std::size_t lanes = mode == kAtOnce ? c.atOnceLanes : 1;
                auto row = [&](const char* measure, const Run& r, double value) {
                    tsv << measure << '\t' << c.name << '\t' << job.key << '\t' << r.round << '\t'
                        << r.position << '\t' << lanes << '\t' << value << '\t' << check << '\n';
                };
                for (const Run& r : series.runs) {
                    if (mode == kIdle) {
                        row("wall_s", r, r.wall);
                        row("processor_s", r, r.cpu());
                        row("user_s", r, r.user);
                        row("sys_s", r, r.sys);
                        row("peak_bytes", r, r.peakBytes);
                    } else if (mode == kPinned) {
                        row("pinned_s", r, r.wall);
                        row("pinned_processor_s", r, r.cpu());
                    } else {
                        row("at_once_s", r, r.wall);
                        row("at_once_processor_s", r, r.cpu());
                        row("at_once_most_running", r, static_cast<double>(r.most));
                    }
                }
            }
        }
    }
}

int usage() {
    std::cerr << "usage: run_whole [--rounds N] [--idle-rounds N] [--pinned-rounds N] "
                 "[--at-once-rounds N] [--warmup N] [--lanes N] [--pause SECONDS] "
                 "[--markdown FILE] [--tsv FILE] PLAN\n"
                 "       run_whole --print-lanes\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Settings s;
    s.processors = findProcessors();
    std::array<std::optional<int>, kModes> chosenRounds;
    std::string markdownPath;
    std::string tsvPath;
    std::string planPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool value = i + 1 < argc;
        if (a == "--print-lanes") {
            std::cout << s.processors.lanes << "\n";
            std::cerr << "run_whole: " << s.processors.lanes << " lanes (" << s.processors.origin
                      << ")\n";
            return 0;
        } else if (a == "--rounds" && value) {
            chosenRounds.fill(std::max(1, std::atoi(argv[++i])));
        } else if (a == "--idle-rounds" && value) {
            chosenRounds[kIdle] = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--pinned-rounds" && value) {
            chosenRounds[kPinned] = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--at-once-rounds" && value) {
            chosenRounds[kAtOnce] = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--warmup" && value) {
            s.warmup = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--pause" && value) {
            s.pauseSeconds = std::max(0.0, std::atof(argv[++i]));
        } else if (a == "--lanes" && value) {
            const int lanes = std::atoi(argv[++i]);
            if (lanes < 1) return usage();
            if (static_cast<std::size_t>(lanes) != s.processors.lanes)
                s.processors.origin =
                    "--lanes " + std::to_string(lanes) + "; the processors would give " +
                    std::to_string(s.processors.lanes) + ": " + s.processors.origin;
            s.processors.lanes = static_cast<std::size_t>(lanes);
        } else if (a == "--markdown" && value) {
            markdownPath = argv[++i];
        } else if (a == "--tsv" && value) {
            tsvPath = argv[++i];
        } else if (planPath.empty() && !a.empty() && a[0] != '-') {
            planPath = a;
        } else {
            return usage();
        }
    }
    if (planPath.empty()) {
        std::cerr << "run_whole: no plan\n";
        return 2;
    }
    const std::array<int, kModes>& defaults =
        s.pauseSeconds > 0 ? kDefaultColdRounds : kDefaultHotRounds;
    for (std::size_t mode = 0; mode < kModes; ++mode)
        s.rounds[mode] = chosenRounds[mode].value_or(defaults[mode]);
    std::optional<std::vector<Case>> cases = readPlan(planPath);
    if (!cases) return 2;
    const std::size_t lanes = s.processors.lanes;
    std::vector<std::string> logs;
    for (std::size_t lane = 0; lane < lanes; ++lane)
        logs.push_back(planPath + ".lane" + std::to_string(lane) + ".stderr");
    for (Case& c : *cases) {
        for (Job& job : c.jobs) {
            for (std::size_t lane = 0; lane < lanes; ++lane)
                job.lanes.push_back(forLane(job.plan, lane));
            if (!job.perLane && lanes > 1 && s.rounds[kAtOnce] > 0)
                std::cerr << "run_whole: " << c.name << ", " << job.key
                          << ": no {lane} in the plan; its lanes share every file\n";
        }
    }
    std::cerr << "run_whole: " << lanes << " lanes at once (" << s.processors.origin
              << "); pinned runs on processor " << s.processors.firstIndex << "\n";

    // What a process that does nothing measures here: the floor under every
    // peak below (a child's count starts with the runner's own pages).
    std::string failure;
    const std::optional<StepResult> idle =
        runStep({"true"}, logs.front(), nullptr, nullptr, failure);
    double idlePeak = idle ? idle->peakBytes : 0;

    for (Case& c : *cases) {
        std::cerr << "run_whole: " << c.name << ":";
        const std::size_t jobs = c.jobs.size();
        for (std::size_t mode = 0; mode < kModes; ++mode) {
            const int rounds = roundsOf(c, static_cast<Mode>(mode), s);
            if (rounds == 0) continue;
            if (mode == kAtOnce) c.atOnceLanes = lanesThatFit(c, lanes);
            std::cerr << " " << kModeNames[mode] << " " << std::flush;
            const std::size_t checkedLanes = mode == kAtOnce ? c.atOnceLanes : 1;
            const int checkRound = std::max(s.warmup, 1) - 1;
            for (int r = 0; r < s.warmup + rounds; ++r) {
                if (r == checkRound) removeOutputs(c, checkedLanes);
                // The counted rounds start the design afresh, so that whole sets of it count.
                const auto row = static_cast<std::size_t>(r < s.warmup ? r : r - s.warmup);
                std::size_t position = 0;
                for (const std::size_t index : bench::roundOrder(jobs, row)) {
                    Job& job = c.jobs[index];
                    Series& series = job.series[mode];
                    if (!series.failure.empty()) continue;
                    std::string why;
                    std::optional<Run> run;
                    if (s.pauseSeconds > 0 && r >= s.warmup)
                        std::this_thread::sleep_for(std::chrono::duration<double>(s.pauseSeconds));
                    if (mode == kAtOnce)
                        run = runAtOnce(job, c.atOnceLanes, logs, why);
                    else
                        run = runOnce(job, logs.front(),
                                      mode == kPinned ? &s.processors.first : nullptr,
                                      &s.processors.allowed, why);
                    if (!run) {
                        series.failure = why;
                    } else if (r >= s.warmup) {
                        run->round = row;
                        run->position = position;
                        series.runs.push_back(*run);
                    }
                    ++position;
                }
                if (r == checkRound) {
                    checkOutputs(c, static_cast<Mode>(mode), checkedLanes);
                    // A spawned process starts out with the runner's resident
                    // pages counted in its peak: give back what the checks used.
                    ::malloc_trim(0);
                }
                std::cerr << '.' << std::flush;
            }
        }
        std::cerr << "\n";
    }

    // The runner grows a little with the checks: the larger idle figure counts.
    if (const std::optional<StepResult> after =
            runStep({"true"}, logs.front(), nullptr, nullptr, failure))
        idlePeak = std::max(idlePeak, after->peakBytes);

    std::ostringstream md;
    std::ostringstream tsv;
    writeReport(*cases, s, idlePeak, md, tsv);
    std::cout << md.str();
    if (!markdownPath.empty()) std::ofstream(markdownPath) << md.str();
    if (!tsvPath.empty()) std::ofstream(tsvPath) << tsv.str();
    return 0;
}
