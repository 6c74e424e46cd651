/*
 * Turns a tab-separated plan into cases, their jobs and each job's commands, and derives one
 * lane's commands from a job's. readPlan goes line by line, and a line belongs to the latest case
 * or job above it, so the order of the plan matters. The first bad line ends the reading with a
 * message and no cases at all. forLane works on a job's finished commands and leaves them
 * unchanged.
 */
#include "bench/whole_plan.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "bench/lanes.h"

namespace whole {

namespace {

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    // Empty fields are dropped, so a run of tabs separates like one, and a step cannot carry an
    // empty argument.
    while (std::getline(in, field, '\t'))
        if (!field.empty()) fields.push_back(field);
    return fields;
}

}  // namespace

std::optional<std::vector<Case>> readPlan(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "run_whole: cannot read " << path << "\n";
        return std::nullopt;
    }
    std::vector<Case> cases;
    std::string line;
    int number = 0;
    // Captures `number` by reference, so the message names the line being read; blank and comment
    // lines count too.
    auto bad = [&](const char* why) {
        std::cerr << "run_whole: " << path << ":" << number << ": " << why << "\n";
        return std::nullopt;
    };
    while (std::getline(in, line)) {
        ++number;
        const std::vector<std::string> f = splitTabs(line);
        // No field is empty, so f[0][0] exists once f has an entry.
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
            // The directive's name plus one count a mode; a negative or non-numeric count becomes
            // 0.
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
            // The name is left off: fields {step, a, b} give the argv {a, b}.
            plan.steps.emplace_back(f.begin() + 1, f.end());
        } else if (what == "check" && f.size() == 2) {
            plan.checkPath = f[1];
        } else {
            return bad("unknown or malformed directive");
        }
        // One mention in any directive marks the whole job, and no later line clears it.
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

}  // namespace whole
