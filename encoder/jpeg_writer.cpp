#include "jpeg_writer.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include <jerror.h>
#include <jpeglib.h>

namespace kesto {

static_assert(kMaxJpegDimension == JPEG_MAX_DIMENSION);

namespace {

// From this quality on chroma keeps full resolution (4:4:4); below it the
// library's default 2 x 2 luma sampling (4:2:0) halves the file for little loss.
constexpr std::int32_t kFullChromaQuality = 90;

constexpr std::size_t kOutputBufferSize = std::size_t{256} << 10;

// Rows handed to libjpeg per call: enough for one 4:2:0 MCU row.
constexpr std::int32_t kRowsPerBatch = 16;
static_assert(kRowsPerBatch <= BmpRows::kMinBatchRows);

constexpr int kBgrComponents = 3;
constexpr int kBgrxComponents = 4;
constexpr int kGreyComponents = 1;

// libjpeg's error exit must not return, and must not unwind C++ through its
// C frames: it longjmps back to the setjmp in compressGuarded.
struct ErrorTrap {
    jpeg_error_mgr manager;  // first: libjpeg only sees this part
    std::jmp_buf jump;
    int messageCode;
};

struct FileDestination {
    jpeg_destination_mgr manager;  // first: libjpeg only sees this part
    AtomicFile* file;
    JOCTET* buffer;
};

// A band's JPEG, kept in memory until the bands before it are written.
struct Encoded {
    JOCTET* data = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;

    Encoded() = default;
    Encoded(const Encoded&) = delete;
    Encoded& operator=(const Encoded&) = delete;
    ~Encoded() { std::free(data); }
};

struct MemoryDestination {
    jpeg_destination_mgr manager;  // first: libjpeg only sees this part
    Encoded* encoded;
};

// Everything that lives across the setjmp, in the caller's frame so that no
// local of the setjmp frame is modified between setjmp and longjmp. Plain C
// data only: a longjmp may skip over it.
struct CompressState {
    jpeg_compress_struct info;
    ErrorTrap trap;
    FileDestination destination;
    MemoryDestination memory;
    JSAMPROW rows[kRowsPerBatch];
};

// Rows [firstRow, firstRow + rowCount) of the picture, encoded as a JPEG of
// their own: to `file` or into `encoded`, whichever is set.
struct CompressJob {
    BmpRows* rows;
    JpegSettings settings;
    std::uint8_t* greyRows;  // kRowsPerBatch rows of the picture's width, when grey
    std::int32_t firstRow;
    std::int32_t rowCount;
    unsigned restartInterval;  // in MCUs; 0 for none
    AtomicFile* file;
    Encoded* encoded;
};

extern "C" {

static void trapError(j_common_ptr info) {
    auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
    trap->messageCode = info->err->msg_code;
    std::longjmp(trap->jump, 1);
}

// A library has no business printing; warnings do not change the result.
static void ignoreMessage(j_common_ptr) {}

static void startDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<FileDestination*>(info->dest);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kOutputBufferSize;
}

static boolean flushDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<FileDestination*>(info->dest);
    // libjpeg asks for a flush only with the buffer full, whatever free_in_buffer says.
    if (!destination->file->write(destination->buffer, kOutputBufferSize))
        ERREXIT(info, JERR_FILE_WRITE);
    destination->manager.next_output_byte = destination->buffer;
    destination->manager.free_in_buffer = kOutputBufferSize;
    return TRUE;
}

static void finishDestination(j_compress_ptr info) {
    auto* destination = reinterpret_cast<FileDestination*>(info->dest);
    const std::size_t used = kOutputBufferSize - destination->manager.free_in_buffer;
    if (used > 0 && !destination->file->write(destination->buffer, used))
        ERREXIT(info, JERR_FILE_WRITE);
}

static void startMemory(j_compress_ptr info) {
    auto* destination = reinterpret_cast<MemoryDestination*>(info->dest);
    Encoded& encoded = *destination->encoded;
    destination->manager.next_output_byte = encoded.data;
    destination->manager.free_in_buffer = encoded.capacity;
}

// Doubles the block; realloc moves large blocks by remapping their pages.
static boolean growMemory(j_compress_ptr info) {
    auto* destination = reinterpret_cast<MemoryDestination*>(info->dest);
    Encoded& encoded = *destination->encoded;
    const std::size_t used = encoded.capacity;  // the buffer is full
    const std::size_t capacity = used * 2;
    auto* grown = static_cast<JOCTET*>(std::realloc(encoded.data, capacity));
    if (grown == nullptr) ERREXIT(info, JERR_OUT_OF_MEMORY);
    encoded.data = grown;
    encoded.capacity = capacity;
    destination->manager.next_output_byte = grown + used;
    destination->manager.free_in_buffer = capacity - used;
    return TRUE;
}

static void finishMemory(j_compress_ptr info) {
    auto* destination = reinterpret_cast<MemoryDestination*>(info->dest);
    Encoded& encoded = *destination->encoded;
    encoded.size = encoded.capacity - destination->manager.free_in_buffer;
}

}  // extern "C"

// Reads the next rows and points libjpeg's row table at them (or at their grey
// samples). libjpeg consumes the rows before jpeg_write_scanlines returns, so
// one batch buffer serves them all. A failed read leaves through the error
// exit, as libjpeg's own failures do.
void fillRows(CompressState* state, const CompressJob* job, std::int32_t first,
              std::int32_t count) noexcept {
    PixelView view;
    const Status status = job->rows->read(job->firstRow + first, count, view);
    if (status != Status::kOk) {
        ERREXIT(&state->info, status == Status::kTooLarge ? JERR_OUT_OF_MEMORY : JERR_FILE_READ);
    }
    if (job->settings.grey) {
        for (std::int32_t i = 0; i < count; ++i) {
            std::uint8_t* grey = job->greyRows + static_cast<std::size_t>(i) * view.width;
            greyRow(view.row(i), view.bytesPerPixel, view.width, grey);
            state->rows[i] = grey;
        }
    } else {
        // libjpeg takes rows as non-const but only reads input rows: the
        // BMP rows go in as they are, its colour conversion reads B, G, R (, X).
        for (std::int32_t i = 0; i < count; ++i) state->rows[i] = const_cast<JSAMPLE*>(view.row(i));
    }
}

Status compressGuarded(CompressState* state, const CompressJob* job) noexcept {
    state->info.err = jpeg_std_error(&state->trap.manager);
    state->trap.manager.error_exit = trapError;
    state->trap.manager.output_message = ignoreMessage;
    if (setjmp(state->trap.jump) != 0) {
        switch (state->trap.messageCode) {
            case JERR_OUT_OF_MEMORY:
                return Status::kTooLarge;
            case JERR_FILE_READ:
                return Status::kCannotReadInput;
            default:
                return Status::kWriteFailed;
        }
    }
    jpeg_create_compress(&state->info);

    const BmpRows& rows = *job->rows;
    const JpegSettings& settings = job->settings;
    jpeg_compress_struct& info = state->info;
    info.image_width = static_cast<JDIMENSION>(rows.width());
    info.image_height = static_cast<JDIMENSION>(job->rowCount);
    if (settings.grey) {
        info.input_components = kGreyComponents;
        info.in_color_space = JCS_GRAYSCALE;
    } else if (rows.bytesPerPixel() == kBgrxComponents) {
        info.input_components = kBgrxComponents;
        info.in_color_space = JCS_EXT_BGRX;
    } else {
        info.input_components = kBgrComponents;
        info.in_color_space = JCS_EXT_BGR;
    }
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, settings.quality, TRUE);
    if (!settings.grey && settings.quality >= kFullChromaQuality) {
        for (int c = 0; c < info.num_components; ++c) {
            info.comp_info[c].h_samp_factor = 1;
            info.comp_info[c].v_samp_factor = 1;
        }
    }
    // No optimised Huffman tables: at quality 100 they cost a second pass over
    // every coefficient, held for the whole picture (two bytes a sample), some
    // 75 % more encoding work on the 629 x 561 canvas, for a file 15 % smaller.
    info.optimize_coding = FALSE;
    if (settings.progressive) jpeg_simple_progression(&info);
    info.restart_interval = job->restartInterval;

    if (job->encoded != nullptr) {
        state->memory.encoded = job->encoded;
        state->memory.manager.init_destination = startMemory;
        state->memory.manager.empty_output_buffer = growMemory;
        state->memory.manager.term_destination = finishMemory;
        info.dest = &state->memory.manager;
    } else {
        state->destination.manager.init_destination = startDestination;
        state->destination.manager.empty_output_buffer = flushDestination;
        state->destination.manager.term_destination = finishDestination;
        info.dest = &state->destination.manager;
    }

    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const auto first = static_cast<std::int32_t>(info.next_scanline);
        const std::int32_t left = job->rowCount - first;
        const std::int32_t count = left < kRowsPerBatch ? left : kRowsPerBatch;
        fillRows(state, job, first, count);
        jpeg_write_scanlines(&info, state->rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&info);
    return Status::kOk;
}

// One compressor over one band of rows, with the buffers it needs of its own.
Status compressBand(BmpRows& rows, const CompressJob& band) noexcept {
    std::unique_ptr<JOCTET[]> buffer;
    if (band.file != nullptr) {
        buffer.reset(new (std::nothrow) JOCTET[kOutputBufferSize]);
        if (!buffer) return Status::kTooLarge;
    }
    std::unique_ptr<std::uint8_t[]> greyRows;
    if (band.settings.grey) {
        greyRows.reset(new (std::nothrow)
                           std::uint8_t[static_cast<std::size_t>(rows.width()) * kRowsPerBatch]);
        if (!greyRows) return Status::kTooLarge;
    }
    CompressJob job = band;
    job.rows = &rows;
    job.greyRows = greyRows.get();

    CompressState state{};
    state.destination.file = band.file;
    state.destination.buffer = buffer.get();
    const Status status = compressGuarded(&state, &job);
    // Safe whether or not the struct got as far as jpeg_create_compress.
    jpeg_destroy_compress(&state.info);
    return status;
}

// Bands. A baseline scan may be cut into restart intervals: at each restart
// marker the decoder forgets the DC predictions and the bit buffer, so an
// interval is coded exactly as the start of a scan is. Bands of whole MCU
// rows are therefore encoded side by side, each as a JPEG of its own with the
// same tables, and joined: the first band's headers (its frame height set to
// the picture's), then each band's entropy-coded data with a restart marker
// between two, one end marker. The coefficients are those of one pass over
// the whole picture, so the file decodes to the very same pixels; it is a few
// bytes longer.

// Fewer pixels than this in a band cost more in set-up than a thread saves.
constexpr std::int64_t kMinBandPixels = std::int64_t{1} << 15;
// Measured on the 629 x 561 canvas: 6 bands take 55 % of one pass's time,
// 4 bands 70 %, more than 6 no less.
constexpr int kMaxBands = 6;
// The bands' output is all held until the file is written; beyond this it
// would grow with the picture, so larger pictures stream through one pass.
constexpr std::int64_t kMaxBandedPixels = std::int64_t{1} << 23;
// A restart interval is a 16-bit count of MCUs.
constexpr std::int64_t kMaxRestartInterval = 0xFFFF;

constexpr JOCTET kMarkerPrefix = 0xFF;
constexpr JOCTET kStartOfScan = 0xDA;
constexpr JOCTET kFirstRestart = 0xD0;
constexpr int kRestartMarkers = 8;
constexpr JOCTET kEndOfImage[] = {0xFF, 0xD9};

struct BandPlan {
    int bands = 1;
    std::int32_t bandRows = 0;  // pixel rows of every band but the last
    unsigned restartInterval = 0;
};

BandPlan planBands(std::int32_t width, std::int32_t height, const JpegSettings& settings) {
    BandPlan plan;
    const std::int64_t pixels = std::int64_t{width} * height;
    if (settings.progressive || pixels > kMaxBandedPixels) return plan;
    // The MCU: one 8 x 8 block of a grey picture or of 4:4:4, 16 x 16 in 4:2:0.
    const bool subsampled = !settings.grey && settings.quality < kFullChromaQuality;
    const std::int32_t mcuSide = subsampled ? 2 * DCTSIZE : DCTSIZE;
    const std::int64_t mcusPerRow = (width + mcuSide - 1) / mcuSide;
    const std::int64_t mcuRows = (height + mcuSide - 1) / mcuSide;
    const unsigned cores = std::thread::hardware_concurrency();
    std::int64_t bands = kMaxBands;
    if (cores > 0 && bands > cores) bands = cores;
    if (bands > pixels / kMinBandPixels) bands = pixels / kMinBandPixels;
    if (bands > mcuRows) bands = mcuRows;
    if (bands < 2) return plan;
    const std::int64_t mcuRowsPerBand = (mcuRows + bands - 1) / bands;
    if (mcuRowsPerBand * mcusPerRow > kMaxRestartInterval) return plan;
    bands = (mcuRows + mcuRowsPerBand - 1) / mcuRowsPerBand;
    if (bands < 2) return plan;
    plan.bands = static_cast<int>(bands);
    plan.bandRows = static_cast<std::int32_t>(mcuRowsPerBand * mcuSide);
    plan.restartInterval = static_cast<unsigned>(mcuRowsPerBand * mcusPerRow);
    return plan;
}

std::size_t readU16(const JOCTET* at) { return (std::size_t{at[0]} << 8) | at[1]; }

bool isStartOfFrame(JOCTET marker) {
    // SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Where the frame header of a band's JPEG is, and its entropy-coded data:
// from just past the scan header to just before the end marker.
struct BandLayout {
    std::size_t frame = 0;
    std::size_t dataBegin = 0;
    std::size_t dataEnd = 0;
};

// Walks the markers libjpeg wrote; false if the stream is not laid out so.
bool findBandLayout(const Encoded& encoded, BandLayout& layout) {
    const JOCTET* data = encoded.data;
    const std::size_t size = encoded.size;
    if (size < 4 || data[0] != kMarkerPrefix || data[size - 2] != kEndOfImage[0] ||
        data[size - 1] != kEndOfImage[1])
        return false;
    bool frame = false;
    for (std::size_t at = 2; at + 4 <= size - 2;) {  // from past the start-of-image marker
        if (data[at] != kMarkerPrefix) return false;
        const JOCTET marker = data[at + 1];
        const std::size_t length = readU16(data + at + 2);
        if (length < 2 || at + 2 + length > size - 2) return false;
        if (isStartOfFrame(marker)) {
            layout.frame = at;
            frame = true;
        }
        if (marker == kStartOfScan) {
            layout.dataBegin = at + 2 + length;
            layout.dataEnd = size - 2;
            return frame;
        }
        at += 2 + length;
    }
    return false;
}

Status joinBands(Encoded* bands, int count, std::int32_t height, AtomicFile& out) noexcept {
    BandLayout first;
    if (!findBandLayout(bands[0], first)) return Status::kInternalError;
    // The frame header: marker, length, sample precision, then the height.
    constexpr std::size_t kHeightAt = 5;
    JOCTET* frameHeight = bands[0].data + first.frame + kHeightAt;
    frameHeight[0] = static_cast<JOCTET>(height >> 8);
    frameHeight[1] = static_cast<JOCTET>(height & 0xFF);
    if (!out.write(bands[0].data, first.dataEnd)) return Status::kWriteFailed;
    for (int i = 1; i < count; ++i) {
        BandLayout layout;
        if (!findBandLayout(bands[i], layout)) return Status::kInternalError;
        const JOCTET restart[] = {kMarkerPrefix,
                                  static_cast<JOCTET>(kFirstRestart + (i - 1) % kRestartMarkers)};
        if (!out.write(restart, sizeof restart) ||
            !out.write(bands[i].data + layout.dataBegin, layout.dataEnd - layout.dataBegin))
            return Status::kWriteFailed;
    }
    return out.write(kEndOfImage, sizeof kEndOfImage) ? Status::kOk : Status::kWriteFailed;
}

// One band, with a reader of its own so that the bands read the file side by
// side, into a block sized at a guess of its JPEG that grows as needed.
Status encodeBand(const BmpRows& picture, const CompressJob& band, Encoded& encoded) noexcept {
    BmpRows rows(picture.file(), picture.layout());
    const std::size_t samples = static_cast<std::size_t>(picture.width()) *
                                static_cast<std::size_t>(band.rowCount) *
                                (band.settings.grey ? kGreyComponents : kBgrComponents);
    encoded.capacity = samples / 2 + 4096;
    encoded.data = static_cast<JOCTET*>(std::malloc(encoded.capacity));
    if (encoded.data == nullptr) return Status::kTooLarge;
    CompressJob job = band;
    job.encoded = &encoded;
    return compressBand(rows, job);
}

Status writeBands(BmpRows& rows, const JpegSettings& settings, const BandPlan& plan,
                  AtomicFile& out) noexcept {
    Encoded encoded[kMaxBands];
    Status status[kMaxBands];
    CompressJob jobs[kMaxBands];
    for (int i = 0; i < plan.bands; ++i) {
        const std::int32_t first = plan.bandRows * i;
        const std::int32_t left = rows.height() - first;
        const std::int32_t count = left < plan.bandRows ? left : plan.bandRows;
        jobs[i] = CompressJob{nullptr, settings, nullptr, first, count, plan.restartInterval,
                              nullptr, nullptr};
        status[i] = Status::kOk;
    }
    // Band 0 runs on the caller's thread, the others on threads of their own;
    // a thread that cannot be had leaves its band to the caller.
    std::thread threads[kMaxBands];
    for (int i = 1; i < plan.bands; ++i) {
        try {
            threads[i] = std::thread([&, i] { status[i] = encodeBand(rows, jobs[i], encoded[i]); });
        } catch (...) {
        }
    }
    status[0] = encodeBand(rows, jobs[0], encoded[0]);
    for (int i = 1; i < plan.bands; ++i) {
        if (threads[i].joinable())
            threads[i].join();
        else
            status[i] = encodeBand(rows, jobs[i], encoded[i]);
    }
    for (int i = 0; i < plan.bands; ++i)
        if (status[i] != Status::kOk) return status[i];
    return joinBands(encoded, plan.bands, rows.height(), out);
}

}  // namespace

Status writeJpeg(BmpRows& rows, const JpegSettings& settings, AtomicFile& out) noexcept {
    const BandPlan plan = planBands(rows.width(), rows.height(), settings);
    if (plan.bands > 1) return writeBands(rows, settings, plan, out);
    const CompressJob whole{nullptr, settings, nullptr, 0, rows.height(), 0, &out, nullptr};
    return compressBand(rows, whole);
}

}  // namespace kesto
