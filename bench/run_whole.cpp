// Times whole processes the way a calling program sees them, exec to exit:
// wall time around spawn and wait4, peak resident memory from wait4's rusage.
// The jobs of a case run interleaved so that drift of the machine hits all of
// them alike, and the order changes from round to round so that each job
// follows every other equally often (round_order.h): a job that always ran
// right after the heaviest peer would always meet the memory and processors
// it left behind. Medians are reported.
//
//   run_whole [--rounds N] [--warmup N] [--markdown FILE] [--tsv FILE] PLAN
//
// PLAN holds one directive a line, fields separated by tabs:
//   case  NAME WIDTH HEIGHT    a new input picture of that size
//   job   KEY LABEL            a new job of the case; the first is the one compared
//   copy  SOURCE TARGET        before every run of the job, untimed
//   step  PROGRAM ARGS...      a timed process; a job's steps add their times
//   check OUTPUT.jpg           after the warm-up, the job's output is decoded and checked
// Keys the targets know: converter, floor, imagemagick, graphicsmagick, vips.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "bench/round_order.h"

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

// Targets of the brief: whole run within 1.25 x the floor, ahead of every
// peer, 3 x ahead of the two Magicks up to 2.5 MP, and a memory budget.
constexpr double kFloorRatioTarget = 1.25;
constexpr double kMagickSpeedupTarget = 3.0;
constexpr std::uint64_t kMagickTargetMaxPixels = 2'600'000;
constexpr double kBudgetBytesPerPixel = 11.0;
constexpr double kBudgetFixedBytes = 40.0 * 1024 * 1024;

constexpr double kBytesPerMiB = 1024.0 * 1024.0;
constexpr double kBytesPerKiB = 1024.0;

struct Step {
    std::vector<std::string> argv;
};

struct Copy {
    std::string source;
    std::string target;
};

struct Sample {
    double seconds = 0;
    double peakBytes = 0;
};

struct Job {
    std::string key;
    std::string label;
    std::vector<Copy> copies;
    std::vector<Step> steps;
    std::string checkPath;
    std::string checkResult = "not checked";
    std::string failure;  // the first failed run, if any
    std::vector<Sample> samples;
};

struct Case {
    std::string name;
    int width = 0;
    int height = 0;
    std::vector<Job> jobs;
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
            cases.push_back({f[1], std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), {}});
            continue;
        }
        if (cases.empty()) return bad("a job outside a case");
        std::vector<Job>& jobs = cases.back().jobs;
        if (what == "job") {
            if (f.size() != 3) return bad("job KEY LABEL");
            jobs.push_back({});
            jobs.back().key = f[1];
            jobs.back().label = f[2];
            continue;
        }
        if (jobs.empty()) return bad("a step outside a job");
        if (what == "copy" && f.size() == 3) {
            jobs.back().copies.push_back({f[1], f[2]});
        } else if (what == "step" && f.size() >= 2) {
            jobs.back().steps.push_back({{f.begin() + 1, f.end()}});
        } else if (what == "check" && f.size() == 2) {
            jobs.back().checkPath = f[1];
        } else {
            return bad("unknown or malformed directive");
        }
    }
    return cases;
}

bool copyFile(const Copy& copy) {
    std::ifstream in(copy.source, std::ios::binary);
    std::ofstream out(copy.target, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out.good();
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

// Runs one process to its end; its output goes nowhere, its errors to `log`.
std::optional<Sample> runStep(const Step& step, const std::string& log, std::string& failure) {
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
    for (const std::string& a : step.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), environ);
    if (spawned != 0) {
        failure = step.argv[0] + ": " + std::strerror(spawned);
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
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream in(log);
        std::string first;
        std::getline(in, first);
        failure = step.argv[0] + " failed (status " + std::to_string(status) + "): " + first;
        return std::nullopt;
    }
    Sample sample;
    sample.seconds = std::chrono::duration<double>(end - start).count();
    sample.peakBytes = static_cast<double>(usage.ru_maxrss) * kBytesPerKiB;  // kilobytes on Linux
    return sample;
}

// A job's steps are separate processes: their times add, the peak is the
// largest of them.
std::optional<Sample> runJob(Job& job, const std::string& log) {
    for (const Copy& copy : job.copies) {
        if (!copyFile(copy)) {
            if (job.failure.empty()) job.failure = "cannot copy " + copy.source;
            return std::nullopt;
        }
    }
    Sample total;
    for (const Step& step : job.steps) {
        std::string failure;
        const std::optional<Sample> one = runStep(step, log, failure);
        if (!one) {
            if (job.failure.empty()) job.failure = failure;
            return std::nullopt;
        }
        total.seconds += one->seconds;
        total.peakBytes = std::max(total.peakBytes, one->peakBytes);
    }
    return total;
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

// The outputs of the warm-up (or first) round; the converter's are the
// reference for the others'.
void checkOutputs(Case& c) {
    if (c.jobs.empty()) return;
    const std::optional<Raster> reference = decodeJpegFile(c.jobs.front().checkPath);
    for (Job& job : c.jobs) {
        if (job.checkPath.empty() || !job.failure.empty()) continue;
        const bool first = &job == &c.jobs.front();
        job.checkResult =
            checkOutput(c, job.checkPath, first || !reference ? nullptr : &*reference);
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

struct Figures {
    double seconds = 0;
    double minSeconds = 0;
    double maxSeconds = 0;
    double peakBytes = 0;
    bool valid = false;
};

Figures figuresOf(const Job& job) {
    Figures f;
    if (job.samples.empty() || !job.failure.empty()) return f;
    std::vector<double> times;
    std::vector<double> peaks;
    for (const Sample& s : job.samples) {
        times.push_back(s.seconds);
        peaks.push_back(s.peakBytes);
    }
    f.seconds = median(times);
    f.minSeconds = *std::min_element(times.begin(), times.end());
    f.maxSeconds = *std::max_element(times.begin(), times.end());
    f.peakBytes = median(peaks);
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

void writeReport(const std::vector<Case>& cases, int rounds, double idlePeak, std::ostream& md,
                 std::ostream& tsv) {
    md << "Medians of " << rounds << " interleaved runs; wall time exec to exit, peak resident "
       << "memory from wait4 (`true` measures " << fixed(idlePeak / kBytesPerMiB, 1)
       << " MiB). Ratio = converter / that row's job (below 1: the converter is faster).\n\n";
    md << "| input | job | wall ms | fastest ms | peak MiB | converter / job | output |\n";
    md << "|---|---|---:|---:|---:|---:|---|\n";
    tsv << "case\tjob\twall_median_s\twall_min_s\twall_max_s\tpeak_bytes\tratio\tcheck\n";
    std::vector<std::string> targets;
    for (const Case& c : cases) {
        if (c.jobs.empty()) continue;
        const Figures ours = figuresOf(c.jobs.front());
        const std::string input = c.name + " (" + std::to_string(c.width) + " x " +
                                  std::to_string(c.height) + ", " + megapixels(c) + ")";
        for (const Job& job : c.jobs) {
            const Figures f = figuresOf(job);
            const bool first = &job == &c.jobs.front();
            const std::string ratio =
                f.valid && ours.valid && !first ? fixed(ours.seconds / f.seconds, 2) : "";
            const std::string check = job.failure.empty() ? job.checkResult : job.failure;
            md << "| " << input << " | " << job.label << " | "
               << (f.valid ? fixed(f.seconds * 1e3, 1) : "failed") << " | "
               << (f.valid ? fixed(f.minSeconds * 1e3, 1) : "") << " | "
               << (f.valid ? fixed(f.peakBytes / kBytesPerMiB, 1) : "") << " | " << ratio << " | "
               << check << " |\n";
            tsv << c.name << '\t' << job.key << '\t' << f.seconds << '\t' << f.minSeconds << '\t'
                << f.maxSeconds << '\t' << f.peakBytes << '\t' << ratio << '\t' << check << '\n';

            if (first || !f.valid || !ours.valid) continue;
            const double speedup = f.seconds / ours.seconds;
            std::string target;
            if (job.key == "floor") {
                const bool met = ours.seconds <= kFloorRatioTarget * f.seconds;
                target = "converter <= " + fixed(kFloorRatioTarget, 2) +
                         " x floor: " + fixed(ours.seconds / f.seconds, 2) +
                         (met ? " met" : " MISSED");
            } else {
                const bool magick = job.key == "imagemagick" || job.key == "graphicsmagick";
                const double needed =
                    magick && c.pixels() <= kMagickTargetMaxPixels ? kMagickSpeedupTarget : 1.0;
                const bool met = needed > 1.0 ? speedup >= needed : speedup > 1.0;
                target = "ahead of " + job.label + (needed > 1.0 ? " by 3 x" : "") + ": " +
                         fixed(speedup, 2) + " x" + (met ? " met" : " MISSED");
            }
            targets.push_back("| " + c.name + " | " + target + " |");
        }
        if (ours.valid) {
            const double budget =
                kBudgetBytesPerPixel * static_cast<double>(c.pixels()) + kBudgetFixedBytes;
            const bool met = ours.peakBytes <= budget;
            targets.push_back("| " + c.name + " | peak " + fixed(ours.peakBytes / kBytesPerMiB, 1) +
                              " MiB <= 11 B/px + 40 MiB = " + fixed(budget / kBytesPerMiB, 1) +
                              " MiB (" +
                              fixed(ours.peakBytes / static_cast<double>(c.pixels()), 2) +
                              " B/px):" + (met ? " met" : " MISSED") + " |");
        }
    }
    md << "\n| input | target |\n|---|---|\n";
    for (const std::string& t : targets) md << t << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 7;
    int warmup = 1;
    std::string markdownPath;
    std::string tsvPath;
    std::string planPath;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--warmup" && i + 1 < argc) {
            warmup = std::max(0, std::atoi(argv[++i]));
        } else if (a == "--markdown" && i + 1 < argc) {
            markdownPath = argv[++i];
        } else if (a == "--tsv" && i + 1 < argc) {
            tsvPath = argv[++i];
        } else if (planPath.empty() && a[0] != '-') {
            planPath = a;
        } else {
            std::cerr << "usage: run_whole [--rounds N] [--warmup N] [--markdown FILE] "
                         "[--tsv FILE] PLAN\n";
            return 2;
        }
    }
    if (planPath.empty()) {
        std::cerr << "run_whole: no plan\n";
        return 2;
    }
    std::optional<std::vector<Case>> cases = readPlan(planPath);
    if (!cases) return 2;
    const std::string log = planPath + ".stderr";

    // What a process that does nothing measures here: the floor under every
    // peak below (a child's count starts with the runner's own pages).
    std::string failure;
    const std::optional<Sample> idle = runStep({{"true"}}, log, failure);
    double idlePeak = idle ? idle->peakBytes : 0;

    for (Case& c : *cases) {
        std::cerr << "run_whole: " << c.name << ": ";
        const std::size_t jobs = c.jobs.size();
        for (int r = 0; r < warmup + rounds; ++r) {
            // The counted rounds start the design afresh, so that whole sets of it count.
            const auto row = static_cast<std::size_t>(r < warmup ? r : r - warmup);
            for (const std::size_t index : bench::roundOrder(jobs, row)) {
                Job& job = c.jobs[index];
                if (!job.failure.empty()) continue;
                const std::optional<Sample> sample = runJob(job, log);
                if (sample && r >= warmup) job.samples.push_back(*sample);
            }
            if (r + 1 == std::max(warmup, 1)) {
                checkOutputs(c);
                // A spawned process starts out with the runner's resident
                // pages counted in its peak: give back what the checks used.
                ::malloc_trim(0);
            }
            std::cerr << '.' << std::flush;
        }
        std::cerr << "\n";
    }

    // The runner grows a little with the checks: the larger idle figure counts.
    if (const std::optional<Sample> after = runStep({{"true"}}, log, failure))
        idlePeak = std::max(idlePeak, after->peakBytes);

    std::ostringstream md;
    std::ostringstream tsv;
    writeReport(*cases, rounds, idlePeak, md, tsv);
    std::cout << md.str();
    if (!markdownPath.empty()) std::ofstream(markdownPath) << md.str();
    if (!tsvPath.empty()) std::ofstream(tsvPath) << tsv.str();
    return 0;
}
