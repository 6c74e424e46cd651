// The hot row kernels under Google Benchmark: Grayscale over whole surfaces
// against memcpy of the same bytes, and block transfers at the sizes a run
// meets (the 629 x 561 canvas, a 2.5 MP and an 18 MP picture).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <hueframe/effects/grey_kernels.h>
#include <hueframe/effects/mDIBSectEffects.h>
#include <hueframe/surfaces/cDIBSection.h>
#include <hueframe/winapi/gdi.h>

namespace mDIBSectEffects = hueframe::effects::mDIBSectEffects;
namespace winapi = hueframe::winapi;
using hueframe::surfaces::cDIBSection;

namespace {

constexpr int kBitsPerByte = 8;
constexpr int kCanvasWidth = 629;
constexpr int kCanvasHeight = 561;

// Photo-like bytes: every colour channel varies, nothing is constant.
void fillPixels(std::uint8_t* bits, std::size_t bytes) {
    std::uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < bytes; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bits[i] = static_cast<std::uint8_t>(state);
    }
}

std::size_t surfaceBytes(const cDIBSection& s) {
    return static_cast<std::size_t>(s.BytesPerScanLine()) * static_cast<std::size_t>(s.Height());
}

// Sizes: about 46 KB a surface (in L2 with its copy), 0.9 MB, 7.5 MB and
// 54 MB (beyond the last-level cache).
void pictureSizes(benchmark::internal::Benchmark* b) {
    b->Args({160, 96})->Args({640, 480})->Args({1920, 1300})->Args({5184, 3456});
}

// The effect as the run calls it: pictures of 4 MB and more are shared out
// among a few threads, so the two in-cache sizes run on one; rows without
// padding go to the kernel as one run.
void BM_Grayscale(benchmark::State& state) {
    const auto width = static_cast<cDIBSection::LONG>(state.range(0));
    const auto height = static_cast<cDIBSection::LONG>(state.range(1));
    cDIBSection source;
    cDIBSection target;
    if (!source.Create(width, height) || !target.Create(width, height)) {
        state.SkipWithError("cannot make the surfaces");
        return;
    }
    fillPixels(source.DIBSectionBitsPtr(), surfaceBytes(source));
    std::memset(target.DIBSectionBitsPtr(), 0, surfaceBytes(target));
    for (auto _ : state) {
        mDIBSectEffects::Grayscale(source, target);
        benchmark::DoNotOptimize(target.DIBSectionBitsPtr());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(surfaceBytes(source)));
}
BENCHMARK(BM_Grayscale)->Apply(pictureSizes)->UseRealTime();

// `row` over every row of a width x rows surface, source to separate target,
// on this thread alone.
template <typename Row>
void greyRows(benchmark::State& state, std::size_t width, std::size_t rows, Row row) {
    const std::size_t stride = (width * 3 + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> source(stride * rows);
    std::vector<std::uint8_t> target(stride * rows, 0);
    fillPixels(source.data(), source.size());
    for (auto _ : state) {
        for (std::size_t y = 0; y < rows; ++y)
            row(source.data() + y * stride, target.data() + y * stride, width);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(source.size()));
}

// The same work a row at a time, through the dispatched row kernel.
void BM_GrayscaleRowByRow(benchmark::State& state) {
    greyRows(state, static_cast<std::size_t>(state.range(0)),
             static_cast<std::size_t>(state.range(1)), mDIBSectEffects::detail::grayscaleRow);
}
BENCHMARK(BM_GrayscaleRowByRow)->Apply(pictureSizes);

// Each row kernel of the build's table on its own over the same surfaces
// (range(2): its place in the table, widest first), to compare the kernels
// that the dispatch chooses among.
void BM_GrayscaleKernel(benchmark::State& state) {
    const auto kernels = mDIBSectEffects::detail::greyRowKernels();
    const auto index = static_cast<std::size_t>(state.range(2));
    if (index >= kernels.size() || !kernels[index].runs()) {
        state.SkipWithError("no such kernel here");
        return;
    }
    state.SetLabel(kernels[index].name);
    greyRows(state, static_cast<std::size_t>(state.range(0)),
             static_cast<std::size_t>(state.range(1)), kernels[index].row);
}
BENCHMARK(BM_GrayscaleKernel)
    ->ArgNames({"w", "h", "kernel"})
    ->ArgsProduct({{160, 640}, {96}, {0, 1, 2}});

// The same bytes read and written, as fast as the machine moves them.
void BM_Memcpy(benchmark::State& state) {
    const std::size_t stride = (static_cast<std::size_t>(state.range(0)) * 3 + 3) & ~std::size_t{3};
    const std::size_t bytes = stride * static_cast<std::size_t>(state.range(1));
    std::vector<std::uint8_t> source(bytes);
    std::vector<std::uint8_t> target(bytes, 0);
    fillPixels(source.data(), bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Memcpy)->Apply(pictureSizes);

// A DIB section selected into a memory context of its own, freed in order.
class DibOnDc {
public:
    DibOnDc(int width, int height, int bitsPerPixel) {
        m_hdc = winapi::CreateCompatibleDC(nullptr);
        winapi::BITMAPINFO info{};
        info.bmiHeader.biSize = winapi::kBitmapInfoHeaderSize;
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;  // bottom-up, as the surfaces are
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = static_cast<winapi::WORD>(bitsPerPixel);
        info.bmiHeader.biCompression = winapi::kBiRgb;
        void* bits = nullptr;
        m_hBitmap =
            winapi::CreateDIBSection(m_hdc, &info, winapi::kDibRgbColors, &bits, nullptr, 0);
        if (!m_hdc || !m_hBitmap) return;
        m_previous = winapi::SelectObject(m_hdc, m_hBitmap);
        const std::size_t stride = (static_cast<std::size_t>(width) *
                                        static_cast<std::size_t>(bitsPerPixel) / kBitsPerByte +
                                    3) &
                                   ~std::size_t{3};
        fillPixels(static_cast<std::uint8_t*>(bits), stride * static_cast<std::size_t>(height));
    }
    ~DibOnDc() {
        if (m_previous) winapi::SelectObject(m_hdc, m_previous);
        if (m_hBitmap) winapi::DeleteObject(m_hBitmap);
        if (m_hdc) winapi::DeleteDC(m_hdc);
    }
    DibOnDc(const DibOnDc&) = delete;
    DibOnDc& operator=(const DibOnDc&) = delete;
    bool ok() const { return m_previous != nullptr; }
    winapi::HDC hdc() const { return m_hdc; }

private:
    winapi::HDC m_hdc = nullptr;
    winapi::HBITMAP m_hBitmap = nullptr;
    winapi::HGDIOBJ m_previous = nullptr;
};

// range(0), range(1): block size; range(2), range(3): source and destination
// bits per pixel; range(4): the raster operation.
void BM_BitBlt(benchmark::State& state) {
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    DibOnDc source(width, height, static_cast<int>(state.range(2)));
    DibOnDc target(width, height, static_cast<int>(state.range(3)));
    const auto rop = static_cast<winapi::DWORD>(state.range(4));
    if (!source.ok() || !target.ok()) {
        state.SkipWithError("cannot make the bitmaps");
        return;
    }
    for (auto _ : state) {
        if (!winapi::BitBlt(target.hdc(), 0, 0, width, height, source.hdc(), 0, 0, rop)) {
            state.SkipWithError("BitBlt failed");
            return;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * width * height);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * width * height *
                            state.range(3) / kBitsPerByte);
}

constexpr std::int64_t kSrcCopy = winapi::rop::kSrcCopy;
constexpr std::int64_t kMergeCopy = winapi::rop::kMergeCopy;  // source AND brush: no fast path

void blitCases(benchmark::internal::Benchmark* b) {
    b->ArgNames({"w", "h", "src", "dst", "rop"});
    for (const auto& [w, h] :
         {std::pair{kCanvasWidth, kCanvasHeight}, std::pair{1920, 1300}, std::pair{5184, 3456}}) {
        b->Args({w, h, 24, 24, kSrcCopy});
        b->Args({w, h, 32, 24, kSrcCopy});
        b->Args({w, h, 24, 32, kSrcCopy});
        b->Args({w, h, 24, 24, kMergeCopy});
    }
}
BENCHMARK(BM_BitBlt)->Apply(blitCases)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
