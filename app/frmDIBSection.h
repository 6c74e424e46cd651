// The main window: its canvas Picture1 and its load step, which is the whole
// conversion run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <hueframe/runtime/run_guard.h>
#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/window.h>
#include "app/PictureBox.h"

namespace hueframe::app {

class frmDIBSection {
public:
    static constexpr const char* kCaption = "Hueframe 2 Image Converter";

    // Design settings of the window, in twips like the canvas's: the client
    // area's place on the screen and its size, the font of its controls and
    // the program's icon.
    static constexpr int kClientLeftTwips = 3630;
    static constexpr int kClientTopTwips = 2010;
    static constexpr int kClientWidthTwips = 9660;
    static constexpr int kClientHeightTwips = 8625;
    static constexpr const char* kFontName = "Tahoma";
    static constexpr int kFontHundredthsOfPoint = 825;
    static constexpr int kFontWeight = 400;
    static constexpr int kFontCharset = 0;
    static constexpr int kIconResource = 1;

    // Creates the window (hidden: the run never shows it) and its controls.
    // Raises when the canvas cannot be made; a platform without windows
    // leaves the window out and the run does without it.
    frmDIBSection();

    // The window; null where the platform has no windows.
    winapi::HWND hWnd() const { return m_window.handle(); }

    // The conversion run. It reads <program folder>/Temp/Temp.jpg, makes the
    // grey copy, composes it on the canvas, saves the canvas as Temp.bmp, has
    // the encoder library write Temp_mono.jpg from it and deletes Temp.bmp.
    // Every error ends the run at once; ExitStatus() and LastError() tell
    // what happened. Nothing runs after it but the end of the program.
    void Form_Load();

    // 0 after a successful run; after a failed one the status of its cause
    // (app/exit_status.h), told by the error and the step it ended.
    int ExitStatus() const;
    const std::optional<runtime::RaisedError>& LastError() const { return m_lastError; }

    // The line the run selects when it ends: "Please select a file to use"
    // for error 75, "There has been an error, please try again" otherwise.
    static const char* EndText(std::int32_t errorNumber);

    // The base name of a path: its file name behind the last separator, less
    // the last four characters. Raises when the path is longer than 32767
    // characters or holds no separator, or when the file name is too short.
    static std::string ScanBaseName(const std::string& inputPath, char separator);

private:
    // First, so that it is made before the controls and goes after them.
    winapi::Window m_window;

public:
    PictureBox Picture1;

private:
    // The steps of the run, in order: an error's number alone does not say
    // its cause (75 is an unreadable input while reading, a work folder that
    // refuses the BMP while saving).
    enum class Step { kStart, kReadInput, kMakeCopy, kSaveBmp, kEncode, kDeleteBmp };

    void run();
    // Keeps the error the run ended with; out of memory when keeping it takes
    // memory that is not there.
    template <typename Keep>
    void keepError(const Keep& keep) noexcept;
    std::int32_t callEncoder(const std::string& bmpPath, const std::string& jpgPath);

    std::unique_ptr<runtime::Library> m_encoder;  // loaded at its first call
    std::optional<runtime::RaisedError> m_lastError;
    Step m_step = Step::kStart;      // the step under way, or the one the run ended in
    std::int32_t m_encoderCode = 0;  // what the encoder returned, once called
    bool m_outputUnwritten = false;  // the encoder returned 0 but wrote no Temp_mono.jpg
    // Held from the run's start until the window goes, after the run's report:
    // the work folder's lock, then (let go of first) the cleanup of Temp.bmp
    // on a termination signal, which must not outlast the lock.
    std::optional<runtime::WorkFolderLock> m_workFolderLock;
    runtime::TerminationCleanup m_termination;
};

}  // namespace hueframe::app
