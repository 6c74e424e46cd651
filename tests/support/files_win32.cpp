// The Windows twin of files.cpp: a scratch folder made without
// mkdtemp.
#include "base/win32/windows_api.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/files.h"

namespace fixtures {

namespace {
constexpr int kCreateAttempts = 100;
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string name = "hueframe-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount()) + "-" + std::to_string(counter++);
        std::error_code ec;
        if (std::filesystem::create_directory(base / name, ec)) {
            m_path = base / name;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder in " + base.string());
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace fixtures
