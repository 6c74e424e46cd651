// The JPEG encoder library's one entry point.
#pragma once

#include <stdint.h>

#ifdef _WIN32
#define KESTOJPG_API __declspec(dllexport)
#else
#define KESTOJPG_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Reads the BMP file at bmpPath and writes it as a JPEG file at jpgPath.
// Returns 0 on success and a non-zero code on failure (see the codes in the
// implementation's header comment); never throws and keeps no pointer to its
// arguments. The output appears whole or not at all.
KESTOJPG_API int32_t KestoBmpToJpg(const char* bmpPath, const char* jpgPath, int32_t quality,
                                   int32_t flags);

#ifdef __cplusplus
}
#endif
