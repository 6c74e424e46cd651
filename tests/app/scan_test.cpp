// The base-name scan: the file name behind the last separator, less four
// characters, whatever the folders in front are called.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "app/frmDIBSection.h"

namespace runtime = hueframe::runtime;
using hueframe::app::frmDIBSection;

namespace {

struct ScanCase {
    std::string path;
    char separator;
    std::string baseName;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    constexpr std::size_t kShown = 60;
    *os << '"' << c.path.substr(0, kShown) << (c.path.size() > kShown ? "...\"" : "\"") << " ("
        << c.path.size() << " characters)";
}

class BaseNameScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(BaseNameScan, TakesTheFileNameBehindTheLastSeparatorLessFourCharacters) {
    EXPECT_EQ(frmDIBSection::ScanBaseName(GetParam().path, GetParam().separator),
              GetParam().baseName);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, BaseNameScan,
    ::testing::Values(ScanCase{"/opt/hueframe/Temp/Temp.jpg", '/', "Temp"},
                      ScanCase{"//Temp/Temp.jpg", '/', "Temp"},  // the root as program folder
                      ScanCase{"/a.b/c d/Temp/Temp.jpg", '/', "Temp"},
                      ScanCase{"/Temp.jpg/Temp/Temp/Temp.jpg", '/', "Temp"},
                      ScanCase{"C:\\Program Files\\Temp\\Temp.jpg", '\\', "Temp"},
                      ScanCase{"C:\\\\Temp\\Temp.jpg", '\\', "Temp"},
                      // Four characters are cut, a dot or not.
                      ScanCase{"/x/archive.tar.gz", '/', "archive.ta"},
                      ScanCase{"/x/abcd", '/', ""}, ScanCase{"/x/Temp.jpeg", '/', "Temp."},
                      // The other platform's separator is just a character.
                      ScanCase{"/a\\b/Temp.jpg", '/', "Temp"},
                      // The longest path the 16-bit scan can count, its only
                      // separator found at the last position it reaches.
                      ScanCase{"/" + std::string(32766, 'a'), '/', std::string(32762, 'a')},
                      ScanCase{"/" + std::string(32760, 'a') + "/b.jpg", '/', "b"}));

TEST(BaseNameScanErrors, RefusesWhatTheScanCannotCut) {
    const struct {
        std::string path;
        int number;
    } cases[] = {
        {"no separator at all", 5},
        {"/x/abc", 5},                       // a file name shorter than the four characters cut
        {"/" + std::string(32767, 'a'), 6},  // one character past what the scan counts
        // The longest path the scan counts, with no separator: it looks at
        // every character and no further.
        {std::string(32767, 'a'), 5},
        {std::string(32767, '\\'), 5},  // the other separator throughout
    };
    for (const auto& c : cases) {
        try {
            frmDIBSection::ScanBaseName(c.path, '/');
            ADD_FAILURE() << "no error for a path of " << c.path.size() << " characters";
        } catch (const runtime::RaisedError& e) {
            EXPECT_EQ(e.number(), c.number)
                << c.path.substr(0, 40) << " (" << c.path.size() << " characters)";
        }
    }
}

TEST(EndText, SelectsTheTextByTheErrorNumber) {
    EXPECT_STREQ(frmDIBSection::EndText(75), "Please select a file to use");
    for (int number : {0, 53, 76, 481, 48})
        EXPECT_STREQ(frmDIBSection::EndText(number), "There has been an error, please try again");
}

}  // namespace
