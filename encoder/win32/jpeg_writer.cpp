// Encoding BMP rows as a JPEG file with the platform's imaging component
// (WIC). The encoder writes into a stream in memory; the finished bytes then
// go to the output file in one piece.

#include "base/win32/com.h"

#include <wincodec.h>

#include <cstring>
#include <memory>
#include <new>

#include "jpeg_writer.h"

namespace hueframe::encoder {

namespace {

// From this quality on chroma keeps full resolution (4:4:4), as on Linux.
constexpr std::int32_t kFullChromaQuality = 90;
constexpr float kQualityScale = 100.0f;  // WIC's ImageQuality runs from 0 to 1

constexpr std::int32_t kRowsPerBatch = 16;
constexpr std::int32_t kBgrBytesPerPixel = 3;

using base::win32::ComPtr;
using base::win32::ComScope;

Status statusOf(HRESULT hr) noexcept {
    return hr == E_OUTOFMEMORY ? Status::kOutOfMemory : Status::kWriteFailed;
}

// One encoder option; false when this encoder does not know it.
bool writeOption(IPropertyBag2* options, const wchar_t* name, VARIANT value) noexcept {
    PROPBAG2 option{};
    option.pstrName = const_cast<wchar_t*>(name);
    return SUCCEEDED(options->Write(1, &option, &value));
}

// A row of the picture as WIC takes it: packed grey samples or B, G, R.
void packRow(const PixelView& view, std::int32_t y, bool grey, std::uint8_t* out) noexcept {
    const std::uint8_t* row = view.row(y);
    if (grey) {
        greyRow(row, view.bytesPerPixel, view.width, out);
    } else if (view.bytesPerPixel == kBgrBytesPerPixel) {
        std::memcpy(out, row, static_cast<std::size_t>(view.width) * kBgrBytesPerPixel);
    } else {
        for (std::int32_t x = 0; x < view.width; ++x, row += view.bytesPerPixel, out += 3) {
            out[0] = row[0];
            out[1] = row[1];
            out[2] = row[2];
        }
    }
}

Status encode(BmpRows& rows, const JpegSettings& settings, IStream* stream) {
    ComPtr<IWICImagingFactory> factory;
    HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IWICImagingFactory, factory.putVoid());
    if (FAILED(hr)) return Status::kInternalError;

    ComPtr<IWICBitmapEncoder> encoder;
    ComPtr<IWICBitmapFrameEncode> frame;
    ComPtr<IPropertyBag2> options;
    if (FAILED(hr = factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, encoder.put())) ||
        FAILED(hr = encoder->Initialize(stream, WICBitmapEncoderNoCache)) ||
        FAILED(hr = encoder->CreateNewFrame(frame.put(), options.put())))
        return statusOf(hr);

    VARIANT quality;
    ::VariantInit(&quality);
    quality.vt = VT_R4;
    quality.fltVal = static_cast<float>(settings.quality) / kQualityScale;
    if (!writeOption(options.get(), L"ImageQuality", quality)) return Status::kWriteFailed;
    // Not every version of the encoder has the sampling option; without it
    // the encoder's own default stands.
    VARIANT sampling;
    ::VariantInit(&sampling);
    sampling.vt = VT_UI1;
    sampling.bVal =
        static_cast<BYTE>(settings.quality >= kFullChromaQuality ? WICJpegYCrCbSubsampling444
                                                                 : WICJpegYCrCbSubsampling420);
    writeOption(options.get(), L"JpegYCrCbSubsampling", sampling);

    if (FAILED(hr = frame->Initialize(options.get())) ||
        FAILED(
            hr = frame->SetSize(static_cast<UINT>(rows.width()), static_cast<UINT>(rows.height()))))
        return statusOf(hr);
    // The encoder answers with the format it will take; a grey picture the
    // encoder cannot take as grey goes in as colour.
    WICPixelFormatGUID format =
        settings.grey ? GUID_WICPixelFormat8bppGray : GUID_WICPixelFormat24bppBGR;
    if (FAILED(hr = frame->SetPixelFormat(&format))) return statusOf(hr);
    bool grey = settings.grey && IsEqualGUID(format, GUID_WICPixelFormat8bppGray);
    if (!grey && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
        format = GUID_WICPixelFormat24bppBGR;
        if (FAILED(hr = frame->SetPixelFormat(&format))) return statusOf(hr);
        if (!IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) return Status::kWriteFailed;
    }

    const std::size_t rowBytes =
        static_cast<std::size_t>(rows.width()) * (grey ? 1 : kBgrBytesPerPixel);
    const std::size_t batchBytes = rowBytes * kRowsPerBatch;
    std::unique_ptr<std::uint8_t[]> batch(new (std::nothrow) std::uint8_t[batchBytes]);
    if (!batch) return Status::kOutOfMemory;
    for (std::int32_t y = 0; y < rows.height();) {
        const std::int32_t count =
            rows.height() - y < kRowsPerBatch ? rows.height() - y : kRowsPerBatch;
        PixelView view;
        const Status read = rows.read(y, count, view);
        if (read != Status::kOk) return read;
        for (std::int32_t i = 0; i < count; ++i) packRow(view, i, grey, batch.get() + rowBytes * i);
        if (FAILED(hr = frame->WritePixels(static_cast<UINT>(count), static_cast<UINT>(rowBytes),
                                           static_cast<UINT>(rowBytes * count), batch.get())))
            return statusOf(hr);
        y += count;
    }
    if (FAILED(hr = frame->Commit()) || FAILED(hr = encoder->Commit())) return statusOf(hr);
    return Status::kOk;
}

}  // namespace

Status writeJpeg(BmpRows& rows, const JpegSettings& settings, base::AtomicOutput& out) noexcept {
    // WIC's JPEG encoder writes baseline files only.
    if (settings.progressive) return Status::kBadArguments;
    if (rows.width() <= 0 || rows.height() <= 0 || rows.width() > kMaxJpegDimension ||
        rows.height() > kMaxJpegDimension)
        return Status::kTooLarge;
    try {
        // The caller's thread may run COM already, in either mode: then it is
        // used as it is and left so.
        const ComScope com(COINIT_MULTITHREADED);
        ComPtr<IStream> stream;
        if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.put())))
            return Status::kOutOfMemory;
        const Status status = encode(rows, settings, stream.get());
        if (status != Status::kOk) return status;

        STATSTG info{};
        HGLOBAL memory = nullptr;
        if (FAILED(stream->Stat(&info, STATFLAG_NONAME)) ||
            FAILED(::GetHGlobalFromStream(stream.get(), &memory)))
            return Status::kWriteFailed;
        const void* bytes = ::GlobalLock(memory);
        if (!bytes) return Status::kWriteFailed;
        const bool written = out.write(bytes, static_cast<std::size_t>(info.cbSize.QuadPart));
        ::GlobalUnlock(memory);
        return written ? Status::kOk : Status::kWriteFailed;
    } catch (const std::bad_alloc&) {
        return Status::kOutOfMemory;
    } catch (...) {
        return Status::kInternalError;
    }
}

}  // namespace hueframe::encoder
