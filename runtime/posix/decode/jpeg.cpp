// JPEG through libjpeg-turbo, decoded straight into the caller's rows.
//
// Only the part wanted is decoded to pixels: the columns through libjpeg's
// crop, the rows below by skipping them. All of the entropy data is still
// decoded, to the last scan and the end marker, so that damage anywhere
// fails the picture as it would fail the whole picture's decode.
//
// libjpeg reports errors by calling back, and its callbacks leave with
// longjmp. Every call into the library therefore happens inside one of the
// `run...` steps below, each of which arms the jump buffer itself and keeps
// nothing with a destructor on its frame; all state lives in a JpegSession
// owned by the plain C++ caller, which also does all allocating.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#include <hueframe/runtime/posix/decode/formats.h>

namespace hueframe::runtime::posix::decode {

namespace {

// A hostile progressive file can repeat cheap scans over a huge picture; past
// this many scans no real encoder goes.
constexpr int kMaxScans = 500;

// The entropy-decoding work a multi-scan file may ask for, summed over its
// scans as blocks x (kBlockVisitCost + coefficients in the band): a visit to
// a block weighs as much as 32 coefficient positions. A fixed allowance
// covers flat progressive pictures of some 30 megapixels; real data pays for
// its scans through the per-byte share, so that the work a hostile file can
// ask for grows only with its size.
constexpr std::uint64_t kBlockVisitCost = 32;
constexpr std::uint64_t kScanWorkAllowance = std::uint64_t{1} << 28;
constexpr std::uint64_t kScanWorkPerFileByte = 1024;

// Rows handed to libjpeg per call, straight from the caller's raster.
constexpr int kRowBatch = 8;

constexpr int kCmykComponents = 4;

enum class Failure { kNone, kLibrary, kTooManyScans, kTooCostly, kEndOfRows, kRead, kCrop };

struct JpegSession;

// libjpeg's input: the caller's byte source, a buffer at a time.
struct SourceManager {
    jpeg_source_mgr pub;  // first, as above
    ByteSource* source;
    JpegSession* session;
};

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
    SourceManager input{};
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

// Stray bytes before a marker: a scan decoded with the tables it was written
// with ends on the byte before the next marker, and cameras that pad their
// files write a handful of bytes there. More mean entropy data its tables did
// not account for: tables other than its own (a file stripped of tables it
// needs decodes with the standard ones into noise) or damaged data.
constexpr int kMaxStrayBytes = 16;

bool harmlessStrayBytes(const jpeg_error_mgr& err) {
    const int count = err.msg_parm.i[0];
    const int marker = err.msg_parm.i[1];
    // Before a restart marker they are inside the scan: an interval whose
    // data outlasts its blocks.
    const bool restart = marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
    return !restart && count <= kMaxStrayBytes;
}

// Warnings mean libjpeg is making up data (grey rows, zeroed blocks) or met
// data that does not fit; those are errors here. Only oddities that lose
// nothing pass: a few stray bytes before a marker, an unknown JFIF version.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace output
    const int code = cinfo->err->msg_code;
    if ((code == JWRN_EXTRANEOUS_DATA && harmlessStrayBytes(*cinfo->err)) ||
        code == JWRN_JFIF_MAJOR) {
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

// Two bytes of an end marker, handed to libjpeg where the data ends early.
constexpr JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};

void onInitSource(j_decompress_ptr) {}
void onTermSource(j_decompress_ptr) {}

boolean onFillInput(j_decompress_ptr cinfo) {
    SourceManager& input = *reinterpret_cast<SourceManager*>(cinfo->src);
    const std::span<const std::uint8_t> bytes = input.source->next();
    if (bytes.empty()) {
        if (input.source->failed()) fail(*input.session, Failure::kRead);
        // Truncated: the warning ends the decode (onMessage).
        WARNMS(cinfo, JWRN_JPEG_EOF);
        input.pub.next_input_byte = kEndOfImage;
        input.pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    input.pub.next_input_byte = bytes.data();
    input.pub.bytes_in_buffer = bytes.size();
    return TRUE;
}

void onSkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    SourceManager& input = *reinterpret_cast<SourceManager*>(cinfo->src);
    auto rest = static_cast<std::uint64_t>(count);
    if (rest <= input.pub.bytes_in_buffer) {
        input.pub.next_input_byte += rest;
        input.pub.bytes_in_buffer -= static_cast<std::size_t>(rest);
        return;
    }
    rest -= input.pub.bytes_in_buffer;
    input.pub.bytes_in_buffer = 0;
    // Past the end, the next fill finds it.
    input.source->skip(rest);
}

bool isCmyk(const jpeg_decompress_struct& cinfo) { return cinfo.out_color_space == JCS_CMYK; }

// Reads the headers and picks the output colour space. False on failure.
bool runReadHeader(JpegSession& s, ByteSource& source) {
    if (setjmp(s.jump)) return false;
    s.cinfo.err = jpeg_std_error(&s.error.pub);
    s.error.pub.error_exit = onErrorExit;
    s.error.pub.emit_message = onMessage;
    s.error.pub.output_message = onOutputMessage;
    s.error.session = &s;
    jpeg_create_decompress(&s.cinfo);
    s.monitor.pub.progress_monitor = onProgress;
    s.monitor.session = &s;
    s.cinfo.progress = &s.monitor.pub;

    s.input.pub.init_source = onInitSource;
    s.input.pub.fill_input_buffer = onFillInput;
    s.input.pub.skip_input_data = onSkipInput;
    s.input.pub.resync_to_restart = jpeg_resync_to_restart;
    s.input.pub.term_source = onTermSource;
    s.input.source = &source;
    s.input.session = &s;
    s.cinfo.src = &s.input.pub;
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

// The columns decoded: the part's, and one iMCU column more where the
// picture goes on, since the upsampling of the part's last columns blends in
// chroma from the right; libjpeg treats the crop's edge as the picture's.
int decodedWidth(const jpeg_decompress_struct& cinfo, int partWidth) {
    const int width = static_cast<int>(cinfo.output_width);
    const int column = cinfo.max_h_samp_factor * cinfo.min_DCT_scaled_size;
    const int wanted = (partWidth + column - 1) / column * column + column;
    return std::min(width, wanted);
}

// Narrows the decode to the columns [0, width). The left edge, 0, is on an
// iMCU column's edge, so libjpeg keeps it where it is.
bool runCrop(JpegSession& s, int width) {
    if (setjmp(s.jump)) return false;
    if (width == static_cast<int>(s.cinfo.output_width)) return true;
    JDIMENSION left = 0;
    auto cropped = static_cast<JDIMENSION>(width);
    jpeg_crop_scanline(&s.cinfo, &left, &cropped);
    if (left != 0 || cropped != static_cast<JDIMENSION>(width)) fail(s, Failure::kCrop);
    return true;
}

// How decoded rows reach the caller's: straight into them, or through rows of
// the decoded width from which the part's pixels are taken.
struct RowSink {
    const RasterTarget* target = nullptr;
    int width = 0;                    // the part's
    std::uint8_t* scratch = nullptr;  // null: straight into the target
    std::size_t scratchStride = 0;
    bool cmyk = false;
    bool adobe = false;
};

// Reads rows [y, y + count) of the part, count <= kRowBatch.
void readPartRows(JpegSession& s, const RowSink& sink, int y, int count) {
    JSAMPROW rows[kRowBatch];
    for (int i = 0; i < count; ++i)
        rows[i] = sink.scratch ? sink.scratch + sink.scratchStride * static_cast<std::size_t>(i)
                               : rowAt(*sink.target, y + i);
    int done = 0;
    while (done < count) {
        const auto got = static_cast<int>(
            jpeg_read_scanlines(&s.cinfo, rows + done, static_cast<JDIMENSION>(count - done)));
        if (got == 0) fail(s, Failure::kEndOfRows);
        done += got;
    }
    if (!sink.scratch) return;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* to = rowAt(*sink.target, y + i);
        if (sink.cmyk)
            (sink.adobe ? cmykInvertedRow : cmykPlainRow)(rows[i], sink.width, to);
        else
            std::memcpy(to, rows[i], static_cast<std::size_t>(sink.width) * kPackedBytesPerPixel);
    }
}

// Decodes the part's rows, then the rest of the entropy data, then reads
// what follows the scan. Skipping rows decodes their entropy data, but a
// skip to the very end would return without it: the last row is read.
bool runReadRows(JpegSession& s, const RowSink& sink, int partHeight, std::uint8_t* lastRow) {
    if (setjmp(s.jump)) return false;
    jpeg_decompress_struct& cinfo = s.cinfo;
    for (int y = 0; y < partHeight; y += kRowBatch)
        readPartRows(s, sink, y, std::min(kRowBatch, partHeight - y));
    const auto height = static_cast<int>(cinfo.output_height);
    if (partHeight < height) {
        const auto below = static_cast<JDIMENSION>(height - 1 - partHeight);
        if (below > 0 && jpeg_skip_scanlines(&cinfo, below) != below) fail(s, Failure::kEndOfRows);
        JSAMPROW rows[1] = {lastRow};
        if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) fail(s, Failure::kEndOfRows);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

// libjpeg's own memory while it decodes: for a multi-scan file the whole
// picture's coefficients, and for every file a few iMCU rows of samples of
// the whole width (it sizes them before the crop), with our rows of the
// decoded width and the source's buffer.
std::uint64_t workingBytes(const jpeg_decompress_struct& cinfo, bool multiScan,
                           std::size_t ourRows) {
    // The main buffer with its context rows, the upsampler's and the
    // colour converter's rows, as iMCU rows of samples.
    constexpr std::uint64_t kSampleRowCopies = 3;
    constexpr std::uint64_t kBlockSamples = DCTSIZE2;
    constexpr std::uint64_t kCoefficientBytes = DCTSIZE2 * sizeof(JCOEF);
    std::uint64_t bytes = ByteSource::kBufferBytes + ourRows;
    for (int c = 0; c < cinfo.num_components; ++c) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        const std::uint64_t wide = comp.width_in_blocks;
        bytes += kSampleRowCopies * wide * kBlockSamples *
                 static_cast<std::uint64_t>(comp.v_samp_factor);
        if (multiScan) {
            const auto h = static_cast<std::uint64_t>(comp.h_samp_factor);
            const auto v = static_cast<std::uint64_t>(comp.v_samp_factor);
            const std::uint64_t high = comp.height_in_blocks;
            bytes += (wide + h - 1) / h * h * ((high + v - 1) / v * v) * kCoefficientBytes;
        }
    }
    return bytes;
}

// Huffman data costs two bits a block at least (a DC code and an end of
// block), so a single scan in fewer bytes cannot fill its picture and would
// only fail once the picture's memory is taken: it is refused before.
bool holdsEnoughHuffmanData(const jpeg_decompress_struct& cinfo, std::uint64_t size) {
    constexpr std::uint64_t kMinBitsPerBlock = 2;
    constexpr std::uint64_t kBitsPerByte = 8;
    std::uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += static_cast<std::uint64_t>(cinfo.comp_info[c].width_in_blocks) *
                  cinfo.comp_info[c].height_in_blocks;
    return blocks <= size * (kBitsPerByte / kMinBitsPerBlock);
}

DecodeResult failureResult(const JpegSession& s) {
    switch (s.failure) {
        case Failure::kTooManyScans:
            return notAPicture("JPEG: too many scans");
        case Failure::kTooCostly:
            return notAPicture("JPEG: too many scans for its size");
        case Failure::kEndOfRows:
            return notAPicture("JPEG: premature end of data");
        case Failure::kRead:
            return notAPicture("JPEG: the file cannot be read");
        case Failure::kCrop:
            return notAPicture("JPEG: the part wanted cannot be decoded");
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

}  // namespace

DecodeResult decodeJpeg(ByteSource& source, const RasterAllocator& allocate,
                        const MemoryBudget& budget, Region region) {
    JpegSession session;
    const std::uint64_t size = source.size();
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    session.scanWorkBudget = size < (most - kScanWorkAllowance) / kScanWorkPerFileByte
                                 ? kScanWorkAllowance + kScanWorkPerFileByte * size
                                 : most;
    if (!runReadHeader(session, source)) return failureResult(session);
    const jpeg_decompress_struct& cinfo = session.cinfo;
    if (cinfo.out_color_space == JCS_UNKNOWN) return notAPicture("JPEG: unsupported colour space");

    // No size limit of the whole picture's own: only the part becomes a
    // bitmap (acquireRaster checks its size), the format's sides stay within
    // 65535, and what the whole picture costs in memory and work is checked
    // below, before anything as large as it exists, ours or libjpeg's.
    const auto width = static_cast<int>(cinfo.output_width);
    const auto height = static_cast<int>(cinfo.output_height);
    const PartSize part = partOf(region, width, height);
    const bool multiScan = jpeg_has_multiple_scans(&session.cinfo) != FALSE;
    const bool cmyk = isCmyk(cinfo);
    const int bytesPerPixel = cmyk ? kOutputBytesPerPixel : kPackedBytesPerPixel;
    const int columns = decodedWidth(cinfo, part.width);
    const int components = cmyk ? kCmykComponents : kPackedBytesPerPixel;

    // Rows of the decoded width where they cannot go straight to the
    // caller's: a batch for the part when it is narrower or in CMYK, and
    // one for the last row when the part ends above it.
    const bool throughScratch = cmyk || columns > part.width;
    const std::size_t scratchStride = static_cast<std::size_t>(columns) * components;
    const std::size_t scratchRows = throughScratch ? kRowBatch : part.height < height ? 1 : 0;

    const std::uint64_t working = workingBytes(cinfo, multiScan, scratchStride * scratchRows);
    HUEFRAME_RETURN_IF_FAILED(
        checkMemory(budget, cinfo.output_width, cinfo.output_height, part, bytesPerPixel, working));
    // libjpeg's own memory, mostly the whole-picture coefficient buffer of a
    // multi-scan file, lives beside the part's rows: it gets what they
    // leave, and asking for more ends the decode as too large.
    session.cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(
        decoderMemory(budget, part, bytesPerPixel, working), std::numeric_limits<long>::max()));
    // Arithmetic coding pads short data with zeros, as the format allows, so a
    // single scan of a few bytes can stand for the largest picture: its size is
    // bounded by the file's, as PNG's and GIF's are. (Huffman data costs two
    // bits a block at least, and running short of it is an error.)
    if (cinfo.arith_code && !multiScan)
        HUEFRAME_RETURN_IF_FAILED(checkWork("JPEG", cinfo.output_width, cinfo.output_height,
                                            static_cast<std::size_t>(size)));
    if (!cinfo.arith_code && !multiScan && !holdsEnoughHuffmanData(cinfo, size))
        return notAPicture("JPEG: premature end of data");
    if (!runStart(session)) return failureResult(session);
    if (!runCrop(session, columns)) return failureResult(session);

    std::vector<std::uint8_t> scratch(scratchStride * scratchRows);
    RasterTarget target;
    HUEFRAME_RETURN_IF_FAILED(acquireRaster(allocate, part, bytesPerPixel, target));
    RowSink sink;
    sink.target = &target;
    sink.width = part.width;
    sink.scratch = throughScratch ? scratch.data() : nullptr;
    sink.scratchStride = scratchStride;
    sink.cmyk = cmyk;
    sink.adobe = cinfo.saw_Adobe_marker != FALSE;
    if (!runReadRows(session, sink, part.height, scratch.data())) return failureResult(session);
    return success();
}

}  // namespace hueframe::runtime::posix::decode
