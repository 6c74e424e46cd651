// The JPEG decoder on the benchmark's input pictures, in one pass and in as
// many bands as the converter takes, into memory that is already mapped (so
// that what is timed is the decoding, not the first touch of the rows).
//
//   decode_bench FILE.jpg...   [Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/decode/formats.h"

namespace {

namespace decode = platform::posix::decode;

// A file that cannot be opened gives an empty vector, just as an empty file does; main rejects
// both with one test.
std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The buffer lives outside the timed loop, so once the first iteration has sized it, a resize to
// the same size neither allocates nor clears anything.
void decodeJpeg(benchmark::State& state, const std::vector<std::uint8_t>& file, int bands) {
    std::vector<std::uint8_t> rows;
    // Only the band count is set here; the decoder's default minimum band size stays in force.
    const decode::JpegBanding banding{bands, decode::JpegBanding{}.minBandPixels};
    const auto allocate = [&rows](int width, int height, int bytesPerPixel,
                                  int /*writers*/) -> platform::posix::RasterTarget {
        // Rows are packed without padding: 5184 pixels of 3 bytes give a stride of 15552. Widening
        // before the multiplication keeps it out of int range limits.
        const auto stride = static_cast<std::ptrdiff_t>(width) * bytesPerPixel;
        rows.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));
        return {rows.data(), stride};
    };
    for (auto _ : state) {
        const platform::posix::DecodeResult r =
            decode::decodeJpeg(file.data(), file.size(), allocate, banding);
        if (r.status != platform::posix::DecodeStatus::kOk) {
            state.SkipWithError(r.message.c_str());
            return;
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    // This takes the flags it knows out of argv, so it must run before the loop below reads the
    // rest as file names.
    benchmark::Initialize(&argc, argv);
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that becomes one band.
    const int bands =
        static_cast<int>(std::min<unsigned>(cores == 0 ? 1 : cores, decode::kMaxJpegBands));
    static std::vector<std::vector<std::uint8_t>> files;
    // The registered lambdas keep references to elements of this vector, so it must not reallocate
    // while files are added; argc exceeds the number of files.
    files.reserve(static_cast<std::size_t>(argc));
    for (int i = 1; i < argc; ++i) {
        files.push_back(readFile(argv[i]));
        if (files.back().empty()) {
            std::fprintf(stderr, "decode_bench: cannot read %s\n", argv[i]);
            return 2;
        }
        std::string name = argv[i];
        // Without a slash, npos + 1 wraps to 0 and the whole name stays.
        name = name.substr(name.find_last_of('/') + 1);
        const std::vector<std::uint8_t>& file = files.back();
        // n is captured by value because it ends with each pass, while the lambdas run only after
        // the loop.
        for (const int n : {1, bands})
            benchmark::RegisterBenchmark(
                ("BM_DecodeJpeg/" + name + "/bands:" + std::to_string(n)).c_str(),
                [&file, n](benchmark::State& state) { decodeJpeg(state, file, n); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
