#include "bench/whole_report.h"

#include <algorithm>
#include <iomanip>
#include <optional>
#include <sstream>
#include <string>

#include "bench/targets.h"

namespace whole {

int roundsOf(const Case& c, Mode mode, const Settings& s) {
    const int rounds = std::min(s.rounds[mode], c.maxRounds[mode]);
    return mode == kIdle ? std::max(rounds, 1) : rounds;
}

namespace {

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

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

}  // namespace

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

}  // namespace whole
