// The base-name scan and the run's path building on arbitrary program-folder
// names: whatever the folder is called, the names built behind it are
// Temp.bmp and Temp_mono.jpg; and the scan of any text either raises or
// gives the file name behind the last separator less four characters.
// Inputs stay short, so each one also builds a long text: the bytes after
// the first two, repeated to the length those two give (little-endian, up
// to kLongestBuilt), which reaches the scan's 16-bit limit on either side.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/frmDIBSection.h"
#include "fuzz/scratch_folder.h"

namespace runtime = hueframe::runtime;
using hueframe::app::frmDIBSection;

namespace {

constexpr std::size_t kLongestScanned = std::numeric_limits<std::int16_t>::max();
constexpr std::size_t kLongestBuilt = 40000;

[[noreturn]] void bug(const char* what) { fuzzing::finding("base_name", what); }

// What the scan must give, from its definition; empty when it must raise.
bool expectedBaseName(const std::string& path, char separator, std::string& baseName) {
    if (path.size() > kLongestScanned) return false;
    const std::size_t last = path.rfind(separator);
    if (last == std::string::npos) return false;
    const std::string fileName = path.substr(last + 1);
    if (fileName.size() < 4) return false;
    baseName = fileName.substr(0, fileName.size() - 4);
    return true;
}

// The bytes after the first two, repeated to the length the first two give.
std::string longText(const std::uint8_t* data, std::size_t size) {
    const std::size_t length =
        (std::size_t{data[0]} | std::size_t{data[1]} << 8) % (kLongestBuilt + 1);
    const std::string unit = size > 2
                                 ? std::string(reinterpret_cast<const char*>(data) + 2, size - 2)
                                 : std::string("a");
    std::string text;
    text.reserve(length);
    while (text.size() < length) text.append(unit, 0, length - text.size());
    return text;
}

void checkScan(const std::string& path, char separator) {
    std::string expected;
    const bool shouldSucceed = expectedBaseName(path, separator, expected);
    try {
        const std::string got = frmDIBSection::ScanBaseName(path, separator);
        if (!shouldSucceed) bug("the scan accepted a path it must refuse");
        if (got != expected) bug("the scan gave the wrong base name");
    } catch (const runtime::RaisedError&) {
        if (shouldSucceed) bug("the scan refused a path it must accept");
    }
}

void checkFolder(const std::string& text) {
    for (const char separator : {'/', '\\'}) {
        checkScan(text, separator);
        // The run's input path: the program folder, then "<separator>Temp<separator>Temp.jpg".
        const std::string separatorText(1, separator);
        const std::string inputPath = text + separatorText + "Temp" + separatorText + "Temp.jpg";
        checkScan(inputPath, separator);
        if (inputPath.size() <= kLongestScanned) {
            const std::string baseName = frmDIBSection::ScanBaseName(inputPath, separator);
            if (baseName + ".bmp" != "Temp.bmp" || baseName + "_mono.jpg" != "Temp_mono.jpg")
                bug("a folder name changed the work file names");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkFolder(std::string(reinterpret_cast<const char*>(data), size));
    if (size >= 2) checkFolder(longText(data, size));
    return 0;
}
