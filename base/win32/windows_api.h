// windows.h as every Windows file of ours takes it: without its min and max
// macros, which would break std::min and std::max, and without the rarely
// used parts (OLE, sockets, cryptography), which a file that needs one
// includes itself.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
