#include "app/frmDIBSection.h"

#include <cstdint>
#include <limits>
#include <new>

#include "app/exit_status.h"
#include "effects/mDIBSectEffects.h"
#include "surfaces/cDIBSection.h"

namespace {
using platform::err::kPathFileAccess;

constexpr std::int32_t kErrInvalidCall = 5;  // a text cut at a negative length
constexpr std::int32_t kErrOverflow = 6;     // a path longer than the scan can count
constexpr std::int32_t kErrInternal = 51;    // the encoder reported a failure, or a fault of ours
constexpr std::int32_t kFileNameEndingLength = 4;  // ".jpg", cut without looking for a dot

constexpr const char* kWorkFolder = "Temp";
constexpr const char* kInputFileName = "Temp.jpg";
constexpr const char* kBmpEnding = ".bmp";
constexpr const char* kOutputEnding = "_mono.jpg";

constexpr const char* kEncoderLibrary = "Kestojpg";
constexpr const char* kEncoderFunction = "KestoBmpToJpg";
constexpr std::int32_t kEncoderQuality = 100;
constexpr std::int32_t kEncoderFlags = 0;

// The encoder's entry point: C calling convention on every platform.
using EncoderFunction = std::int32_t (*)(const char*, const char*, std::int32_t, std::int32_t);

// The encoder's codes for an output it could not put in the work folder
// (encoder/Kestojpg.h): the temporary file refused, its writing failed (a
// full disk), or the rename over Temp_mono.jpg failed.
constexpr std::int32_t kEncoderCannotCreateOutput = 5;
constexpr std::int32_t kEncoderWriteFailed = 6;
constexpr std::int32_t kEncoderCannotReplaceOutput = 7;

std::string sep() { return std::string(1, platform::kPathSeparator); }

// The work folder's texts: "\Temp\Temp.jpg" and "\Temp\", with this
// platform's separator.
std::string inputPathText() { return sep() + kWorkFolder + sep() + kInputFileName; }
std::string workFolderText() { return sep() + kWorkFolder + sep(); }

void requireReady(const cDIBSection& surface, const char* which) {
    if (!surface.hdc() || !surface.DIBSectionBitsPtr())
        platform::raiseError(platform::err::kOutOfMemory, platform::exeName(),
                             std::string("Out of memory: the ") + which + " cannot be made");
}
}  // namespace

frmDIBSection::frmDIBSection() {
    platform::MainWindowSettings settings;
    settings.caption = kCaption;
    settings.clientLeft = kClientLeftTwips / PictureBox::kTwipsPerPixel;
    settings.clientTop = kClientTopTwips / PictureBox::kTwipsPerPixel;
    settings.clientWidth = kClientWidthTwips / PictureBox::kTwipsPerPixel;
    settings.clientHeight = kClientHeightTwips / PictureBox::kTwipsPerPixel;
    settings.fontName = kFontName;
    settings.fontHundredthsOfPoint = kFontHundredthsOfPoint;
    settings.fontWeight = kFontWeight;
    settings.fontCharset = kFontCharset;
    settings.iconResource = kIconResource;
    m_window = platform::createMainWindow(settings);
    Picture1.CreateControl(m_window.handle());
}

int frmDIBSection::ExitStatus() const {
    if (!m_lastError) return exit_status::kSuccess;
    const std::int32_t number = m_lastError->number();
    // Memory runs short in any step for the same reason: the picture is too
    // large for this machine.
    if (number == platform::err::kOutOfMemory) return exit_status::kTooLarge;
    const bool fileError = number == platform::err::kFileNotFound ||
                           number == platform::err::kPathNotFound || number == kPathFileAccess;
    switch (m_step) {
        case Step::kReadInput:
            if (fileError) return exit_status::kNoInput;
            if (number == platform::err::kInvalidPicture) return exit_status::kNotAPicture;
            break;
        case Step::kSaveBmp:
            if (fileError) return exit_status::kWorkFolderNotWritable;
            break;
        case Step::kEncode:
            if (number == platform::err::kLibraryNotFound ||
                number == platform::err::kFunctionNotFound)
                return exit_status::kEncoderMissing;
            if (m_encoderCode == kEncoderCannotCreateOutput ||
                m_encoderCode == kEncoderWriteFailed ||
                m_encoderCode == kEncoderCannotReplaceOutput)
                return exit_status::kWorkFolderNotWritable;
            if (m_encoderCode != 0) return exit_status::kEncoderFailed;
            break;
        case Step::kDeleteBmp:
            return exit_status::kBmpNotDeleted;
        case Step::kStart:
        case Step::kMakeCopy:
            break;
    }
    return exit_status::kInternalFault;
}

const char* frmDIBSection::EndText(std::int32_t errorNumber) {
    return errorNumber == kPathFileAccess ? "Please select a file to use"
                                          : "There has been an error, please try again";
}

std::string frmDIBSection::ScanBaseName(const std::string& inputPath, char separator) {
    // The scan counts with a 16-bit position, as the run always has.
    if (inputPath.size() > static_cast<std::size_t>(std::numeric_limits<std::int16_t>::max()))
        platform::raiseError(kErrOverflow, platform::exeName(), "Overflow: the path is too long");
    const auto length = static_cast<std::int16_t>(inputPath.size());
    for (std::int16_t i = 1; i <= length; ++i) {
        // The first character of the path's last i characters.
        if (inputPath[inputPath.size() - static_cast<std::size_t>(i)] == separator) {
            const std::string fileName =
                inputPath.substr(inputPath.size() - static_cast<std::size_t>(i) + 1);
            if (fileName.size() < static_cast<std::size_t>(kFileNameEndingLength))
                platform::raiseError(
                    kErrInvalidCall, platform::exeName(),
                    "Invalid procedure call or argument: the file name is too short");
            return fileName.substr(0, fileName.size() - kFileNameEndingLength);
        }
        // At 32767 characters the next count would wrap to -32768 and the
        // scan would read outside the path: the whole path has been looked at.
        if (i == length) break;
    }
    platform::raiseError(kErrInvalidCall, platform::exeName(),
                         "Invalid procedure call or argument: the path holds no separator");
}

std::int32_t frmDIBSection::callEncoder(const std::string& bmpPath, const std::string& jpgPath) {
    if (!m_encoder)
        m_encoder = std::make_unique<platform::Library>(
            std::string(kEncoderLibrary) + std::string(platform::kSharedLibrarySuffix));
    const auto encode = reinterpret_cast<EncoderFunction>(m_encoder->function(kEncoderFunction));
    // Copies that live only for the call: the encoder keeps no pointer to them.
    const std::string bmpArgument = bmpPath;  // NOLINT(performance-unnecessary-copy-initialization)
    const std::string jpgArgument = jpgPath;  // NOLINT(performance-unnecessary-copy-initialization)
    return encode(bmpArgument.c_str(), jpgArgument.c_str(), kEncoderQuality, kEncoderFlags);
}

void frmDIBSection::run() {
    m_step = Step::kStart;
    m_encoderCode = 0;
    // The program folder is looked up once: the executable does not move
    // during a run, and each lookup asks the system anew.
    const std::string programFolder = platform::programFolder();
    const std::string inputPath = programFolder + inputPathText();

    const std::string baseName = ScanBaseName(inputPath, platform::kPathSeparator);
    const std::string bmpName = baseName + kBmpEnding;
    const std::string outputName = baseName + kOutputEnding;

    // Only what the canvas can show is ever seen of the picture: the load
    // decodes that part (while still reading and checking all of the file).
    // The canvas picture and the source picture are the same one object: the
    // file is read once, and both read the same bytes, which a second read
    // could not promise of a file that is replaced meanwhile.
    m_step = Step::kReadInput;
    platform::StdPicture canvasPicture =
        platform::loadPicture(inputPath, {PictureBox::kScaleWidth, PictureBox::kScaleHeight});
    Picture1.Picture(canvasPicture);
    platform::StdPicture sourcePicture = canvasPicture;

    m_step = Step::kMakeCopy;
    cDIBSection greySurface;
    {
        cDIBSection sourceSurface;
        sourceSurface.CreateFromPicture(sourcePicture);
        requireReady(sourceSurface, "source surface");
        // Nothing reads the pictures again: letting go of them now keeps the
        // run's peak memory at two pictures' worth instead of three.
        canvasPicture = {};
        sourcePicture = {};
        greySurface.Create(sourceSurface.Width(), sourceSurface.Height());
        requireReady(greySurface, "grey surface");

        mDIBSectEffects::Grayscale(sourceSurface, greySurface);
    }  // the source surface is done with

    greySurface.PaintPicture(Picture1.hDC(), 0, 0, -1, -1, 0, 0, platform::rop::kSrcCopy);
    Picture1.Refresh();

    const std::string bmpPath = programFolder + workFolderText() + bmpName;
    const std::string outputPath = programFolder + workFolderText() + outputName;

    m_step = Step::kSaveBmp;
    platform::savePicture(Picture1.Image(), bmpPath);

    m_step = Step::kEncode;
    const std::int32_t result = callEncoder(bmpPath, outputPath);
    m_encoderCode = result;
    if (result != 0)
        platform::raiseError(kErrInternal, platform::exeName(),
                             "The encoder " + std::string(kEncoderLibrary) +
                                 std::string(platform::kSharedLibrarySuffix) +
                                 " failed with code " + std::to_string(result) + " writing " +
                                 outputPath);

    m_step = Step::kDeleteBmp;
    platform::killFile(bmpPath);
}

void frmDIBSection::Form_Load() {
    // The run's one error trap: whatever a step raises ends the run there.
    try {
        run();
        m_lastError.reset();
    } catch (const platform::RaisedError& e) {
        m_lastError = e;
    } catch (const std::bad_alloc&) {
        m_lastError.emplace(platform::err::kOutOfMemory, platform::exeName(), "Out of memory");
    } catch (const std::exception& e) {
        m_lastError.emplace(kErrInternal, platform::exeName(), e.what());
    } catch (...) {
        m_lastError.emplace(kErrInternal, platform::exeName(), "Internal error");
    }
}
