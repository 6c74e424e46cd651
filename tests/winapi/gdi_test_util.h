// Shared pieces of the in-memory GDI tests: the leak-checking fixture, canvases
// whose pixels the tests address on their own (from the DIB layout rules, not
// from the engine), and a per-pixel, per-bit model of a block transfer that
// serves as the oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <hueframe/winapi/gdi.h>
#include <hueframe/winapi/posix/dib_engine.h>
#include <hueframe/winapi/types.h>
#include "tests/support/leak_check.h"

namespace fixtures {

using hueframe::winapi::BITMAPINFO;
using hueframe::winapi::DWORD;
using hueframe::winapi::HBITMAP;
using hueframe::winapi::HDC;
using hueframe::winapi::HGDIOBJ;

using GdiTest = fixtures::LeakCheckedTest;

inline std::uint8_t tableOf(DWORD rop) { return static_cast<std::uint8_t>(rop >> 16); }

// A BITMAPINFO for an uncompressed DIB; positive height is bottom-up.
inline BITMAPINFO dibInfo(int width, int height, int bitsPerPixel) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<hueframe::winapi::WORD>(bitsPerPixel);
    info.bmiHeader.biCompression = 0;
    return info;
}

// DIB rows: width * bits rounded up to whole 32-bit words.
inline std::size_t dibStride(int width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * bitsPerPixel + 31) / 32 * 4;
}

// Pixel values as the tests speak of them: 0 / 1 for mono, blue | green << 8 |
// red << 16 for 24 bits, the little-endian 32-bit word for 32 bits.
struct Model {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

enum class Layout { kBottomUp, kTopDown, kDevice };

// A memory DC holding a bitmap of its own: a DIB section (bottom-up or
// top-down) or a device bitmap. Everything is handed back on destruction.
class Canvas {
public:
    Canvas(int width, int height, int bitsPerPixel, Layout layout = Layout::kBottomUp);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    HDC dc() const { return m_dc; }
    HBITMAP bitmap() const { return m_bitmap; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int bitsPerPixel() const { return m_bitsPerPixel; }
    bool valid() const { return m_dc && m_bitmap && m_lowest; }

    // Top-down coordinates, as the DC sees them.
    std::uint32_t get(int x, int y) const;
    void set(int x, int y, std::uint32_t value);
    Model model() const;
    void load(const Model& model);
    // Random pixels, a quarter of them white (so colour -> mono sees both).
    void fillRandom(std::mt19937& rng);
    // The whole pixel memory, row padding included.
    std::vector<std::uint8_t> memory() const;
    std::uint8_t* lowest() const { return m_lowest; }
    std::uint8_t* rowAt(int y) const { return m_top + m_step * y; }
    std::size_t rowBytes() const { return m_rowBytes; }

private:
    int m_width;
    int m_height;
    int m_bitsPerPixel;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_previous = nullptr;
    std::uint8_t* m_lowest = nullptr;
    std::uint8_t* m_top = nullptr;
    std::ptrdiff_t m_step = 0;
    std::size_t m_rowBytes = 0;
};

// The oracle. One bit of the result is the truth table's entry at index
// (P << 2) | (S << 1) | D of the operand bits at that position.
inline std::uint32_t ropPixel(std::uint8_t table, std::uint32_t p, std::uint32_t s, std::uint32_t d,
                              int bits) {
    std::uint32_t out = 0;
    for (int b = 0; b < bits; ++b) {
        const unsigned index = (((p >> b) & 1u) << 2) | (((s >> b) & 1u) << 1) | ((d >> b) & 1u);
        out |= ((table >> index) & 1u) << b;
    }
    return out;
}

inline bool tableReadsSource(std::uint8_t table) {
    for (unsigned index = 0; index < 8; ++index) {
        if ((index & 2u) == 0 && ((table >> index) & 1u) != ((table >> (index | 2u)) & 1u)) {
            return true;
        }
    }
    return false;
}

// A pixel in another format: white is the mono background (1), black its text
// colour (0); the fourth byte of a 32-bit colour made from elsewhere is 0.
inline std::uint32_t convertPixel(std::uint32_t value, int from, int to) {
    constexpr std::uint32_t kWhite = 0xFFFFFF;
    if (from == to) return value;
    if (to == 1) return (value & kWhite) == kWhite ? 1u : 0u;
    if (from == 1) return value ? kWhite : 0u;
    return value & kWhite;
}

// The default white brush in a format.
inline std::uint32_t patternPixel(int bitsPerPixel) { return bitsPerPixel == 1 ? 1u : 0x00FFFFFFu; }

// What BitBlt must leave in dst, pixel by pixel: src is a snapshot taken
// before the transfer (the same picture as dst for an overlapping copy).
inline Model expectedBlit(const Model& dst, std::int64_t x, std::int64_t y, std::int64_t cx,
                          std::int64_t cy, const Model* src, std::int64_t x1, std::int64_t y1,
                          std::uint8_t table) {
    if (cx < 0) {
        x += cx;
        x1 += cx;
        cx = -cx;
    }
    if (cy < 0) {
        y += cy;
        y1 += cy;
        cy = -cy;
    }
    const bool readsSource = tableReadsSource(table);
    Model out = dst;
    for (int py = 0; py < dst.height; ++py) {
        for (int px = 0; px < dst.width; ++px) {
            if (px < x || px >= x + cx || py < y || py >= y + cy) continue;
            std::uint32_t s = 0;
            if (readsSource) {
                const std::int64_t sx = px - x + x1;
                const std::int64_t sy = py - y + y1;
                if (sx < 0 || sy < 0 || sx >= src->width || sy >= src->height) continue;
                s = convertPixel(src->at(static_cast<int>(sx), static_cast<int>(sy)),
                                 src->bitsPerPixel, dst.bitsPerPixel);
            }
            out.at(px, py) = ropPixel(table, patternPixel(dst.bitsPerPixel), s, dst.at(px, py),
                                      dst.bitsPerPixel);
        }
    }
    return out;
}

// The first differing pixel, or an empty string.
inline std::string firstDifference(const Model& actual, const Model& expected) {
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (actual.at(x, y) != expected.at(x, y)) {
                std::ostringstream text;
                text << "pixel (" << x << ", " << y << "): got 0x" << std::hex << actual.at(x, y)
                     << ", want 0x" << expected.at(x, y);
                return text.str();
            }
        }
    }
    return {};
}

// ---------------------------------------------------------------------------

inline Canvas::Canvas(int width, int height, int bitsPerPixel, Layout layout)
    : m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel) {
    m_dc = hueframe::winapi::CreateCompatibleDC(nullptr);
    if (layout == Layout::kDevice) {
        m_bitmap = hueframe::winapi::posix::createBitmap(width, height, bitsPerPixel);
        hueframe::winapi::posix::BitmapView view;
        if (m_bitmap && hueframe::winapi::posix::viewBitmap(m_bitmap, view) &&
            view.bitsPerPixel == bitsPerPixel && view.width == width && view.height == height) {
            m_top = view.top;
            m_step = view.stride;
            m_lowest = m_step < 0 ? m_top + m_step * (height - 1) : m_top;
        }
    } else {
        const BITMAPINFO info =
            dibInfo(width, layout == Layout::kBottomUp ? height : -height, bitsPerPixel);
        void* bits = nullptr;
        m_bitmap = hueframe::winapi::CreateDIBSection(nullptr, &info, 0, &bits, nullptr, 0);
        m_lowest = static_cast<std::uint8_t*>(bits);
        const auto stride = static_cast<std::ptrdiff_t>(dibStride(width, bitsPerPixel));
        // Bottom-up: the picture's top row is the last one in memory.
        m_step = layout == Layout::kBottomUp ? -stride : stride;
        m_top = layout == Layout::kBottomUp ? m_lowest + stride * (height - 1) : m_lowest;
    }
    m_rowBytes = static_cast<std::size_t>(m_step < 0 ? -m_step : m_step);
    if (m_dc && m_bitmap) m_previous = hueframe::winapi::SelectObject(m_dc, m_bitmap);
}

inline Canvas::~Canvas() {
    if (m_dc && m_previous) hueframe::winapi::SelectObject(m_dc, m_previous);
    if (m_dc) hueframe::winapi::DeleteDC(m_dc);
    if (m_bitmap) hueframe::winapi::DeleteObject(m_bitmap);
}

inline std::uint32_t Canvas::get(int x, int y) const {
    const std::uint8_t* row = rowAt(y);
    if (m_bitsPerPixel == 1) return (row[x / 8] >> (7 - x % 8)) & 1u;
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (m_bitsPerPixel / 8);
    std::uint32_t value = p[0] | (p[1] << 8) | (p[2] << 16);
    if (m_bitsPerPixel == 32) value |= static_cast<std::uint32_t>(p[3]) << 24;
    return value;
}

inline void Canvas::set(int x, int y, std::uint32_t value) {
    std::uint8_t* row = rowAt(y);
    if (m_bitsPerPixel == 1) {
        const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
        row[x / 8] = static_cast<std::uint8_t>(value ? row[x / 8] | mask : row[x / 8] & ~mask);
        return;
    }
    std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * (m_bitsPerPixel / 8);
    for (int i = 0; i < m_bitsPerPixel / 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline Model Canvas::model() const {
    Model out{m_width, m_height, m_bitsPerPixel, {}};
    out.pixels.resize(static_cast<std::size_t>(m_width) * m_height);
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) out.at(x, y) = get(x, y);
    }
    return out;
}

inline void Canvas::load(const Model& model) {
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) set(x, y, model.at(x, y));
    }
}

inline void Canvas::fillRandom(std::mt19937& rng) {
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            std::uint32_t value = static_cast<std::uint32_t>(rng());
            if (rng() % 4 == 0) value |= 0xFFFFFF;
            set(x, y, m_bitsPerPixel == 1 ? value & 1u : value);
        }
    }
}

inline std::vector<std::uint8_t> Canvas::memory() const {
    return {m_lowest, m_lowest + m_rowBytes * static_cast<std::size_t>(m_height)};
}

}  // namespace fixtures
