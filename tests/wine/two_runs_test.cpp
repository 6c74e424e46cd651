// Two runs in one program folder, on Windows: the first is held inside its
// encoder (the recording stand-in's hold, on named events), with its
// Temp.bmp in place. The second, started then, does not end while the first
// is held, however long that is; once the first has ended, or died there, it
// does its own run on the picture it finds.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>

#include "tests/app/program_folder.h"
#include "tests/app/run_cases.h"
#include "tests/support/bmp_reader.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;
using fixtures::RunResult;

namespace {

// Far longer than the second run would take if it did not wait.
constexpr auto kHeldFor = std::chrono::seconds(4);
constexpr DWORD kHeldMilliseconds = 60000;

class Event {
public:
    explicit Event(const std::string& name)
        : m_handle(CreateEventA(nullptr, TRUE, FALSE, name.c_str())) {}
    ~Event() {
        if (m_handle) CloseHandle(m_handle);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

class TwoRuns : public ::testing::TestWithParam<bool> {};

TEST_P(TwoRuns, TheSecondWaitsForTheFirstThenConvertsWhatItFinds) {
    const bool firstDies = GetParam();
    ProgramFolder program(Encoder::kRecording);
    const Bytes first =
        runcases::encodeInput(runcases::testPicture(300, 200), runcases::Form::kBmp);
    const Bytes second =
        runcases::encodeInput(runcases::testPicture(700, 600), runcases::Form::kBmp);
    program.putInput(first);
    const std::string name = "hueframe-two-runs-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(firstDies);
    const Event ready(name + ".ready");
    const Event go(name + ".go");
    ASSERT_TRUE(ready.get() && go.get());
    std::map<std::string, std::string> held = {{"HUEFRAME_STANDIN_HOLD", name}};
    if (firstDies) held["HUEFRAME_STANDIN_DIE"] = "1";
    auto firstRun = std::async(std::launch::async, [&] { return program.run(held); });
    ASSERT_EQ(WaitForSingleObject(ready.get(), kHeldMilliseconds), WAIT_OBJECT_0);

    // The calling program drops its next picture and starts the next run.
    const fs::path next = program.folder().parent_path() / "next.bmp";
    fixtures::writeFile(next, second);
    ASSERT_TRUE(MoveFileExA(next.string().c_str(),
                            (program.workFolder() / "Temp.jpg").string().c_str(),
                            MOVEFILE_REPLACE_EXISTING));
    auto secondRun = std::async(std::launch::async, [&] { return program.run(); });
    EXPECT_EQ(secondRun.wait_for(kHeldFor), std::future_status::timeout)
        << "the second run ended while the first held the work folder";
    EXPECT_EQ(program.workFolderNames(), (std::set<std::string>{"Temp.jpg", "Temp.bmp"}));

    SetEvent(go.get());
    const RunResult one = firstRun.get();
    const RunResult two = secondRun.get();
    EXPECT_EQ(one.status, firstDies ? 99 : 0) << one.errText;
    EXPECT_TRUE(runcases::succeeded(two, program));
    // What the second run's encoder was handed: the picture it found.
    const auto bmp = fixtures::readBmp(fixtures::readFile(program.recordFolder() / "recorded.bmp"));
    ASSERT_TRUE(bmp.has_value());
    EXPECT_TRUE(bmp->picture.pixels ==
                fixtures::expectedCanvas(runcases::testPicture(700, 600)).pixels);
}

INSTANTIATE_TEST_SUITE_P(First, TwoRuns, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Dies" : "Ends"; });

}  // namespace
