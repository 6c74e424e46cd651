// The temporary names the encoder gives its output files before they are
// renamed over the final name: ".kestojpg-" and 16 hexadecimal digits, then
// ".tmp". A sweep of a dead run's leftovers removes these names and no other.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace hueframe::encoder {

inline constexpr std::string_view kTemporaryPrefix = ".kestojpg-";
inline constexpr std::string_view kTemporarySuffix = ".tmp";
inline constexpr std::size_t kTemporaryDigits = 16;

// A name of the form above, and no other.
inline bool isTemporaryName(std::string_view name) {
    if (name.size() != kTemporaryPrefix.size() + kTemporaryDigits + kTemporarySuffix.size() ||
        name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix ||
        name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix)
        return false;
    const std::string_view digits = name.substr(kTemporaryPrefix.size(), kTemporaryDigits);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace hueframe::encoder
