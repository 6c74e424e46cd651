// The limits every platform puts on a picture before and while it is loaded,
// and the one rule for its transparency.
#pragma once

#include <cstdint>
#include <string>

namespace hueframe::runtime {

// A picture file larger than this is refused before it is read: no picture the
// bitmap limit admits needs more, whatever its format.
inline constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{1} << 30;
// The largest bitmap a picture may become, in bytes of 32-bit pixels.
inline constexpr std::uint64_t kMaxPictureBitmapBytes = std::uint64_t{1} << 31;

// A loaded picture is copied into 24-bit surfaces of its size, two in a run
// (the source surface and its grey copy); with the picture itself they must
// fit the memory the process can have, or the picture is refused unread.
inline constexpr std::uint64_t kPictureCopies = 2;
inline constexpr int kCopyBitsPerPixel = 24;

inline constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;

// The text of the refusal: the sides, what the picture needs with its copies
// and what there is, in whole megabytes (the need rounded up).
inline std::string notEnoughMemoryText(std::uint64_t width, std::uint64_t height,
                                       std::uint64_t needed, std::uint64_t available) {
    return "not enough memory for the picture (" + std::to_string(width) + " x " +
           std::to_string(height) +
           "): " + std::to_string(needed / kMegabyte + (needed % kMegabyte != 0 ? 1 : 0)) +
           " MB needed with its copies, " + std::to_string(available / kMegabyte) + " MB available";
}

// Alpha over white, rounded: the one composition rule of every decoder.
inline std::uint8_t overWhite(unsigned colour, unsigned alpha) {
    constexpr unsigned kWhite = 255;
    return static_cast<std::uint8_t>((colour * alpha + kWhite * (kWhite - alpha) + 127) / kWhite);
}

}  // namespace hueframe::runtime
