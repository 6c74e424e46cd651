/*
 * Lays out a scratch program folder on disk: the constructor copies in the built executable and
 * the chosen encoder library, putInput adds the work folder and the picture, and workFolderNames
 * lists what lies there after a run.
 */
#include "tests/app/program_folder.h"

namespace fixtures {

namespace fs = std::filesystem;

ProgramFolder::ProgramFolder(Encoder encoder, const std::string& subPath)
    : m_folder(m_scratch.path() / subPath) {
    // subPath may have several parts, such as "a.b/c d", so missing parents are made too.
    fs::create_directories(m_folder);
    fs::create_directories(recordFolder());
    const fs::path bin = binFolder();
    fs::copy_file(bin / executableName(), m_folder / executableName());
    const char* library = libraryName();
    switch (encoder) {
        case Encoder::kReal:
            fs::copy_file(bin / library, m_folder / library);
            break;
        case Encoder::kRecording:
            fs::copy_file(standinFolder() / "recording" / library, m_folder / library);
            break;
        case Encoder::kNameless:
            fs::copy_file(standinFolder() / "nameless" / library, m_folder / library);
            break;
        case Encoder::kNone:
            break;
    }
}

void ProgramFolder::putInput(const Bytes& bytes) {
    fs::create_directories(workFolder());
    writeFile(workFolder() / "Temp.jpg", bytes);
}

std::set<std::string> ProgramFolder::workFolderNames() const {
    std::set<std::string> names;
    std::error_code ec;
    // Given an error code, a missing folder yields an end iterator instead of an exception, so the
    // set stays empty.
    for (const auto& entry : fs::directory_iterator(workFolder(), ec))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace fixtures
