// The picture object and loadPicture, the same on every platform: the file
// and the decoder come from the platform's runtime (picture_source.h).
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "runtime/picture_source.h"
#include "runtime/runtime.h"
#include "winapi/gdi.h"

namespace platform {

struct StdPicture::Data {
    HBITMAP handle = nullptr;
    LONG width = 0;
    LONG height = 0;
    // The file the picture was decoded from, kept open with its bytes, so
    // that loading that path or the same bytes again shares this picture
    // instead of decoding it twice. Empty for an adopted bitmap.
    std::unique_ptr<PictureSource> source;

    Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data() {
        if (handle) DeleteObject(handle);
    }
};

namespace {

std::shared_ptr<StdPicture::Data> describe(HBITMAP hBitmap) {
    auto data = std::make_shared<StdPicture::Data>();
    data->handle = hBitmap;
    BITMAP bm{};
    if (GetObjectA(hBitmap, sizeof bm, &bm) != 0) {
        data->width = bm.bmWidth;
        data->height = bm.bmHeight;
    }
    return data;
}

// The last picture loaded, held weakly: it costs nothing once the run lets go
// of its pictures, and never keeps a bitmap alive.
std::weak_ptr<const StdPicture::Data>& lastLoadedPicture() {
    static std::weak_ptr<const StdPicture::Data> last;
    return last;
}

// Whether the file, read from its start to its end, holds exactly `bytes`:
// compared through a small buffer, so that loading the same picture again
// allocates nothing as large as the file.
bool holds(PictureSource& file, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kCompareChunk = std::size_t{64} << 10;
    file.rewind();
    std::vector<std::uint8_t> chunk(kCompareChunk);
    std::size_t done = 0;
    for (;;) {
        const std::size_t n = file.readUpTo(chunk.data(), chunk.size());
        if (n == 0) return done == bytes.size();
        if (n > bytes.size() - done || std::memcmp(chunk.data(), bytes.data() + done, n) != 0)
            return false;
        done += n;
    }
}

}  // namespace

StdPicture StdPicture::adopt(HBITMAP hBitmap) {
    StdPicture picture;
    if (hBitmap) picture.m_data = describe(hBitmap);
    return picture;
}

HBITMAP StdPicture::Handle() const noexcept { return m_data ? m_data->handle : nullptr; }
LONG StdPicture::Width() const noexcept { return m_data ? m_data->width : 0; }
LONG StdPicture::Height() const noexcept { return m_data ? m_data->height : 0; }

StdPicture loadPicture(const std::string& path) {
#ifdef HUEFRAME_PLAIN_SHARED_LOAD
    std::shared_ptr<const StdPicture::Data> last;  // every load decodes its file
#else
    std::shared_ptr<const StdPicture::Data> last = lastLoadedPicture().lock();
#endif
    if (last && last->source->path() == path) {
        // The same path again while its picture lives: the file opened then
        // is read, so that a picture renamed over the name since is not mixed
        // with the first one; a file changed in place is refused.
        if (!holds(*last->source, last->source->bytes()))
            raiseError(err::kInvalidPicture, exeName(),
                       "Invalid picture: the file changed after it was first read: " + path);
        StdPicture shared;
        shared.m_data = std::move(last);
        return shared;
    }

    std::unique_ptr<PictureSource> source = openPictureSource(path);
    if (last && last->source->bytes().size() == source->size() &&
        holds(*source, last->source->bytes())) {
        StdPicture shared;
        shared.m_data = std::move(last);
        return shared;
    }
    // Not the last picture after all: read it from the start.
    last.reset();
    source->readAll();

    auto data = describe(decodePictureBytes(source->bytes(), path));
    data->source = std::move(source);
    StdPicture picture;
    picture.m_data = data;
    lastLoadedPicture() = data;
    return picture;
}

}  // namespace platform
