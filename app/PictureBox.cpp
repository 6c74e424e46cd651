#include "app/PictureBox.h"

#include <cstring>

#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/kernel.h>
#include "base/bmp_layout.h"

namespace bmp = hueframe::base::bmp;

namespace hueframe::app {

namespace {
// The image is laid out as the BMP file it is saved as: 24 bits a pixel
// (blue, green, red), rows padded to 4 bytes, the bottom row first. Pictures
// and surfaces are 24-bit too, so drawing on it and saving it copy bytes and
// convert nothing.
constexpr int kImageBitsPerPixel = 24;
constexpr std::size_t kPixelBytes = kImageBitsPerPixel / 8;
constexpr std::size_t kImageStride = bmp::rowBytes(PictureBox::kScaleWidth, kImageBitsPerPixel);

// A bottom-up 24-bit DIB of the drawing area's size; bits receives its memory.
winapi::HBITMAP makeImage(winapi::HDC hdc, std::uint8_t*& bits) {
    winapi::BITMAPINFO info{};
    info.bmiHeader.biSize = winapi::kBitmapInfoHeaderSize;
    info.bmiHeader.biWidth = PictureBox::kScaleWidth;
    info.bmiHeader.biHeight = PictureBox::kScaleHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = kImageBitsPerPixel;
    info.bmiHeader.biCompression = winapi::kBiRgb;
    void* memory = nullptr;
    winapi::HBITMAP image =
        winapi::CreateDIBSection(hdc, &info, winapi::kDibRgbColors, &memory, nullptr, 0);
    bits = image ? static_cast<std::uint8_t*>(memory) : nullptr;
    return image;
}

[[noreturn]] void raiseCanvasError(const char* what) {
    runtime::raiseError(runtime::err::kOutOfMemory, runtime::exeName(),
                        std::string("Out of memory: ") + what);
}
}  // namespace

PictureBox::PictureBox() {
    m_hDC = winapi::CreateCompatibleDC(nullptr);
    if (!m_hDC) raiseCanvasError("the canvas's device context");
    m_image = runtime::StdPicture::adopt(makeImage(m_hDC, m_bits));
    if (!m_image) {
        winapi::DeleteDC(m_hDC);
        raiseCanvasError("the canvas's image");
    }
    m_hPrevious = winapi::SelectObject(m_hDC, m_image.Handle());
    fillBackground();
}

PictureBox::~PictureBox() {
    m_control = {};  // it paints from the device context freed below
    // The image leaves the device context before the context goes; it is
    // freed with the last picture object that holds it.
    winapi::SelectObject(m_hDC, m_hPrevious);
    winapi::DeleteDC(m_hDC);
}

void PictureBox::CreateControl(winapi::HWND parent) {
    winapi::PictureControlSettings settings;
    settings.name = "Picture1";
    settings.left = kLeftTwips / kTwipsPerPixel;
    settings.top = kTopTwips / kTwipsPerPixel;
    settings.outerWidth = kWidthTwips / kTwipsPerPixel;
    settings.outerHeight = kHeightTwips / kTwipsPerPixel;
    m_control = winapi::createPictureControl(parent, settings, m_hDC);
}

void PictureBox::fillBackground() {
    // Drawing may still be under way in the image's memory.
    winapi::GdiFlush();
    std::uint8_t* row = m_bits;
    for (std::size_t x = 0; x < kScaleWidth; ++x) {
        row[kPixelBytes * x + 0] = kBackBlue;
        row[kPixelBytes * x + 1] = kBackGreen;
        row[kPixelBytes * x + 2] = kBackRed;
    }
    std::memset(row + kPixelBytes * kScaleWidth, 0, kImageStride - kPixelBytes * kScaleWidth);
    for (int y = 1; y < kScaleHeight; ++y)
        std::memcpy(m_bits + y * kImageStride, row, kImageStride);
}

void PictureBox::Picture(const runtime::StdPicture& picture) {
    fillBackground();
    if (!picture) return;

    const winapi::HDC source = winapi::CreateCompatibleDC(m_hDC);
    if (!source) raiseCanvasError("drawing the picture");
    const winapi::HGDIOBJ previous = winapi::SelectObject(source, picture.Handle());
    const bool drawn = previous && winapi::BitBlt(m_hDC, 0, 0, picture.Width(), picture.Height(),
                                                  source, 0, 0, winapi::rop::kSrcCopy);
    if (previous) winapi::SelectObject(source, previous);
    winapi::DeleteDC(source);
    // The transfer's working memory may be what failed.
    if (!drawn && winapi::memoryRanShort()) raiseCanvasError("drawing the picture");
    if (!drawn)
        runtime::raiseError(runtime::err::kInvalidPicture, runtime::exeName(),
                            "Invalid picture: it cannot be drawn on the canvas");
}

runtime::StdPicture PictureBox::Image() const {
    // What was drawn must be in the image's memory before anyone reads it.
    winapi::GdiFlush();
    return m_image;
}

}  // namespace hueframe::app
