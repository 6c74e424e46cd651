// The sides a picture's header states, read before any loader runs.
#pragma once

#include <cstdint>
#include <span>

namespace hueframe::runtime::win32 {

// The sides a picture's header states, read before any loader runs: the
// loaders decode a whole picture before they tell its size. False when the
// header says nothing the checks can use; the loaders then judge the file.
bool statedSides(std::span<const std::uint8_t> b, std::uint64_t& width, std::uint64_t& height);

}  // namespace hueframe::runtime::win32
