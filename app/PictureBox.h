// The canvas: a picture control whose persistent image is an off-screen
// bitmap of its drawing area. What is drawn on it stays in that image, which
// can be taken out as a picture object and saved.
#pragma once

#include <cstdint>

#include <hueframe/runtime/runtime.h>
#include <hueframe/winapi/types.h>
#include <hueframe/winapi/window.h>

namespace hueframe::app {

class PictureBox {
public:
    // Design settings, in twips (1/1440 inch; 15 twips a pixel at 96 dpi).
    static constexpr int kTwipsPerPixel = 15;
    static constexpr int kLeftTwips = 60;
    static constexpr int kTopTwips = 60;
    static constexpr int kWidthTwips = 9495;
    static constexpr int kHeightTwips = 8475;
    static constexpr int kBorderPixels = 2;  // the standard sunken border, each side
    // The drawing area, inside the border: 629 x 561 pixels.
    static constexpr int kScaleWidth = kWidthTwips / kTwipsPerPixel - 2 * kBorderPixels;
    static constexpr int kScaleHeight = kHeightTwips / kTwipsPerPixel - 2 * kBorderPixels;
    static_assert(kScaleWidth == 629 && kScaleHeight == 561);

    // The background colour of the design settings: red 3, green 0, blue 99.
    static constexpr std::uint8_t kBackRed = 3;
    static constexpr std::uint8_t kBackGreen = 0;
    static constexpr std::uint8_t kBackBlue = 99;

    // Makes the persistent image, filled with the background colour. Raises
    // error 7 when the platform cannot make it.
    PictureBox();
    ~PictureBox();
    PictureBox(const PictureBox&) = delete;
    PictureBox& operator=(const PictureBox&) = delete;

    // Shows a picture: the background with the picture drawn over it at the
    // top-left corner at its own size, cut off at the right and bottom edges.
    // The canvas keeps its size. The persistent image is all the canvas shows,
    // so it keeps no reference to the picture: the caller decides how long
    // the picture's pixels live.
    void Picture(const runtime::StdPicture& picture);

    // A device context on the persistent image, origin at the drawing area's
    // top-left corner.
    winapi::HDC hDC() const { return m_hDC; }

    // Makes the control itself in its parent window at its design place and
    // size; it paints from the persistent image. Nothing without a parent.
    void CreateControl(winapi::HWND parent);
    // The control's window; null until it is made.
    winapi::HWND hWnd() const { return m_control.handle(); }

    // Brings the window's view up to date; the window is never shown, so there
    // is nothing to do and the image stays as it is.
    void Refresh() {}

    // A picture object holding the whole persistent image: the image itself,
    // not a copy, so it shows what is drawn on the canvas later too, and it
    // lives on for as long as the picture object does.
    runtime::StdPicture Image() const;

private:
    void fillBackground();

    winapi::HDC m_hDC = nullptr;
    runtime::StdPicture m_image;  // the persistent image, selected into m_hDC
    winapi::HGDIOBJ m_hPrevious = nullptr;
    std::uint8_t* m_bits = nullptr;  // bottom row first: the image is a bottom-up DIB
    winapi::Window m_control;
};

}  // namespace hueframe::app
