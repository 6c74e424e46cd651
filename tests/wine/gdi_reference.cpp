// The Linux half of the differential test: our platform layer's answers to
// the table, one line per case, for the Windows test to compare with gdi32's.
#include <cstdio>
#include <exception>

#include "tests/wine/gdi_cases.h"

int main() {
    try {
        for (const gdidiff::GdiCase& c : gdidiff::cases())
            std::printf("%s\n", gdidiff::line(c, gdidiff::run(c)).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gdi_reference: %s\n", e.what());
        return 1;
    }
    return 0;
}
