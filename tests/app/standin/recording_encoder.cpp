// A stand-in for the encoder library, for tests: it copies the BMP it is
// handed to $HUEFRAME_RECORD_DIR/recorded.bmp and its arguments to
// recorded.args, writes a small marker file at the JPEG path and returns
// $HUEFRAME_STANDIN_RESULT (0 when unset). With a non-zero result it writes
// nothing at the JPEG path. With $HUEFRAME_STANDIN_BMP_TO_FOLDER set it puts
// a folder in the BMP's place, which the run then cannot delete; with
// $HUEFRAME_STANDIN_DELETE_BMP set it deletes the BMP; with
// $HUEFRAME_STANDIN_NO_OUTPUT set it returns its result without writing.
// On Windows, with $HUEFRAME_STANDIN_HOLD set to NAME, it holds the run once
// it has recorded: it sets the event NAME.ready and waits (two minutes at
// most) for NAME.go; with $HUEFRAME_STANDIN_DIE set as well, the process then
// ends at once, as one killed there. (The Linux tests hold a run with the
// fault shim instead.)
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

#ifdef _WIN32
constexpr DWORD kHoldMilliseconds = 120000;
constexpr UINT kDiedStatus = 99;

void holdIfAsked() {
    const char* name = std::getenv("HUEFRAME_STANDIN_HOLD");
    if (!name) return;
    const HANDLE ready =
        OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string(name) + ".ready").c_str());
    const HANDLE go = OpenEventA(SYNCHRONIZE, FALSE, (std::string(name) + ".go").c_str());
    if (ready) SetEvent(ready);
    if (go) WaitForSingleObject(go, kHoldMilliseconds);
    if (std::getenv("HUEFRAME_STANDIN_DIE")) TerminateProcess(GetCurrentProcess(), kDiedStatus);
    if (ready) CloseHandle(ready);
    if (go) CloseHandle(go);
}
#else
void holdIfAsked() {}
#endif

}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t KestoBmpToJpg(const char* bmpPath,
                                                                             const char* jpgPath,
                                                                             std::int32_t quality,
                                                                             std::int32_t flags) {
    const char* dir = std::getenv("HUEFRAME_RECORD_DIR");
    const char* result = std::getenv("HUEFRAME_STANDIN_RESULT");
    const std::int32_t code = result ? std::atoi(result) : 0;
    if (dir) {
        std::ifstream in(bmpPath, std::ios::binary);
        std::ofstream out(std::string(dir) + "/recorded.bmp", std::ios::binary);
        out << in.rdbuf();
        std::ofstream args(std::string(dir) + "/recorded.args");
        args << bmpPath << '\n' << jpgPath << '\n' << quality << '\n' << flags << '\n';
    }
    holdIfAsked();
    if (code == 0 && !std::getenv("HUEFRAME_STANDIN_NO_OUTPUT")) {
        std::ofstream jpg(jpgPath, std::ios::binary);
        jpg << "stand-in output";
    }
    if (std::getenv("HUEFRAME_STANDIN_BMP_TO_FOLDER")) {
        std::error_code ec;
        std::filesystem::remove(bmpPath, ec);
        std::filesystem::create_directory(bmpPath, ec);
    }
    if (std::getenv("HUEFRAME_STANDIN_DELETE_BMP")) {
        std::error_code ec;
        std::filesystem::remove(bmpPath, ec);
    }
    return code;
}
