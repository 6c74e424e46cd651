// How much memory this process can still take on Windows: what a picture,
// with the surfaces a run makes of it, must fit in before it is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hueframe::runtime::win32 {

// The available physical memory (GlobalMemoryStatusEx), unless a test has
// set a figure.
std::uint64_t availableMemory();

// For tests, which must not depend on the machine they run on:
// availableMemory() gives `bytes` from now on; 0 gives the system's figure
// back.
void setAvailableMemoryForTesting(std::uint64_t bytes);

// Raises 7 when the picture its header states (the file's bytes), with its
// copies, would not fit the memory there is, or passes the bitmap limit.
void checkPictureMemory(std::span<const std::uint8_t> bytes, const std::string& path);

}  // namespace hueframe::runtime::win32
