// The end-to-end cases both builds share: the converter copied into a scratch
// program folder (program_folder.h) and run as its calling program runs it,
// then its exit status, its standard error and the work folder. The tables
// and their checks are in run_cases.cpp, compiled into the Linux suite
// (app_tests) and the Windows one (wine_tests); each suite supplies only what
// its build does differently, declared below: how test inputs are written,
// how pictures are read back and what its file system can hold.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/app/program_folder.h"
#include "tests/support/images.h"

namespace runcases {

using fixtures::Bytes;
using fixtures::Rgb;

enum class Build { kLinux, kWindows };

// Where a case runs: a case left to one build says why in the table.
enum class Builds { kBoth, kLinuxOnly, kWindowsOnly };

bool runsHere(Builds builds);

// The forms an input is written in. The converter tells them by their
// content, whatever the name Temp.jpg says.
enum class Form { kJpeg, kBmp, kBmpTopDown, kPng };

const char* formName(Form form);

// What a successful run leaves in the work folder.
inline const std::set<std::string> kAfterSuccess = {"Temp.jpg", "Temp_mono.jpg"};

// An earlier run's Temp_mono.jpg, for runs that must keep it or replace it whole.
inline const Bytes kEarlierOutput = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// Puts kEarlierOutput in the program's work folder as Temp_mono.jpg.
void putEarlierOutput(const fixtures::ProgramFolder& program);

// The start of the one line a failed run writes to standard error:
// "<message>: error <number> (hueframe): ", where the message asks for
// another file when the number is 75 (a path that cannot be used as a file).
std::string errorLineStart(int errorNumber);

// Whether the text is that one line for the error, ended by the build's line end.
::testing::AssertionResult isErrorLine(const std::string& errText, int errorNumber);

// Whether the run succeeded: status 0, nothing on standard error and only the
// input and the output in the work folder.
::testing::AssertionResult succeeded(const fixtures::RunResult& result,
                                     const fixtures::ProgramFolder& program);

// ---------------------------------------------------------------------------
// What each suite defines for its build: tests/app/run_test.cpp for Linux,
// tests/wine/run_test.cpp for Windows.

Build thisBuild();

// How the program ends a line of text it writes.
const char* lineEnd();

// A deterministic, photo-like picture: every channel takes many values and
// neighbouring pixels differ.
Rgb testPicture(int width, int height);

// The picture as an input file in the form, written by the tests' own
// writers or by a library the converter does not read its input with.
Bytes encodeInput(const Rgb& picture, Form form);

// A JPEG as the build's reference decoder reads it.
Rgb decodeJpeg(const Bytes& jpeg);

// How far the converter's reading of a JPEG input may be from the reference
// decoder's: 0 where both are the same library.
int jpegReadTolerance();

// Why the JPEG encoder of the build's platform does not apply the quality
// and sampling it is given; null where it applies them.
const char* encoderIgnoresOptions();

// Makes a FIFO at the path; false where no FIFO can be made in a folder.
bool makeFifo(const std::filesystem::path& path);

// The text by which --help names the program folder it works in.
std::string shownFolder(const std::filesystem::path& folder);

}  // namespace runcases
