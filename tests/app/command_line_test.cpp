// The command line: no arguments is the run; --help, -h and --version answer
// on standard output; anything else is refused with the usage on standard
// error and status 2. None of them reads or writes a file of the program
// folder: a Temp.jpg and an earlier output beside it stay exactly as they
// were.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/program_folder.h"
#include "tests/support/images.h"

namespace fs = std::filesystem;
using fixtures::Bytes;
using fixtures::Encoder;
using fixtures::ProgramFolder;

namespace {

const std::string kUsage = "Usage: hueframe [--help | --version]\n";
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

// A program folder a calling program has just dropped a picture into, with
// the output of an earlier run beside it.
struct ReadyFolder {
    ProgramFolder program{Encoder::kReal};
    ReadyFolder() {
        program.putInput(fixtures::encodeJpeg(fixtures::gradient(64, 48)));
        fixtures::writeFile(program.workFolder() / "Temp_mono.jpg", kEarlierOutput);
    }
};

struct ArgumentsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* unexpected;  // the argument the refusal names; null when answered
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLine, AnswersOrRefusesAndTouchesNoFile) {
    const ArgumentsCase& c = GetParam();
    ReadyFolder ready;
    const Snapshot before = snapshot(ready.program.folder());

    const auto result = ready.program.runWith({{}, c.arguments, {}});

    if (c.unexpected) {
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.outText, "");
        EXPECT_EQ(result.errText,
                  "hueframe: unexpected argument '" + std::string(c.unexpected) + "'\n" + kUsage);
    } else {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.errText, "");
        EXPECT_NE(result.outText, "");
    }
    EXPECT_EQ(snapshot(ready.program.folder()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(ArgumentsCase{"Help", {"--help"}, nullptr},
                      ArgumentsCase{"ShortHelp", {"-h"}, nullptr},
                      ArgumentsCase{"Version", {"--version"}, nullptr},
                      ArgumentsCase{"AnotherPicture", {"/some/other.jpg"}, "/some/other.jpg"},
                      ArgumentsCase{"UnknownOption", {"--frobnicate"}, "--frobnicate"},
                      ArgumentsCase{"ShortVersionIsNoOption", {"-v"}, "-v"},
                      ArgumentsCase{"OptionsAreCaseSensitive", {"--HELP"}, "--HELP"},
                      ArgumentsCase{"EmptyArgument", {""}, ""},
                      ArgumentsCase{"LoneDash", {"-"}, "-"},
                      ArgumentsCase{"TwoOptions", {"--help", "--version"}, "--version"},
                      ArgumentsCase{"OptionAndMore", {"--version", "x"}, "x"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CommandLineAnswers, HelpGivesTheUsageAndTheProgramFolderContract) {
    ProgramFolder program(Encoder::kReal);

    const auto help = program.runWith({{}, {"--help"}, {}});
    const auto shortHelp = program.runWith({{}, {"-h"}, {}});

    EXPECT_EQ(help.outText.rfind(kUsage, 0), 0u) << help.outText;
    // The folder it works in, as it found it, and the names of the contract.
    EXPECT_NE(help.outText.find("\n  " + fs::canonical(program.folder()).string() + "\n"),
              std::string::npos)
        << help.outText;
    for (const char* part : {"Temp/Temp.jpg", "Temp/Temp_mono.jpg", "Temp/Temp.bmp", "629 x 561",
                             "3 no work folder or input", "9 Temp.bmp not deleted"})
        EXPECT_NE(help.outText.find(part), std::string::npos) << part;
    EXPECT_EQ(shortHelp.outText, help.outText);
    EXPECT_EQ(program.workFolderNames(), std::set<std::string>{});
}

TEST(CommandLineAnswers, VersionIsTheProjectVersion) {
    ProgramFolder program(Encoder::kReal);
    EXPECT_EQ(program.runWith({{}, {"--version"}, {}}).outText,
              "hueframe " HUEFRAME_EXPECTED_VERSION "\n");
}

}  // namespace
