// WIC, for what the OLE loader does not read.
#include <wincodec.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include <hueframe/runtime/picture_limits.h>
#include <hueframe/runtime/win32/decoders.h>
#include "base/win32/com.h"

namespace hueframe::runtime::win32 {

namespace {

using base::win32::ComPtr;

constexpr std::size_t kPictureBytesPerPixel = 4;

// Straight (not premultiplied) blue, green, red, alpha pixels composed over
// white in place, the fourth byte then 0 as in every picture bitmap.
void composeOverWhite(std::uint8_t* pixels, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, pixels += kPictureBytesPerPixel) {
        const unsigned alpha = pixels[3];
        for (int c = 0; c < 3; ++c) pixels[c] = overWhite(pixels[c], alpha);
        pixels[3] = 0;
    }
}

}  // namespace

Decoded decodeWithWic(IStream* stream, HBITMAP& result) {
    ComPtr<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, factory.putVoid())))
        return Decoded::kNotAPicture;
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    ComPtr<IWICBitmapDecoder> decoder;
    ComPtr<IWICBitmapFrameDecode> frame;
    ComPtr<IWICBitmapSource> converted;
    if (FAILED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) ||
        FAILED(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, frame.get(), converted.put())))
        return Decoded::kNotAPicture;
    UINT width = 0;
    UINT height = 0;
    if (FAILED(converted->GetSize(&width, &height)) ||
        width > static_cast<UINT>(std::numeric_limits<LONG>::max()) ||
        height > static_cast<UINT>(std::numeric_limits<LONG>::max()))
        return Decoded::kTooLarge;
    void* bits = nullptr;
    HBITMAP bitmap = nullptr;
    const Decoded made =
        makePictureBitmap(static_cast<LONG>(width), static_cast<LONG>(height), bitmap, bits);
    if (made != Decoded::kOk) return made;
    const UINT stride = width * 4;
    const HRESULT hr =
        converted->CopyPixels(nullptr, stride, stride * height, static_cast<BYTE*>(bits));
    if (FAILED(hr)) {
        ::DeleteObject(bitmap);
        return hr == E_OUTOFMEMORY ? Decoded::kTooLarge : Decoded::kNotAPicture;
    }
    composeOverWhite(static_cast<std::uint8_t*>(bits), std::size_t{width} * height);
    result = bitmap;
    return Decoded::kOk;
}

}  // namespace hueframe::runtime::win32
