// The encoder's BMP reader through its one entry point, KestoBmpToJpg, on a
// file: any input ends in a documented code, and a failure leaves no file
// behind, the output's earlier content untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Kestojpg.h"
#include "fuzz/scratch_folder.h"
#include "kesto_status.h"

namespace {

// The last documented code.
constexpr auto kInternalFailure =
    static_cast<std::int32_t>(hueframe::encoder::Status::kInternalError);
constexpr std::uint8_t kJpegStart[] = {0xFF, 0xD8, 0xFF};
constexpr std::uint8_t kEarlier[] = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

[[noreturn]] void bug(const char* what) { fuzzing::finding("encoder_bmp", what); }

bool startsWith(const std::string& path, const std::uint8_t* bytes, std::size_t count) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::uint8_t head[sizeof kEarlier] = {};
    const std::size_t got = std::fread(head, 1, count, file);
    std::fclose(file);
    return got == count && std::equal(head, head + count, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string bmpPath = fuzzing::scratch().file("Temp.bmp");
    static const std::string jpgPath = fuzzing::scratch().file("Temp_mono.jpg");
    fuzzing::scratch().write(bmpPath, data, size);
    fuzzing::scratch().write(jpgPath, kEarlier, sizeof kEarlier);
    // The last byte also picks the settings: the run's own (100, baseline)
    // most of the time, other qualities and progressive output the rest.
    const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
    const std::int32_t quality = pick < 128 ? 100 : 1 + pick % 100;
    const std::int32_t flags = (pick & 1) != 0 && pick >= 128 ? 1 : 0;

    const std::int32_t code = KestoBmpToJpg(bmpPath.c_str(), jpgPath.c_str(), quality, flags);

    if (code < 0 || code > kInternalFailure) bug("an undocumented return code");
    if (code == kInternalFailure) bug("an internal failure");
    if (code == 0 && !startsWith(jpgPath, kJpegStart, sizeof kJpegStart))
        bug("success without a JPEG");
    if (code != 0 && !startsWith(jpgPath, kEarlier, sizeof kEarlier))
        bug("a failure damaged the earlier output");
    for (const auto& entry : std::filesystem::directory_iterator(fuzzing::scratch().path()))
        if (entry.path().filename().string().front() == '.') bug("a temporary file stayed");
    return 0;
}
