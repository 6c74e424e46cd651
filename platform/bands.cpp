#include "platform/bands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <thread>

namespace platform {

namespace {

// Below this much memory a job stays on one thread: starting one costs some
// 50 us, the time one core needs to move about half a megabyte.
constexpr std::int64_t kMinBytesPerBand = std::int64_t{4} << 20;
// Bandwidth stops growing after a few cores; more threads only add start-up.
constexpr int kMaxBands = 4;

int processors() {
    static const int count = [] {
        const unsigned n = std::thread::hardware_concurrency();
        return n == 0 ? 1 : static_cast<int>(std::min<unsigned>(n, kMaxBands));
    }();
    return count;
}

}  // namespace

int rowBandCount(std::int64_t rows, std::int64_t bytesPerRow) {
    if (rows <= 1 || bytesPerRow <= 0) return 1;
    const std::int64_t bytes = rows > INT64_MAX / bytesPerRow ? INT64_MAX : rows * bytesPerRow;
    const std::int64_t byBytes = bytes / kMinBytesPerBand;
    return static_cast<int>(std::max<std::int64_t>(
        1, std::min<std::int64_t>({byBytes, rows, std::int64_t{processors()}})));
}

void forEachRowBand(std::int64_t rows, std::int64_t bytesPerRow,
                    const std::function<void(std::int64_t, std::int64_t)>& work) {
    if (rows <= 0) return;
    const int bands = rowBandCount(rows, bytesPerRow);
    auto bandStart = [&](int band) { return rows * band / bands; };
    // The calling thread takes the last band.
    runSideBySide(bands, [&](int task) {
        const int band = (task + bands - 1) % bands;
        work(bandStart(band), bandStart(band + 1));
    });
}

void runSideBySide(int count, const std::function<void(int)>& task) {
    if (count <= 0) return;
    std::array<std::thread, kMaxSideBySide> threads;
    for (int i = 1; i < count && i < kMaxSideBySide; ++i) {
        try {
            threads[i] = std::thread(std::cref(task), i);
        } catch (...) {
            // No thread to be had (no resources, or no memory for its state):
            // this thread does the task below.
        }
    }
    task(0);
    for (int i = 1; i < count && i < kMaxSideBySide; ++i) {
        if (threads[i].joinable())
            threads[i].join();
        else
            task(i);
    }
}

}  // namespace platform
