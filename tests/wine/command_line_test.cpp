// The command line of hueframe.exe where it differs from the Linux build's
// (the shared table is in tests/app/run_cases.cpp): the program is a GUI one,
// and started from a console without standard handles it writes its text to
// that console.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/app/program_folder.h"

using fixtures::Encoder;
using fixtures::ProgramFolder;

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
