// The picture object and loadPicture, the same on every platform: the file
// and the decoder come from the platform's runtime (picture_source.h).
#include <memory>

#include <hueframe/runtime/picture_source.h>
#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/gdi.h>

namespace hueframe::runtime {

using winapi::BITMAP;
using winapi::DeleteObject;
using winapi::GetObjectA;
using winapi::HBITMAP;
using winapi::LONG;

struct StdPicture::Data {
    HBITMAP handle = nullptr;
    LONG width = 0;
    LONG height = 0;

    Data() = default;
    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;
    ~Data() {
        if (handle) DeleteObject(handle);
    }
};

namespace {

// The picture's data owning hBitmap, with its size read once.
std::shared_ptr<StdPicture::Data> ownWithSize(HBITMAP hBitmap) {
    auto data = std::make_shared<StdPicture::Data>();
    data->handle = hBitmap;
    BITMAP bm{};
    if (GetObjectA(hBitmap, sizeof bm, &bm) != 0) {
        data->width = bm.bmWidth;
        data->height = bm.bmHeight;
    }
    return data;
}

}  // namespace

StdPicture StdPicture::adopt(HBITMAP hBitmap) {
    StdPicture picture;
    if (hBitmap) picture.m_data = ownWithSize(hBitmap);
    return picture;
}

HBITMAP StdPicture::Handle() const noexcept { return m_data ? m_data->handle : nullptr; }
LONG StdPicture::Width() const noexcept { return m_data ? m_data->width : 0; }
LONG StdPicture::Height() const noexcept { return m_data ? m_data->height : 0; }

StdPicture loadPicture(const std::string& path, PicturePart part) {
    HBITMAP hBitmap = loadPictureFile(path, part);
    try {
        return StdPicture::adopt(hBitmap);
    } catch (...) {
        DeleteObject(hBitmap);
        throw;
    }
}

}  // namespace hueframe::runtime
