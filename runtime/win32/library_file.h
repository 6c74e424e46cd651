// The encoder library's file, checked before the loader maps it.
#pragma once

#include <string>

namespace hueframe::runtime::win32 {

// Opens the DLL at `path` (whose file name is `fileName`) with writes and
// deletion denied, and checks that the loader can map it whole: a file on
// disk, not a folder, and a PE image whose sections' data all lie inside the
// file. Raises 48 otherwise. Returns the open handle, to be kept open while
// the loader loads the file by its path and closed after; null when there is
// no file at the path.
void* openLibraryFile(const std::string& path, const std::string& fileName);

}  // namespace hueframe::runtime::win32
