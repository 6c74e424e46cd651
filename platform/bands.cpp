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
    if (bands == 1) {
        work(0, rows);
        return;
    }
    auto bandStart = [&](int band) { return rows * band / bands; };
    std::array<std::thread, kMaxBands> threads;
    std::array<bool, kMaxBands> runHere{};
    for (int band = 0; band + 1 < bands; ++band) {
        try {
            threads[band] = std::thread(std::cref(work), bandStart(band), bandStart(band + 1));
        } catch (...) {
            // No thread to be had (no resources, or no memory for its state):
            // this thread does the band below.
            runHere[band] = true;
        }
    }
    work(bandStart(bands - 1), rows);
    for (int band = 0; band + 1 < bands; ++band) {
        if (threads[band].joinable()) {
            threads[band].join();
        } else if (runHere[band]) {
            work(bandStart(band), bandStart(band + 1));
        }
    }
}

}  // namespace platform
