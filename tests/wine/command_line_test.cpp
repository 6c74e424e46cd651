// The command line of hueframe.exe, as on Linux: no arguments is the run;
// --help, -h and --version answer on standard output; anything else is
// refused with the usage on standard error and status 2. The program is a GUI
// one: its text reaches the pipes a calling program gave it. None of them
// reads or writes a file of the program folder.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/program_folder.h"
#include "tests/wine/pictures.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;

namespace {

// The C runtime's text streams end lines with CR LF here, and so does the program.
const std::string kUsage = "Usage: hueframe [--help | --version]\r\n";
const Bytes kEarlierOutput = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// Every file below the folder: its bytes and when it was last written.
using Snapshot = std::map<std::string, std::pair<Bytes, fs::file_time_type>>;

Snapshot snapshot(const fs::path& folder) {
    Snapshot files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_regular_file())
            files[name] = {fixtures::readFile(entry.path()), entry.last_write_time()};
        else
            files[name] = {};
    }
    return files;
}

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* unexpected;  // the argument the refusal names; null when answered
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLine, AnswersOrRefusesAndTouchesNoFile) {
    const ArgumentsCase& c = GetParam();
    ProgramFolder program(Encoder::kReal);
    program.putInput(winefix::encodeBmp(winefix::gradient(64, 48)));
    fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);
    const Snapshot before = snapshot(program.folder());

    const auto result = program.runWith({{}, c.arguments, {}});

    if (c.unexpected) {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.outText, "");
        EXPECT_EQ(result.errText,
                  "hueframe: unexpected argument '" + std::string(c.unexpected) + "'\r\n" + kUsage);
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errText, "");
        EXPECT_NE(result.outText, "");
    }
    EXPECT_EQ(snapshot(program.folder()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(
        ArgumentsCase{"Help", {"--help"}, nullptr}, ArgumentsCase{"ShortHelp", {"-h"}, nullptr},
        ArgumentsCase{"Version", {"--version"}, nullptr},
        ArgumentsCase{"AnotherPicture", {"C:\\some\\other.jpg"}, "C:\\some\\other.jpg"},
        ArgumentsCase{"UnknownOption", {"--frobnicate"}, "--frobnicate"},
        ArgumentsCase{"WindowsStyleOption", {"/?"}, "/?"}, ArgumentsCase{"EmptyArgument", {""}, ""},
        ArgumentsCase{"ArgumentWithSpaces", {"two words"}, "two words"},
        ArgumentsCase{"TwoOptions", {"--help", "--version"}, "--version"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CommandLineAnswers, HelpGivesTheUsageAndTheProgramFolder) {
    ProgramFolder program(Encoder::kReal);

    const auto help = program.runWith({{}, {"--help"}, {}});

    EXPECT_EQ(help.outText.rfind(kUsage, 0), 0u) << help.outText;
    for (const char* part : {"Temp\\Temp.jpg", "Temp\\Temp_mono.jpg", "629 x 561",
                             "3 no work folder or input", "9 Temp.bmp not deleted"})
        EXPECT_NE(help.outText.find(part), std::string::npos) << part;
    // The folder it works in, as it found it: its name, whatever the letter
    // case or the form of the path the test holds.
    EXPECT_NE(help.outText.find(program.folder().filename().string() + "\r\n"), std::string::npos)
        << help.outText;
    EXPECT_EQ(program.runWith({{}, {"-h"}, {}}).outText, help.outText);
}

TEST(CommandLineAnswers, VersionIsTheProjectVersion) {
    ProgramFolder program(Encoder::kReal);
    const auto result = program.runWith({{}, {"--version"}, {}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.outText, "hueframe " HUEFRAME_EXPECTED_VERSION "\r\n");
}

}  // namespace

namespace {

// Started from a console with no standard handles, as Windows starts a GUI
// program from a command prompt, the program writes to that console. The
// test process takes a console of its own for the while, and its own output
// goes on to the handles it had.
TEST(CommandLineAnswers, WritesToTheConsoleItWasStartedFrom) {
    ProgramFolder program(Encoder::kReal);
    const HANDLE savedOut = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE savedErr = GetStdHandle(STD_ERROR_HANDLE);
    const HANDLE savedIn = GetStdHandle(STD_INPUT_HANDLE);
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    const HANDLE screen =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    const std::string exe = (program.folder() / "hueframe.exe").string();
    std::string commandLine = "\"" + exe + "\" --version";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;  // all three null
    PROCESS_INFORMATION process{};
    const bool started = CreateProcessA(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startup, &process);
    DWORD code = 99;
    if (started) {
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    std::string shown;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
        std::vector<char> row(static_cast<std::size_t>(info.dwSize.X));
        for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
            DWORD n = 0;
            ReadConsoleOutputCharacterA(screen, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                        &n);
            shown += std::string(row.data(), n) + "\n";
        }
    }
    if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
    FreeConsole();
    SetStdHandle(STD_OUTPUT_HANDLE, savedOut);
    SetStdHandle(STD_ERROR_HANDLE, savedErr);
    SetStdHandle(STD_INPUT_HANDLE, savedIn);

    ASSERT_TRUE(started) << GetLastError();
    EXPECT_EQ(code, 0u);
    EXPECT_NE(shown.find("hueframe " HUEFRAME_EXPECTED_VERSION), std::string::npos) << shown;
}

}  // namespace
