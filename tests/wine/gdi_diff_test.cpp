// The differential test of the platform layer: every case of the table run
// through gdi32 / msvfw32 here and through our Linux layer (its answers come
// from gdi_reference, run by scripts/test-windows into gdi_reference.txt
// beside this executable). They must agree, except where the table names
// why they cannot.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/wine/gdi_cases.h"

namespace {

std::filesystem::path referencePath() {
    char buffer[MAX_PATH * 4] = {};
    GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::filesystem::path(buffer).parent_path() / "gdi_reference.txt";
}

const std::map<std::string, std::string>& reference() {
    static const std::map<std::string, std::string> lines = [] {
        std::map<std::string, std::string> out;
        std::ifstream in(referencePath());
        std::string text;
        while (std::getline(in, text)) {
            const auto space = text.find(' ');
            if (space != std::string::npos) out[text.substr(0, space)] = text;
        }
        return out;
    }();
    return lines;
}

// The first differing byte, for a readable failure.
std::string firstDifference(const std::string& ours, const std::string& theirs) {
    std::size_t i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
    return "first difference at character " + std::to_string(i) + ": ours ..." +
           ours.substr(i, 16) + ", gdi32 ..." + theirs.substr(i, 16);
}

class GdiDifferential : public ::testing::TestWithParam<gdidiff::GdiCase> {};

}  // namespace

TEST(GdiDifferentialReference, HoldsAnAnswerForEveryCase) {
    ASSERT_FALSE(reference().empty()) << "missing or empty: " << referencePath();
    for (const auto& c : gdidiff::cases()) EXPECT_EQ(reference().count(c.name), 1u) << c.name;
}

TEST_P(GdiDifferential, OurLayerAgreesWithGdi32) {
    const gdidiff::GdiCase& c = GetParam();
    const auto found = reference().find(c.name);
    ASSERT_NE(found, reference().end()) << "no answer from our layer in " << referencePath();
    const std::string theirs = gdidiff::line(c, gdidiff::run(c));
    if (c.knownDifference && found->second != theirs)
        GTEST_SKIP() << "differs, known: " << c.knownDifference << " ("
                     << firstDifference(found->second, theirs) << ")";
    EXPECT_EQ(found->second == theirs, true) << firstDifference(found->second, theirs);
}

INSTANTIATE_TEST_SUITE_P(Table, GdiDifferential, ::testing::ValuesIn(gdidiff::cases()),
                         [](const auto& param) { return std::string(param.param.name); });
