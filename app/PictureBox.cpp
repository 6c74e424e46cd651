#include "app/PictureBox.h"

#include <cstring>

#include "base/bmp_layout.h"
#include "winapi/gdi.h"
#include "winapi/kernel.h"

namespace {
// The image is laid out as the BMP file it is saved as: 24 bits a pixel
// (blue, green, red), rows padded to 4 bytes, the bottom row first. Pictures
// and surfaces are 24-bit too, so drawing on it and saving it copy bytes and
// convert nothing.
constexpr int kImageBitsPerPixel = 24;
constexpr std::size_t kPixelBytes = kImageBitsPerPixel / 8;
constexpr std::size_t kImageStride = bmp::rowBytes(PictureBox::kScaleWidth, kImageBitsPerPixel);

// A bottom-up 24-bit DIB of the drawing area's size; bits receives its memory.
platform::HBITMAP makeImage(platform::HDC hdc, std::uint8_t*& bits) {
    platform::BITMAPINFO info{};
    info.bmiHeader.biSize = platform::kBitmapInfoHeaderSize;
    info.bmiHeader.biWidth = PictureBox::kScaleWidth;
    info.bmiHeader.biHeight = PictureBox::kScaleHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = kImageBitsPerPixel;
    info.bmiHeader.biCompression = platform::kBiRgb;
    void* memory = nullptr;
    platform::HBITMAP image =
        platform::CreateDIBSection(hdc, &info, platform::kDibRgbColors, &memory, nullptr, 0);
    bits = image ? static_cast<std::uint8_t*>(memory) : nullptr;
    return image;
}

[[noreturn]] void raiseCanvasError(const char* what) {
    platform::raiseError(platform::err::kOutOfMemory, platform::exeName(),
                         std::string("Out of memory: ") + what);
}
}  // namespace

PictureBox::PictureBox() {
    m_hDC = platform::CreateCompatibleDC(nullptr);
    if (!m_hDC) raiseCanvasError("the canvas's device context");
    m_image = platform::StdPicture::adopt(makeImage(m_hDC, m_bits));
    if (!m_image) {
        platform::DeleteDC(m_hDC);
        raiseCanvasError("the canvas's image");
    }
    m_hPrevious = platform::SelectObject(m_hDC, m_image.Handle());
    fillBackground();
}

PictureBox::~PictureBox() {
    m_control = {};  // it paints from the device context freed below
    // The image leaves the device context before the context goes; it is
    // freed with the last picture object that holds it.
    platform::SelectObject(m_hDC, m_hPrevious);
    platform::DeleteDC(m_hDC);
}

void PictureBox::CreateControl(platform::HWND parent) {
    platform::PictureControlSettings settings;
    settings.name = "Picture1";
    settings.left = kLeftTwips / kTwipsPerPixel;
    settings.top = kTopTwips / kTwipsPerPixel;
    settings.outerWidth = kWidthTwips / kTwipsPerPixel;
    settings.outerHeight = kHeightTwips / kTwipsPerPixel;
    m_control = platform::createPictureControl(parent, settings, m_hDC);
}

void PictureBox::fillBackground() {
    // Drawing may still be under way in the image's memory.
    platform::GdiFlush();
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

void PictureBox::Picture(const platform::StdPicture& picture) {
    fillBackground();
    if (!picture) return;

    const platform::HDC source = platform::CreateCompatibleDC(m_hDC);
    if (!source) raiseCanvasError("drawing the picture");
    const platform::HGDIOBJ previous = platform::SelectObject(source, picture.Handle());
    const bool drawn = previous && platform::BitBlt(m_hDC, 0, 0, picture.Width(), picture.Height(),
                                                    source, 0, 0, platform::rop::kSrcCopy);
    if (previous) platform::SelectObject(source, previous);
    platform::DeleteDC(source);
    // The transfer's working memory may be what failed.
    if (!drawn && platform::memoryRanShort()) raiseCanvasError("drawing the picture");
    if (!drawn)
        platform::raiseError(platform::err::kInvalidPicture, platform::exeName(),
                             "Invalid picture: it cannot be drawn on the canvas");
}

platform::StdPicture PictureBox::Image() const {
    // What was drawn must be in the image's memory before anyone reads it.
    platform::GdiFlush();
    return m_image;
}
