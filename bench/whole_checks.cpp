#include "bench/whole_checks.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // before jpeglib.h, which needs FILE
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace whole {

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

}  // namespace

void removeOutputs(const Case& c, std::size_t lanes) {
    for (const Job& job : c.jobs)
        for (std::size_t lane = 0; lane < lanes && lane < job.lanes.size(); ++lane)
            if (!job.lanes[lane].checkPath.empty()) ::unlink(job.lanes[lane].checkPath.c_str());
}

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

}  // namespace whole
