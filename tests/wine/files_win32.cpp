// The Windows twin of tests/support/files.cpp: the same whole-file reads and
// writes, and a scratch folder made without mkdtemp.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/files.h"

namespace fixtures {

namespace {
// Bounds the retries, so that a temp folder that cannot be written to ends in an exception and not
// an endless loop.
constexpr int kCreateAttempts = 100;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file throws, while an empty one opens and gives empty Bytes.
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators take the raw bytes; formatted reading would skip whitespace.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open ends up here too, since writing to a stream that did not open leaves it
    // failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        const std::string name = "hueframe-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 std::to_string(GetTickCount()) + "-" + std::to_string(counter++);
        std::error_code ec;
        // An existing folder gives false, and the next attempt has a new counter value. Only a
        // folder made here is kept, as the destructor deletes it whole.
        if (std::filesystem::create_directory(base / name, ec)) {
            m_path = base / name;
            return;
        }
    }
    throw std::runtime_error("cannot make a scratch folder in " + base.string());
}

TempDir::~TempDir() {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

}  // namespace fixtures
