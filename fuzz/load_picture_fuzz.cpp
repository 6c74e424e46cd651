// The picture loader through the entry the run uses, runtime::loadPicture on
// a file: every format it recognises, by content. An input must end in a
// picture or a raised error (481, 7); anything else, a platform object left
// alive or a picture of no size, is a bug.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include <hueframe/runtime/picture_source.h>
#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/gdi.h>
#include "fuzz/scratch_folder.h"

namespace runtime = hueframe::runtime;
namespace winapi = hueframe::winapi;

namespace {

[[noreturn]] void bug(const char* what) { fuzzing::finding("load_picture", what); }

}  // namespace

// The machine's own memory figure would let a picture and its decoder take
// more than the fuzzer's 2 GB limit: pictures are held to a figure below it.
constexpr std::uint64_t kFuzzMemory = std::uint64_t{1} << 30;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzing::scratch().file("Temp.jpg");
    fuzzing::scratch().write(path, data, size);
    try {
        const runtime::StdPicture picture = runtime::loadPictureWithin(path, {}, kFuzzMemory);
        if (!picture || picture.Width() <= 0 || picture.Height() <= 0)
            bug("a picture without pixels was accepted");
        winapi::BITMAP bm{};
        if (winapi::GetObjectA(picture.Handle(), static_cast<int>(sizeof bm), &bm) == 0 ||
            bm.bmWidth != picture.Width() || bm.bmHeight != picture.Height())
            bug("the picture's bitmap does not match it");
    } catch (const runtime::RaisedError& e) {
        if (e.number() != runtime::err::kInvalidPicture && e.number() != runtime::err::kOutOfMemory)
            bug("an unexpected error number for a picture's content");
    } catch (const std::bad_alloc&) {
        // The run reports it as error 7.
    }
    if (runtime::liveObjects() != 0) bug("a platform object outlived its picture");
    return 0;
}
