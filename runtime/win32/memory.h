// How much memory this process can still take on Windows: what a picture,
// with the surfaces a run makes of it, must fit in before it is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hueframe::runtime::win32 {

// The available physical memory (GlobalMemoryStatusEx).
std::uint64_t availableMemory();

// Raises 7 when the picture its header states (the file's bytes), with its
// copies, would not fit `available` bytes (the process's figure when it is
// kProcessMemory), or passes the bitmap limit.
void checkPictureMemory(std::span<const std::uint8_t> bytes, const std::string& path,
                        std::uint64_t available);

}  // namespace hueframe::runtime::win32
