// The entry point: argument checks, then BMP in, JPEG out, each step's
// failure reported as its own code. Nothing is kept once the call returns.
#include "Kestojpg.h"

#include <cstring>
#include <memory>
#include <new>

#include "base/atomic_output.h"
#include "bmp_reader.h"
#include "input_file.h"
#include "jpeg_writer.h"
#include "kesto_status.h"
#include "pixel_rows.h"

namespace encoder = hueframe::encoder;

namespace hueframe::encoder {

namespace {

constexpr std::int32_t kFlagProgressive = 1;
constexpr std::int32_t kKnownFlags = kFlagProgressive;

constexpr std::int32_t kMinQuality = 1;
constexpr std::int32_t kMaxQuality = 100;

bool usablePath(const char* path) noexcept { return path != nullptr && path[0] != '\0'; }

// The output's temporary names: ".kestojpg-" and 16 hexadecimal digits, then
// ".tmp". A sweep of a dead run's leftovers removes these names and no other.
base::TemporaryNames outputNames() {
    return {.prefix = ".kestojpg-",
            .alphabet = "0123456789abcdef",
            .minLength = 16,
            .maxLength = 16,
            .suffix = ".tmp"};
}

// A trailing separator names a folder, never the file we are to write.
bool namesFile(const char* path) noexcept { return path[std::strlen(path) - 1] != '/'; }

Status convert(const char* bmpPath, const char* jpgPath, std::int32_t quality, std::int32_t flags) {
    if (!usablePath(bmpPath) || !usablePath(jpgPath) || !namesFile(jpgPath) ||
        (flags & ~kKnownFlags) != 0)
        return Status::kBadArguments;

    InputFile input;
    if (!input.open(bmpPath)) return Status::kCannotReadInput;
    BmpLayout layout;
    Status status = readBmpLayout(input, kMaxJpegDimension, layout);
    if (status != Status::kOk) return status;
    BmpRows rows(input, layout);

    JpegSettings settings;
    settings.quality =
        quality < kMinQuality ? kMinQuality : (quality > kMaxQuality ? kMaxQuality : quality);
    settings.progressive = (flags & kFlagProgressive) != 0;
    // A first pass over the rows decides the JPEG's colour model; the second
    // encodes them.
    status = bmpIsGrey(rows, settings.grey);
    if (status != Status::kOk) return status;

    base::AtomicOutput output;
    if (!output.create(jpgPath, outputNames())) return Status::kCannotCreateOutput;
    status = writeJpeg(rows, settings, output);
    if (status != Status::kOk) return status;
    switch (output.commit(base::AtomicOutput::WriteBack::kToDisk)) {
        case base::AtomicOutput::Commit::kDone:
            return Status::kOk;
        case base::AtomicOutput::Commit::kNotOnDisk:
            return Status::kWriteFailed;
        case base::AtomicOutput::Commit::kNotReplaced:
            break;
    }
    return Status::kCannotReplaceOutput;
}

}  // namespace

}  // namespace hueframe::encoder

extern "C" KESTOJPG_API int32_t KestoBmpToJpg(const char* bmpPath, const char* jpgPath,
                                              int32_t quality, int32_t flags) {
    // Nothing may escape into a C caller; only allocations can throw here.
    try {
        return static_cast<int32_t>(encoder::convert(bmpPath, jpgPath, quality, flags));
    } catch (const std::bad_alloc&) {
        return static_cast<int32_t>(encoder::Status::kOutOfMemory);
    } catch (...) {
        return static_cast<int32_t>(encoder::Status::kInternalError);
    }
}
