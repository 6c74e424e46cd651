#include "jpeg_writer.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE
#include <memory>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace hueframe::encoder {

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
    base::AtomicOutput* file;
    JOCTET* buffer;
};

// Everything that lives across the setjmp, in the caller's frame so that no
// local of the setjmp frame is modified between setjmp and longjmp. Plain C
// data only: a longjmp may skip over it.
struct CompressState {
    jpeg_compress_struct info;
    ErrorTrap trap;
    FileDestination destination;
    JSAMPROW rows[kRowsPerBatch];
};

// The picture's rows, and how to encode them.
struct CompressJob {
    BmpRows* rows;
    JpegSettings settings;
    std::uint8_t* greyRows;  // kRowsPerBatch rows of the picture's width, when grey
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

}  // extern "C"

// Reads the next rows and points libjpeg's row table at them (or at their grey
// samples). libjpeg consumes the rows before jpeg_write_scanlines returns, so
// one batch buffer serves them all. A failed read leaves through the error
// exit, as libjpeg's own failures do.
void fillRows(CompressState* state, const CompressJob* job, std::int32_t first,
              std::int32_t count) noexcept {
    PixelView view;
    const Status status = job->rows->read(first, count, view);
    if (status != Status::kOk) {
        ERREXIT(&state->info, status == Status::kOutOfMemory ? JERR_OUT_OF_MEMORY : JERR_FILE_READ);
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
                return Status::kOutOfMemory;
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
    info.image_height = static_cast<JDIMENSION>(rows.height());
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
    // every coefficient, held for the whole picture (two bytes a sample), much
    // more encoding work for a file only a little smaller.
    info.optimize_coding = FALSE;
    if (settings.progressive) jpeg_simple_progression(&info);
    state->destination.manager.init_destination = startDestination;
    state->destination.manager.empty_output_buffer = flushDestination;
    state->destination.manager.term_destination = finishDestination;
    info.dest = &state->destination.manager;

    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        const auto first = static_cast<std::int32_t>(info.next_scanline);
        const std::int32_t left = rows.height() - first;
        const std::int32_t count = left < kRowsPerBatch ? left : kRowsPerBatch;
        fillRows(state, job, first, count);
        jpeg_write_scanlines(&info, state->rows, static_cast<JDIMENSION>(count));
    }
    jpeg_finish_compress(&info);
    return Status::kOk;
}

}  // namespace

Status writeJpeg(BmpRows& rows, const JpegSettings& settings, base::AtomicOutput& out) noexcept {
    const std::unique_ptr<JOCTET[]> buffer(new (std::nothrow) JOCTET[kOutputBufferSize]);
    if (!buffer) return Status::kOutOfMemory;
    std::unique_ptr<std::uint8_t[]> greyRows;
    if (settings.grey) {
        greyRows.reset(new (std::nothrow)
                           std::uint8_t[static_cast<std::size_t>(rows.width()) * kRowsPerBatch]);
        if (!greyRows) return Status::kOutOfMemory;
    }
    const CompressJob job{&rows, settings, greyRows.get()};
    CompressState state{};
    state.destination.file = &out;
    state.destination.buffer = buffer.get();
    const Status status = compressGuarded(&state, &job);
    // Safe whether or not the struct got as far as jpeg_create_compress.
    jpeg_destroy_compress(&state.info);
    return status;
}

}  // namespace hueframe::encoder
