// The encoder library's file, checked before the loader maps it.
#pragma once

#include <string>

namespace hueframe::runtime::posix {

// Opens the shared library at `path` (whose file name is `fileName`) and
// checks that the loader can map it whole: a regular file (anything else is
// opened without waiting on it and refused) and an ELF file of this system
// whose loadable segments all lie inside the file. Raises 48 otherwise.
// Returns the open descriptor, which the caller loads and closes.
int openLibraryFile(const std::string& path, const std::string& fileName);

// The name by which the loader opens that very descriptor.
std::string descriptorPath(int fd);

}  // namespace hueframe::runtime::posix
