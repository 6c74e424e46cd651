// JPEG through libjpeg-turbo, decoded straight into the caller's rows.
//
// libjpeg reports errors by calling back, and its callbacks leave with
// longjmp. Every call into the library therefore happens inside one of the
// `run...` steps below, each of which arms the jump buffer itself and keeps
// nothing with a destructor on its frame; all state lives in a JpegSession
// owned by the plain C++ caller, which also does all allocating.
#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/bands.h"
#include "platform/posix/decode/formats.h"

namespace platform::posix::decode {

namespace {

// A hostile progressive file can repeat cheap scans over a huge picture; past
// this many scans no real encoder goes.
constexpr int kMaxScans = 500;

// The entropy-decoding work a multi-scan file may ask for, summed over its
// scans as blocks x (kBlockVisitCost + coefficients in the band): a visit to
// a block costs about as much as 32 coefficient positions, and a unit about a
// nanosecond. A fixed allowance covers flat progressive pictures of some 30
// megapixels; real data pays for its scans through the per-byte share. A
// hostile file under 1 MB thus stays near a second.
constexpr std::uint64_t kBlockVisitCost = 32;
constexpr std::uint64_t kScanWorkAllowance = std::uint64_t{1} << 28;
constexpr std::uint64_t kScanWorkPerFileByte = 1024;

// Cap on libjpeg's own memory (mostly the whole-picture coefficient buffer of
// progressive files), beyond the rows the caller provides.
constexpr long kLibraryMemoryLimit = 1L << 30;

// Rows handed to libjpeg per call, straight from the caller's raster.
constexpr int kRowBatch = 8;

constexpr int kCmykComponents = 4;

enum class Failure { kNone, kLibrary, kTooManyScans, kTooCostly, kEndOfRows };

struct JpegSession;

struct ErrorManager {
    jpeg_error_mgr pub;  // first: libjpeg hands back a pointer to it
    JpegSession* session;
};

struct ScanMonitor {
    jpeg_progress_mgr pub;  // first, as above
    JpegSession* session;
};

struct JpegSession {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    ScanMonitor monitor{};
    std::jmp_buf jump{};

    Failure failure = Failure::kNone;
    int messageCode = 0;
    int messageParameter = 0;
    char messageText[JMSG_LENGTH_MAX] = {};

    int lastScan = 0;
    std::uint64_t scanWork = 0;
    std::uint64_t scanWorkBudget = 0;

    JpegSession() = default;
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
    // Safe on a struct never created: jpeg_destroy ignores a null memory manager.
    ~JpegSession() { jpeg_destroy_decompress(&cinfo); }
};

[[noreturn]] void fail(JpegSession& session, Failure failure) {
    session.failure = failure;
    std::longjmp(session.jump, 1);
}

[[noreturn]] void failWithMessage(j_common_ptr cinfo) {
    JpegSession& session = *reinterpret_cast<ErrorManager*>(cinfo->err)->session;
    session.messageCode = cinfo->err->msg_code;
    session.messageParameter = cinfo->err->msg_parm.i[0];
    (*cinfo->err->format_message)(cinfo, session.messageText);
    fail(session, Failure::kLibrary);
}

void onErrorExit(j_common_ptr cinfo) { failWithMessage(cinfo); }

// Warnings mean libjpeg is making up data (grey rows, zeroed blocks); those
// are errors here. Only oddities that lose nothing pass.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    const int code = cinfo->err->msg_code;
    if (code == JWRN_EXTRANEOUS_DATA || code == JWRN_JFIF_MAJOR) {
        ++cinfo->err->num_warnings;
        return;
    }
    failWithMessage(cinfo);
}

void onOutputMessage(j_common_ptr) {}

// Called as the input advances; a new scan number means a new SOS was just
// read and its data not yet decoded, so a refusal costs nothing more.
void onProgress(j_common_ptr common) {
    JpegSession& session = *reinterpret_cast<ScanMonitor*>(common->progress)->session;
    const jpeg_decompress_struct& cinfo = session.cinfo;
    if (cinfo.input_scan_number == session.lastScan) return;
    session.lastScan = cinfo.input_scan_number;
    if (session.lastScan > kMaxScans) fail(session, Failure::kTooManyScans);
    const std::uint64_t blocks = static_cast<std::uint64_t>(cinfo.MCUs_per_row) *
                                 cinfo.MCU_rows_in_scan *
                                 static_cast<std::uint64_t>(cinfo.blocks_in_MCU);
    const int band = cinfo.Se >= cinfo.Ss ? cinfo.Se - cinfo.Ss + 1 : 1;
    session.scanWork += blocks * (kBlockVisitCost + static_cast<std::uint64_t>(band));
    if (session.scanWork > session.scanWorkBudget) fail(session, Failure::kTooCostly);
}

bool isCmyk(const jpeg_decompress_struct& cinfo) { return cinfo.out_color_space == JCS_CMYK; }

// Reads the headers and picks the output colour space. False on failure.
bool runReadHeader(JpegSession& s, const std::uint8_t* data, std::size_t size) {
    if (setjmp(s.jump)) return false;
    s.cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = onErrorExit;
    s.error.pub.emit_message = onMessage;
    s.error.pub.output_message = onOutputMessage;
    s.error.session = &s;
    jpeg_create_decompress(&s.cinfo);
    s.cinfo.mem->max_memory_to_use = kLibraryMemoryLimit;
    s.monitor.pub.progress_monitor = onProgress;
    s.monitor.session = &s;
    s.cinfo.progress = &s.monitor.pub;

    jpeg_mem_src(&s.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&s.cinfo, TRUE);
    // A single scan's work is the output's own, which the size limit bounds.
    if (!jpeg_has_multiple_scans(&s.cinfo))
        s.scanWorkBudget = std::numeric_limits<std::uint64_t>::max();
    switch (s.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
        case JCS_YCbCr:
        case JCS_RGB:
            // Three bytes a pixel: libjpeg's own layout, nothing to clear.
            s.cinfo.out_color_space = JCS_EXT_BGR;
            break;
        case JCS_CMYK:
        case JCS_YCCK:
            // libjpeg turns YCCK into CMYK; the step to RGB is ours.
            s.cinfo.out_color_space = JCS_CMYK;
            break;
        default:
            s.cinfo.out_color_space = JCS_UNKNOWN;
            return true;
    }
    jpeg_calc_output_dimensions(&s.cinfo);
    return true;
}

// For multi-scan files this reads and entropy-decodes all the input.
bool runStart(JpegSession& s) {
    if (setjmp(s.jump)) return false;
    jpeg_start_decompress(&s.cinfo);
    return true;
}

// Adobe writers store CMYK inverted: the stored values are 255 - ink.
void cmykInvertedRow(const std::uint8_t* src, int width, std::uint8_t* dst) {
    for (int x = 0; x < width; ++x, src += kCmykComponents, dst += kOutputBytesPerPixel) {
        const unsigned k = src[3];
        dst[kRed] = static_cast<std::uint8_t>((src[0] * k + 127) / 255);
        dst[kGreen] = static_cast<std::uint8_t>((src[1] * k + 127) / 255);
        dst[kBlue] = static_cast<std::uint8_t>((src[2] * k + 127) / 255);
        dst[kUnused] = 0;
    }
}

void cmykPlainRow(const std::uint8_t* src, int width, std::uint8_t* dst) {
    for (int x = 0; x < width; ++x, src += kCmykComponents, dst += kOutputBytesPerPixel) {
        const unsigned k = 255u - src[3];
        dst[kRed] = static_cast<std::uint8_t>(((255u - src[0]) * k + 127) / 255);
        dst[kGreen] = static_cast<std::uint8_t>(((255u - src[1]) * k + 127) / 255);
        dst[kBlue] = static_cast<std::uint8_t>(((255u - src[2]) * k + 127) / 255);
        dst[kUnused] = 0;
    }
}

// Entropy-decodes the rows above a band without making their pixels.
bool runSkip(JpegSession& s, int rows) {
    if (setjmp(s.jump)) return false;
    if (jpeg_skip_scanlines(&s.cinfo, static_cast<JDIMENSION>(rows)) !=
        static_cast<JDIMENSION>(rows))
        fail(s, Failure::kEndOfRows);
    return true;
}

// Decodes rows up to `end` (CMYK always to the last). The session that ends at
// the last row also reads what follows the scan, as a one-pass decode does;
// the others stop at their band's end.
bool runReadRows(JpegSession& s, const RasterTarget& target, std::uint8_t* cmykRow, int end) {
    if (setjmp(s.jump)) return false;
    jpeg_decompress_struct& cinfo = s.cinfo;
    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    const auto endRow = static_cast<JDIMENSION>(end);
    if (cmykRow) {
        auto* convert = cinfo.saw_Adobe_marker ? cmykInvertedRow : cmykPlainRow;
        JSAMPROW rows[1] = {cmykRow};
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = static_cast<int>(cinfo.output_scanline);
            if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) fail(s, Failure::kEndOfRows);
            convert(cmykRow, width, rowAt(target, y));
        }
    } else {
        JSAMPROW rows[kRowBatch];
        while (cinfo.output_scanline < endRow) {
            const int y = static_cast<int>(cinfo.output_scanline);
            const int batch = end - y < kRowBatch ? end - y : kRowBatch;
            for (int i = 0; i < batch; ++i) rows[i] = rowAt(target, y + i);
            const auto got =
                static_cast<int>(jpeg_read_scanlines(&cinfo, rows, static_cast<JDIMENSION>(batch)));
            if (got == 0) fail(s, Failure::kEndOfRows);
        }
    }
    if (end == height) jpeg_finish_decompress(&cinfo);
    return true;
}

// Huffman data costs two bits a block at least (a DC code and an end of
// block), so a single scan in fewer bytes cannot fill its picture and would
// only fail once the picture's memory is taken: it is refused before.
bool holdsEnoughHuffmanData(const jpeg_decompress_struct& cinfo, std::size_t size) {
    constexpr std::uint64_t kMinBitsPerBlock = 2;
    constexpr std::uint64_t kBitsPerByte = 8;
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += static_cast<std::uint64_t>(cinfo.comp_info[c].width_in_blocks) *
                  cinfo.comp_info[c].height_in_blocks;
    return blocks <= static_cast<std::uint64_t>(size) * (kBitsPerByte / kMinBitsPerBlock);
}

DecodeResult failureResult(const JpegSession& s) {
    switch (s.failure) {
        case Failure::kTooManyScans:
            return notAPicture("JPEG: too many scans");
        case Failure::kTooCostly:
            return notAPicture("JPEG: too many scans for its size");
        case Failure::kEndOfRows:
            return notAPicture("JPEG: premature end of data");
        default:
            break;
    }
    switch (s.messageCode) {
        case JWRN_JPEG_EOF:
            return notAPicture("JPEG: premature end of data");
        case JERR_SOF_UNSUPPORTED:
            return notAPicture("JPEG: unsupported coding (lossless or hierarchical)");
        case JERR_BAD_PRECISION:
            return notAPicture("JPEG: unsupported precision (" +
                               std::to_string(s.messageParameter) + " bits)");
        case JERR_OUT_OF_MEMORY:
        case JERR_NO_BACKING_STORE:
            return {DecodeStatus::kTooLarge, "JPEG: picture needs too much memory"};
        default:
            return notAPicture(std::string("JPEG: ") + s.messageText);
    }
}

// A single-scan file decodes in bands of rows side by side, each band on a
// session of its own that reads the file from its start: the rows above its
// band it only entropy-decodes (jpeg_skip_scanlines), which costs about half
// to two thirds of decoding them, and then it decodes its own. Every session meets the same
// data in the same order, so a band's rows are those of a one-pass decode,
// and a band that runs into a fault of the data fails as a one-pass decode
// would at the same place.
//
// So that the bands end together, each is longer than the next: a band from
// row a to row b costs about a / 2 + (b - a), the same for every band when
// the i-th of k bands starts at H (2^k - 2^(k-i)) / (2^k - 1). Six bands then
// take 51 % of a one-pass decode, four 53 %, two 67 %; the limit is the
// entropy decoding. Where skipping costs more than half (0.6 measured on a
// 2.5 MP photo at quality 90), the first band ends early and the last one
// bounds the decode near that share of a one pass, whatever the split: six
// bands took 64 % of a one-pass decode there.
static_assert(kMaxJpegBands <= platform::kMaxSideBySide);

// The first row of each band, then the height; {0, height} for one pass.
std::vector<int> planBands(jpeg_decompress_struct& cinfo, const JpegBanding& banding) {
    const int height = static_cast<int>(cinfo.output_height);
    // Progressive and arithmetic-coded files and CMYK decode in one pass.
    if (jpeg_has_multiple_scans(&cinfo) || cinfo.arith_code || cinfo.out_color_space != JCS_EXT_BGR)
        return {0, height};
    // Bands start on whole MCU rows, which the skip passes over without
    // making any of their pixels.
    return jpegBandStarts(static_cast<int>(cinfo.output_width), height,
                          cinfo.max_v_samp_factor * DCTSIZE, banding);
}

// One band on its own session: the headers read again, the rows above it
// skipped, its own decoded into the shared raster, which no other band writes.
bool decodeBand(JpegSession& s, const std::uint8_t* data, std::size_t size,
                const RasterTarget& target, int first, int end) noexcept {
    if (!runReadHeader(s, data, size) || !runStart(s)) return false;
    if (first > 0 && !runSkip(s, first)) return false;
    return runReadRows(s, target, nullptr, end);
}

// Band 0 runs on the caller's thread, which already holds a started session,
// the others side by side with it. The result is that of the first band to
// fail, if any.
DecodeResult decodeBands(JpegSession& session, const std::uint8_t* data, std::size_t size,
                         const RasterTarget& target, const std::vector<int>& starts) {
    const int count = static_cast<int>(starts.size()) - 1;
    // All made before any thread starts: running out of memory here throws
    // with nothing under way.
    std::array<std::unique_ptr<JpegSession>, kMaxJpegBands> sessions;
    for (int i = 1; i < count; ++i) sessions[i] = std::make_unique<JpegSession>();
    std::array<bool, kMaxJpegBands> decoded{};
    platform::runSideBySide(count, [&](int i) {
        decoded[i] = i == 0
                         ? runReadRows(session, target, nullptr, starts[1])
                         : decodeBand(*sessions[i], data, size, target, starts[i], starts[i + 1]);
    });
    if (!decoded[0]) return failureResult(session);
    for (int i = 1; i < count; ++i)
        if (!decoded[i]) return failureResult(*sessions[i]);
    return success();
}

}  // namespace

std::vector<int> jpegBandStarts(int width, int height, int mcuRowHeight,
                                const JpegBanding& banding) {
    std::vector<int> starts{0};
    const std::int64_t pixels = std::int64_t{width} * height;
    std::int64_t bands = std::min(banding.maxBands, kMaxJpegBands);
    if (banding.minBandPixels > 0) bands = std::min(bands, pixels / banding.minBandPixels);
    bands = mcuRowHeight > 0 ? std::min<std::int64_t>(bands, height / mcuRowHeight) : 1;
    if (bands >= 2) {
        const std::int64_t whole = (std::int64_t{1} << bands) - 1;
        for (std::int64_t i = 1; i < bands; ++i) {
            const std::int64_t share = whole + 1 - (std::int64_t{1} << (bands - i));
            const std::int64_t row =
                (height * share / whole + mcuRowHeight / 2) / mcuRowHeight * mcuRowHeight;
            if (row > starts.back() && row < height) starts.push_back(static_cast<int>(row));
        }
    }
    starts.push_back(height);
    return starts;
}

DecodeResult decodeJpeg(const std::uint8_t* data, std::size_t size,
                        const RasterAllocator& allocate) {
    JpegBanding banding;
    const unsigned cores = std::thread::hardware_concurrency();
    banding.maxBands = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxJpegBands));
    return decodeJpeg(data, size, allocate, banding);
}

DecodeResult decodeJpeg(const std::uint8_t* data, std::size_t size, const RasterAllocator& allocate,
                        const JpegBanding& banding) {
    JpegSession session;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    session.scanWorkBudget = size < (most - kScanWorkAllowance) / kScanWorkPerFileByte
                                 ? kScanWorkAllowance + kScanWorkPerFileByte * size
                                 : most;
    if (!runReadHeader(session, data, size)) return failureResult(session);
    const jpeg_decompress_struct& cinfo = session.cinfo;
    if (cinfo.out_color_space == JCS_UNKNOWN) return notAPicture("JPEG: unsupported colour space");

    // Before anything as large as the picture exists, ours or libjpeg's.
    if (DecodeResult r = checkSize(cinfo.output_width, cinfo.output_height);
        r.status != DecodeStatus::kOk)
        return r;
    // Arithmetic coding pads short data with zeros, as the format allows, so a
    // single scan of a few bytes can stand for the largest picture: its size is
    // bounded by the file's, as PNG's and GIF's are. (Huffman data costs two
    // bits a block at least, and running short of it is an error.)
    if (cinfo.arith_code && !jpeg_has_multiple_scans(&session.cinfo))
        if (DecodeResult r = checkWork("JPEG", cinfo.output_width, cinfo.output_height, size);
            r.status != DecodeStatus::kOk)
            return r;
    if (!cinfo.arith_code && !jpeg_has_multiple_scans(&session.cinfo) &&
        !holdsEnoughHuffmanData(cinfo, size))
        return notAPicture("JPEG: premature end of data");
    if (!runStart(session)) return failureResult(session);

    const int width = static_cast<int>(cinfo.output_width);
    const int height = static_cast<int>(cinfo.output_height);
    std::vector<std::uint8_t> cmykRow;
    if (isCmyk(cinfo)) cmykRow.resize(static_cast<std::size_t>(width) * kCmykComponents);

    RasterTarget target;
    const int bytesPerPixel = cmykRow.empty() ? kPackedBytesPerPixel : kOutputBytesPerPixel;
    const std::vector<int> bands = planBands(session.cinfo, banding);
    const int bandCount = static_cast<int>(bands.size()) - 1;
    if (DecodeResult r = acquireRaster(allocate, width, height, bytesPerPixel, target, bandCount);
        r.status != DecodeStatus::kOk)
        return r;
    if (bandCount > 1) return decodeBands(session, data, size, target, bands);
    if (!runReadRows(session, target, cmykRow.empty() ? nullptr : cmykRow.data(), height))
        return failureResult(session);
    return success();
}

}  // namespace platform::posix::decode
