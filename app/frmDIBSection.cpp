#include "app/frmDIBSection.h"

#include <cstdint>
#include <limits>
#include <new>

#include <hueframe/effects/mDIBSectEffects.h>
#include <hueframe/surfaces/cDIBSection.h>
#include <hueframe/winapi/kernel.h>
#include "app/exit_status.h"

namespace hueframe::app {

namespace mDIBSectEffects = effects::mDIBSectEffects;
using surfaces::cDIBSection;

namespace {
using runtime::err::kPathFileAccess;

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
// Its code for memory it could not have: the run's own out-of-memory error.
constexpr std::int32_t kEncoderOutOfMemory = 9;

std::string separatorText() { return std::string(1, runtime::kPathSeparator); }

// The work folder's texts: "\Temp\Temp.jpg" and "\Temp\", with this
// platform's separator.
std::string inputPathText() {
    return separatorText() + kWorkFolder + separatorText() + kInputFileName;
}
std::string workFolderText() { return separatorText() + kWorkFolder + separatorText(); }

[[noreturn]] void raiseOutOfMemory(const char* what) {
    runtime::raiseError(runtime::err::kOutOfMemory, runtime::exeName(),
                        std::string("Out of memory: ") + what);
}

void requireReady(const cDIBSection& surface, const char* what) {
    if (!surface.hdc() || !surface.DIBSectionBitsPtr()) raiseOutOfMemory(what);
}

// The classes report a platform call that ran out of memory as a Boolean or
// not at all (CreateFromPicture leaves a surface unfilled and says nothing):
// the platform's record tells, before anything is written from the pixels.
void requireMemory(const char* what) {
    if (winapi::memoryRanShort()) raiseOutOfMemory(what);
}
}  // namespace

frmDIBSection::frmDIBSection() {
    winapi::MainWindowSettings settings;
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
    m_window = winapi::createMainWindow(settings);
    Picture1.CreateControl(m_window.handle());
}

int frmDIBSection::ExitStatus() const {
    if (!m_lastError) return exit_status::kSuccess;
    const std::int32_t number = m_lastError->number();
    // Memory runs short in any step for the same reason: the picture is too
    // large for this machine.
    if (number == runtime::err::kOutOfMemory) return exit_status::kTooLarge;
    const bool fileError = number == runtime::err::kFileNotFound ||
                           number == runtime::err::kPathNotFound || number == kPathFileAccess;
    switch (m_step) {
        case Step::kReadInput:
            if (fileError) return exit_status::kNoInput;
            if (number == runtime::err::kInvalidPicture) return exit_status::kNotAPicture;
            break;
        case Step::kSaveBmp:
            if (fileError) return exit_status::kWorkFolderNotWritable;
            break;
        case Step::kEncode:
            if (number == runtime::err::kLibraryNotFound ||
                number == runtime::err::kFunctionNotFound)
                return exit_status::kEncoderMissing;
            if (m_encoderCode == kEncoderCannotCreateOutput ||
                m_encoderCode == kEncoderWriteFailed ||
                m_encoderCode == kEncoderCannotReplaceOutput)
                return exit_status::kWorkFolderNotWritable;
            if (m_encoderCode != 0 || m_outputUnwritten) return exit_status::kEncoderFailed;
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
        runtime::raiseError(kErrOverflow, runtime::exeName(), "Overflow: the path is too long");
    const auto length = static_cast<std::int16_t>(inputPath.size());
    for (std::int16_t i = 1; i <= length; ++i) {
        // The first character of the path's last i characters.
        if (inputPath[inputPath.size() - static_cast<std::size_t>(i)] == separator) {
            const std::string fileName =
                inputPath.substr(inputPath.size() - static_cast<std::size_t>(i) + 1);
            if (fileName.size() < static_cast<std::size_t>(kFileNameEndingLength))
                runtime::raiseError(
                    kErrInvalidCall, runtime::exeName(),
                    "Invalid procedure call or argument: the file name is too short");
            return fileName.substr(0, fileName.size() - kFileNameEndingLength);
        }
        // At 32767 characters the next count would wrap to -32768 and the
        // scan would read outside the path: the whole path has been looked at.
        if (i == length) break;
    }
    runtime::raiseError(kErrInvalidCall, runtime::exeName(),
                        "Invalid procedure call or argument: the path holds no separator");
}

std::int32_t frmDIBSection::callEncoder(const std::string& bmpPath, const std::string& jpgPath) {
    if (!m_encoder)
        m_encoder = std::make_unique<runtime::Library>(std::string(kEncoderLibrary) +
                                                       std::string(runtime::kSharedLibrarySuffix));
    const auto encode = reinterpret_cast<EncoderFunction>(m_encoder->function(kEncoderFunction));
    // Copies that live only for the call: the encoder keeps no pointer to them.
    const std::string bmpArgument = bmpPath;  // NOLINT(performance-unnecessary-copy-initialization)
    const std::string jpgArgument = jpgPath;  // NOLINT(performance-unnecessary-copy-initialization)
    // What was at the output's name before: a success that left it as it was
    // wrote nothing.
    const runtime::FileStamp before = runtime::fileStamp(jpgPath);
    std::int32_t result = 0;
    {
        // The encoder's temporary file has a name for a moment that only it
        // knows: a termination signal waits until the call is over.
        const runtime::TerminationCleanup::Deferred deferred;
        result = encode(bmpArgument.c_str(), jpgArgument.c_str(), kEncoderQuality, kEncoderFlags);
    }
    if (result == 0) {
        const runtime::FileStamp after = runtime::fileStamp(jpgPath);
        m_outputUnwritten = !after.exists || !after.regular || after == before;
    }
    return result;
}

void frmDIBSection::run() {
    m_step = Step::kStart;
    m_encoderCode = 0;
    m_outputUnwritten = false;
    // The program folder is looked up once: the executable does not move
    // during a run, and each lookup asks the system anew.
    const std::string programFolder = runtime::programFolder();
    const std::string inputPath = programFolder + inputPathText();

    // One run at a time in a work folder: a second one waits here until the
    // first has ended, then works on what that one left.
    m_step = Step::kReadInput;
    m_workFolderLock.emplace(programFolder + separatorText() + kWorkFolder);

    const std::string baseName = ScanBaseName(inputPath, runtime::kPathSeparator);
    const std::string bmpName = baseName + kBmpEnding;
    const std::string outputName = baseName + kOutputEnding;

    // Only what the canvas can show is ever seen of the picture: the load
    // decodes that part (while still reading and checking all of the file).
    // The canvas picture and the source picture are the same one object: the
    // file is read once, and both read the same bytes, which a second read
    // could not promise of a file that is replaced meanwhile.
    m_step = Step::kReadInput;
    runtime::StdPicture canvasPicture =
        runtime::loadPicture(inputPath, {PictureBox::kScaleWidth, PictureBox::kScaleHeight});
    Picture1.Picture(canvasPicture);
    runtime::StdPicture sourcePicture = canvasPicture;

    m_step = Step::kMakeCopy;
    cDIBSection greySurface;
    {
        cDIBSection sourceSurface;
        sourceSurface.CreateFromPicture(sourcePicture);
        requireReady(sourceSurface, "the source surface cannot be made");
        requireMemory("the source surface cannot be filled");
        // Nothing reads the pictures again: letting go of them now keeps the
        // run's peak memory at two pictures' worth instead of three.
        canvasPicture = {};
        sourcePicture = {};
        greySurface.Create(sourceSurface.Width(), sourceSurface.Height());
        requireReady(greySurface, "the grey surface cannot be made");

        mDIBSectEffects::Grayscale(sourceSurface, greySurface);
    }  // the source surface is done with

    greySurface.PaintPicture(Picture1.hDC(), 0, 0, -1, -1, 0, 0, winapi::rop::kSrcCopy);
    Picture1.Refresh();
    requireMemory("the grey copy cannot be drawn on the canvas");

    const std::string bmpPath = programFolder + workFolderText() + bmpName;
    const std::string outputPath = programFolder + workFolderText() + outputName;

    m_step = Step::kSaveBmp;
    {
        // A termination signal waits while the BMP's temporary file may have
        // a name, and until Temp.bmp, once there, is marked for removal.
        const runtime::TerminationCleanup::Deferred deferred;
        runtime::savePicture(Picture1.Image(), bmpPath);
        m_termination.removeOnTermination(bmpPath);
    }

    m_step = Step::kEncode;
    const std::int32_t result = callEncoder(bmpPath, outputPath);
    m_encoderCode = result;
    const std::string encoderName =
        std::string(kEncoderLibrary) + std::string(runtime::kSharedLibrarySuffix);
    if (result == kEncoderOutOfMemory)
        raiseOutOfMemory(("the encoder " + encoderName + " writing " + outputPath).c_str());
    if (result != 0)
        runtime::raiseError(kErrInternal, runtime::exeName(),
                            "The encoder " + encoderName + " failed with code " +
                                std::to_string(result) + " writing " + outputPath);
    if (m_outputUnwritten)
        runtime::raiseError(
            kErrInternal, runtime::exeName(),
            "The encoder " + encoderName + " reported success but wrote no " + outputPath);

    m_step = Step::kDeleteBmp;
    {
        const runtime::TerminationCleanup::Deferred deferred;
        runtime::killFile(bmpPath);
        m_termination.keepOnTermination();
    }
}

void frmDIBSection::Form_Load() {
    // The run's one error trap: whatever a step raises ends the run there.
    try {
        run();
        m_lastError.reset();
    } catch (const runtime::RaisedError& e) {
        keepError([&] { m_lastError = e; });
    } catch (const std::bad_alloc&) {
        keepError([&] {
            m_lastError.emplace(runtime::err::kOutOfMemory, runtime::exeName(), "Out of memory");
        });
    } catch (const std::exception& e) {
        keepError([&] { m_lastError.emplace(kErrInternal, runtime::exeName(), e.what()); });
    } catch (...) {
        keepError([&] { m_lastError.emplace(kErrInternal, runtime::exeName(), "Internal error"); });
    }
}

template <typename Keep>
void frmDIBSection::keepError(const Keep& keep) noexcept {
    try {
        keep();
    } catch (...) {
        // Keeping the error's texts took memory there was none of. These
        // texts fit the strings' own storage: nothing more is allocated.
        m_lastError.emplace(runtime::err::kOutOfMemory, std::string(runtime::kFallbackProgramName),
                            "Out of memory");
    }
}

}  // namespace hueframe::app
