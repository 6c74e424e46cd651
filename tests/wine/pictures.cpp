/*
 * Makes test pictures, turns them into BMP or JPEG bytes, and reads picture bytes back for
 * comparison. All pixel work passes through Rgb, three bytes a pixel in red, green, blue order, so
 * the code that talks to WIC or packs BMP values reorders the channels. BMP writing needs no COM;
 * the JPEG writer and the decoder each open their own COM scope and factory per call, so no state
 * is kept between calls. A failing COM step ends the call with a std::runtime_error.
 */
#include "tests/wine/pictures.h"

#include "base/win32/com.h"

#include <wincodec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/bmp_forms.h"

namespace base = hueframe::base;

namespace winefix {

namespace {

using base::win32::ComPtr;
using base::win32::ComScope;

// Only failure codes throw; success codes other than S_OK, such as S_FALSE, pass.
void check(HRESULT hr, const char* what) {
    if (FAILED(hr))
        throw std::runtime_error(std::string(what) + " failed: 0x" +
                                 std::to_string(static_cast<unsigned long>(hr)));
}

// COM must already be initialised on the calling thread, so callers open their ComScope first.
void makeFactory(ComPtr<IWICImagingFactory>& factory) {
    check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, factory.putVoid()),
          "CoCreateInstance(WICImagingFactory)");
}

}  // namespace

// Red rises with x, green with y and blue along both, with a texture of 0 to 15 added to red and
// green. At width 40, pixel (39, 0) has texture 507 % 16 = 11 and red 240 + 11 = 251. The max(1,
// ...) divisors keep a side of 1 from dividing by zero.
Rgb gradient(int width, int height) {
    Rgb picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.at(x, y);
            const int texture = (x * 13 + y * 7) % 16;
            p[0] = static_cast<std::uint8_t>(
                std::min(255, x * 240 / std::max(1, width - 1) + texture));
            p[1] = static_cast<std::uint8_t>(
                std::min(255, y * 240 / std::max(1, height - 1) + texture));
            p[2] = static_cast<std::uint8_t>((x + 2 * y) * 255 / std::max(1, width + 2 * height));
        }
    return picture;
}

Bytes encodeBmp(const Rgb& picture, bool topDown) {
    constexpr int kBitsPerPixel = 24;
    std::vector<std::uint32_t> values;
    values.reserve(picture.pixels.size() / 3);
    // Each pixel becomes one 0xRRGGBB value: bytes 1, 2, 3 give 0x010203.
    for (std::size_t i = 0; i < picture.pixels.size(); i += 3)
        values.push_back(std::uint32_t{picture.pixels[i]} << 16 |
                         std::uint32_t{picture.pixels[i + 1]} << 8 | picture.pixels[i + 2]);
    fixtures::BmpForm form;
    form.width = picture.width;
    form.height = picture.height;
    form.topDown = topDown;
    form.bitsPerPixel = kBitsPerPixel;
    // The rows are packed with the same topDown flag the form carries, so that row order and
    // header agree.
    form.pixelData =
        fixtures::packedRows(values, picture.width, picture.height, kBitsPerPixel, topDown);
    return fixtures::encodeBmpForm(form);
}

Bytes encodeJpeg(const Rgb& picture, int quality) {
    // Declared before the COM pointers so that it is destroyed after them: they must be released
    // while COM is still initialised.
    const ComScope com(COINIT_APARTMENTTHREADED);
    ComPtr<IWICImagingFactory> factory;
    makeFactory(factory);
    ComPtr<IStream> stream;
    // TRUE hands the memory block to the stream, which frees it on its last release.
    check(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), "CreateStreamOnHGlobal");
    ComPtr<IWICBitmapEncoder> encoder;
    check(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put()),
          "CreateEncoder");
    check(encoder->Initialize(stream.get(), WICBitmapEncoderNoCache), "Initialize");
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    check(encoder->CreateNewFrame(frame.put(), options.put()), "CreateNewFrame");
    // Encoder options take effect only if written before the frame is initialised with them. The
    // quality is a float from 0 to 1, so 95 becomes 0.95.
    PROPBAG2 option{};
    option.pstrName = const_cast<wchar_t*>(L"ImageQuality");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_R4;
    value.fltVal = static_cast<float>(quality) / 100.0f;
    check(options->Write(1, &option, &value), "ImageQuality");
    check(frame->Initialize(options.get()), "frame Initialize");
    check(frame->SetSize(static_cast<UINT>(picture.width), static_cast<UINT>(picture.height)),
          "SetSize");
    // SetPixelFormat overwrites its argument with the format the encoder will really use, hence
    // the comparison after it.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    check(frame->SetPixelFormat(&format), "SetPixelFormat");
    if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        throw std::runtime_error("the JPEG encoder does not take 24-bit BGR");
    // Rows are passed without padding, as WritePixels is told the stride: 40 pixels take 120
    // bytes.
    const UINT stride = static_cast<UINT>(picture.width) * 3;
    Bytes bgr(static_cast<std::size_t>(stride) * static_cast<std::size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c) bgr[y * stride + 3 * x + c] = picture.at(x, y)[2 - c];
    check(frame->WritePixels(static_cast<UINT>(picture.height), stride,
                             static_cast<UINT>(bgr.size()), bgr.data()),
          "WritePixels");
    // The frame is committed before the encoder; the stream holds the finished file only after
    // both.
    check(frame->Commit(), "frame Commit");
    check(encoder->Commit(), "Commit");
    // The length comes from the stream, since the memory block may be larger than the data
    // written.
    STATSTG info{};
    check(stream->Stat(&info, STATFLAG_NONAME), "Stat");
    HGLOBAL memory = nullptr;
    check(GetHGlobalFromStream(stream.get(), &memory), "GetHGlobalFromStream");
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(memory));
    // Copied out while the block is locked, because the block goes away with the stream on return.
    Bytes out(p, p + info.cbSize.QuadPart);
    GlobalUnlock(memory);
    return out;
}

Rgb decodePicture(const Bytes& bytes) {
    const ComScope com(COINIT_APARTMENTTHREADED);
    ComPtr<IWICImagingFactory> factory;
    makeFactory(factory);
    ComPtr<IWICStream> stream;
    check(factory->CreateStream(stream.put()), "CreateStream");
    // The stream reads the caller's buffer in place without copying, so bytes must stay alive
    // until decoding ends.
    check(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                       static_cast<DWORD>(bytes.size())),
          "InitializeFromMemory");
    ComPtr<IWICBitmapDecoder> decoder;
    check(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                           decoder.put()),
          "CreateDecoderFromStream");
    ComPtr<IWICBitmapFrameDecode> frame;
    check(decoder->GetFrame(0, frame.put()), "GetFrame");
    ComPtr<IWICBitmapSource> converted;
    // 32 bits: every source format, grey included, converts to it.
    check(WICConvertBitmapSource(GUID_WICPixelFormat32bppBGR, frame.get(), converted.put()),
          "WICConvertBitmapSource");
    UINT width = 0;
    UINT height = 0;
    check(converted->GetSize(&width, &height), "GetSize");
    // Four bytes a pixel in blue, green, red, unused order: channel c is read from offset 2 - c,
    // and the fourth byte is dropped.
    const UINT stride = width * 4;
    Bytes bgr(static_cast<std::size_t>(stride) * height);
    check(converted->CopyPixels(nullptr, stride, static_cast<UINT>(bgr.size()), bgr.data()),
          "CopyPixels");
    Rgb picture(static_cast<int>(width), static_cast<int>(height));
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                picture.at(static_cast<int>(x), static_cast<int>(y))[c] =
                    bgr[y * stride + 4 * x + 2 - c];
    return picture;
}

BITMAPINFO topDown32(LONG width, LONG height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height marks the rows as top-down. The fields left at zero include biCompression,
    // which is then BI_RGB.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    return info;
}

int maxDifference(const Rgb& a, const Rgb& b) {
    // 256 is more than two bytes can differ by, so pictures of different sizes exceed any
    // tolerance up to 255.
    if (a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
    return worst;
}

}  // namespace winefix
