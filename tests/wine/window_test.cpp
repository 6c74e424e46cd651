// The main window as the Windows build makes it: hidden, at its design place
// and size, with its caption, font and icon, and the canvas control whose
// persistent image is the canvas.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "app/frmDIBSection.h"
#include "tests/wine/pictures.h"

using hueframe::app::frmDIBSection;

namespace {

// The design settings, in pixels at 96 dpi: independent of the twips the
// code holds them in.
constexpr int kClientLeft = 242;
constexpr int kClientTop = 134;
constexpr int kClientWidth = 644;
constexpr int kClientHeight = 575;
constexpr int kPictureLeft = 4;
constexpr int kPictureTop = 4;
// The outer size is the canvas plus a two-pixel sunken edge on each side: 629 + 4 = 633 wide and
// 561 + 4 = 565 high. The four numbers must change together.
constexpr int kPictureOuterWidth = 633;
constexpr int kPictureOuterHeight = 565;
constexpr int kCanvasWidth = 629;
constexpr int kCanvasHeight = 561;

// Reads at most 255 characters. The buffer starts zeroed, so a window without text gives an empty
// string.
std::string windowText(HWND hWnd) {
    char buffer[256] = {};
    GetWindowTextA(hWnd, buffer, sizeof buffer);
    return buffer;
}

// GoogleTest builds a new fixture for each test, so each gets its own form and nothing drawn on
// one canvas reaches another test.
class MainWindow : public ::testing::Test {
protected:
    frmDIBSection form;
};

}  // namespace

TEST_F(MainWindow, IsATopLevelWindowWithItsCaptionNeverShown) {
    const HWND hWnd = form.hWnd();
    ASSERT_NE(hWnd, nullptr);
    EXPECT_TRUE(IsWindow(hWnd));
    EXPECT_EQ(GetParent(hWnd), nullptr);
    EXPECT_FALSE(IsWindowVisible(hWnd));
    EXPECT_EQ(windowText(hWnd), "Hueframe 2 Image Converter");
}

TEST_F(MainWindow, PlacesItsClientAreaAtItsDesignPlaceAndSize) {
    const HWND hWnd = form.hWnd();
    ASSERT_NE(hWnd, nullptr);
    POINT origin{0, 0};
    // Mapping client point (0, 0) to the screen leaves the caption and frame thickness, which vary
    // with the system's settings, out of the check.
    ASSERT_TRUE(ClientToScreen(hWnd, &origin));
    EXPECT_EQ(origin.x, kClientLeft);
    EXPECT_EQ(origin.y, kClientTop);
    RECT client{};
    ASSERT_TRUE(GetClientRect(hWnd, &client));
    EXPECT_EQ(client.right - client.left, kClientWidth);
    EXPECT_EQ(client.bottom - client.top, kClientHeight);
}

TEST_F(MainWindow, UsesTahoma825PointsRegularWesternForItsControls) {
    const HWND hWnd = form.hWnd();
    ASSERT_NE(hWnd, nullptr);
    // WM_GETFONT answers null for a window that uses the system font, so the null check also
    // catches a font that was never set.
    const auto font = reinterpret_cast<HFONT>(SendMessageA(hWnd, WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA described{};
    ASSERT_EQ(GetObjectA(font, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_STREQ(described.lfFaceName, "Tahoma");
    const HDC screen = GetDC(nullptr);
    // Hundredths of a point times dpi, over 72 x 100, with 3600 added to round to nearest. At 96
    // dpi that is (79200 + 3600) / 7200 = 11, at 120 dpi 14. The height is negative because GDI
    // then takes it as character height, not cell height.
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // 8.25 points of character height: 11 pixels at 96 dpi.
    EXPECT_EQ(described.lfHeight, -static_cast<LONG>((825 * dpi + 3600) / 7200));
    EXPECT_EQ(described.lfWeight, 400);
    EXPECT_EQ(described.lfCharSet, 0);
    // The control takes the same font.
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(form.Picture1.hWnd(), WM_GETFONT, 0, 0)), font);
}

TEST_F(MainWindow, HasTheProgramIconFromResourceOne) {
    const HWND hWnd = form.hWnd();
    ASSERT_NE(hWnd, nullptr);
    // The icon is read from the window class and belongs to it, so it isn't destroyed here.
    const auto icon = reinterpret_cast<HICON>(GetClassLongPtrA(hWnd, GCLP_HICON));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAP colour{};
    // A black-and-white icon has no colour bitmap, so this also shows that the icon is a coloured
    // one.
    ASSERT_NE(info.hbmColor, nullptr);
    GetObjectA(info.hbmColor, sizeof colour, &colour);
    EXPECT_EQ(colour.bmWidth, GetSystemMetrics(SM_CXICON));
    // GetIconInfo hands out copies of both bitmaps, which the caller must delete.
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    EXPECT_NE(GetClassLongPtrA(hWnd, GCLP_HICONSM), 0u);
}

TEST_F(MainWindow, HoldsPicture1AtItsDesignPlaceWithATwoPixelSunkenBorder) {
    const HWND picture = form.Picture1.hWnd();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(GetParent(picture), form.hWnd());
    EXPECT_TRUE(GetWindowLongPtrA(picture, GWL_STYLE) & WS_CHILD);
    EXPECT_TRUE(GetWindowLongPtrA(picture, GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
    EXPECT_EQ(windowText(picture), "Picture1");
    RECT outer{};
    ASSERT_TRUE(GetWindowRect(picture, &outer));
    POINT topLeft{outer.left, outer.top};
    // GetWindowRect gives screen coordinates with the border included; the corner has to be made
    // relative to the form's client area before it is compared.
    ScreenToClient(form.hWnd(), &topLeft);
    EXPECT_EQ(topLeft.x, kPictureLeft);
    EXPECT_EQ(topLeft.y, kPictureTop);
    EXPECT_EQ(outer.right - outer.left, kPictureOuterWidth);
    EXPECT_EQ(outer.bottom - outer.top, kPictureOuterHeight);
    // A client rectangle starts at (0, 0), so right and bottom are the size inside the border.
    RECT inner{};
    ASSERT_TRUE(GetClientRect(picture, &inner));
    EXPECT_EQ(inner.right, kCanvasWidth);
    EXPECT_EQ(inner.bottom, kCanvasHeight);
}

// What the control paints is the canvas: the background, with a picture
// drawn on it through the canvas's device context.
TEST_F(MainWindow, Picture1PaintsTheCanvasImage) {
    const HWND picture = form.Picture1.hWnd();
    ASSERT_NE(picture, nullptr);
    const HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RECT block{10, 20, 30, 25};
    FillRect(form.Picture1.hDC(), &block, white);

    const BITMAPINFO info = winefix::topDown32(kCanvasWidth, kCanvasHeight);
    void* bits = nullptr;
    const HDC dc = CreateCompatibleDC(nullptr);
    const HBITMAP target = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(target, nullptr);
    const HGDIOBJ previous = SelectObject(dc, target);
    std::memset(bits, 0x55, std::size_t{kCanvasWidth} * kCanvasHeight * 4);
    SendMessageA(picture, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    auto at = [&](int x, int y) { return pixels + (std::size_t(y) * kCanvasWidth + x) * 4; };
    // Blue, green, red of the background (red 3, green 0, blue 99) ...
    EXPECT_EQ(at(0, 0)[0], 99);
    EXPECT_EQ(at(0, 0)[1], 0);
    EXPECT_EQ(at(0, 0)[2], 3);
    EXPECT_EQ(at(kCanvasWidth - 1, kCanvasHeight - 1)[0], 99);
    // ... and the block drawn on the canvas.
    EXPECT_EQ(at(10, 20)[0], 255);
    EXPECT_EQ(at(29, 24)[2], 255);
    EXPECT_EQ(at(30, 24)[0], 99);
    SelectObject(dc, previous);
    DeleteObject(target);
    DeleteDC(dc);
}
