// The main window: its canvas Picture1 and its load step, which is the whole
// conversion run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/PictureBox.h"
#include "platform/runtime.h"

class frmDIBSection {
public:
    static constexpr const char* kCaption = "Hueframe 2 Image Converter";

    // Creates the window's controls. Raises when the canvas cannot be made.
    frmDIBSection();

    // The conversion run. It reads <program folder>/Temp/Temp.jpg, makes the
    // grey copy, composes it on the canvas, saves the canvas as Temp.bmp, has
    // the encoder library write Temp_mono.jpg from it and deletes Temp.bmp.
    // Every error ends the run at once; ExitStatus() and LastError() tell
    // what happened. Nothing runs after it but the end of the program.
    void Form_Load();

    // 0 after a successful run, 1 after a failed one.
    int ExitStatus() const { return m_lastError ? 1 : 0; }
    const std::optional<platform::RaisedError>& LastError() const { return m_lastError; }

    // The line the run selects when it ends: "Please select a file to use"
    // for error 75, "There has been an error, please try again" otherwise.
    static const char* EndText(std::int32_t errorNumber);

    // The base name of a path: its file name behind the last separator, less
    // the last four characters. Raises when the path is longer than 32767
    // characters or holds no separator, or when the file name is too short.
    static std::string ScanBaseName(const std::string& inputPath, char separator);

    PictureBox Picture1;

private:
    void run();
    std::int32_t callEncoder(const std::string& bmpPath, const std::string& jpgPath);

    std::unique_ptr<platform::Library> m_encoder;  // loaded at its first call
    std::optional<platform::RaisedError> m_lastError;
};
