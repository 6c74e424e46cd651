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

// Calling convention: the C one (cdecl). On x64 Windows, as on Linux, there
// is only one, so a plain C function pointer calls it everywhere; the DLL
// exports the name undecorated.
//
// Reads the BMP file at bmpPath and writes it as a JPEG file at jpgPath.
// Returns 0 on success and a non-zero code on failure (the codes below);
// never throws and keeps no pointer to its arguments. The output appears whole or not at all.
//
// Input: uncompressed 24- or 32-bit BMP (BI_RGB, or BI_BITFIELDS with the
// masks R 0x00FF0000, G 0x0000FF00, B 0x000000FF), rows bottom-up or
// top-down, info header of 40, 52, 56, 108 or 124 bytes; the 4th byte of a
// 32-bit pixel is ignored. Only a regular file is read.
//
// quality: clamped to 1..100. From 90 on chroma is kept at full resolution
// (4:4:4), below it is 4:2:0. A picture with R = G = B in every pixel is
// written as a one-channel greyscale JPEG. On Windows these are WIC's
// ImageQuality (quality / 100), JpegYCrCbSubsampling and 8-bit grey pixel
// format; an encoder that lacks one (Wine's ignores the first two) keeps its
// own default for it.
//
// flags: 0 for a baseline JPEG.
//   bit 0 (1)  progressive JPEG instead. On Windows the platform's encoder
//              (WIC) writes baseline files only: there the bit fails with 1.
//   Every other bit is reserved: the call fails with code 1 if one is set.
//
// Return codes:
//   0  success: jpgPath holds the complete JPEG.
//   1  bad arguments: a null or empty path, a jpgPath ending in '/', or a
//      reserved flag bit set.
//   2  the BMP cannot be opened or read, or is not a regular file (missing,
//      a folder, a FIFO, a device...).
//   3  not a supported BMP: wrong signature, header size, bit depth or
//      compression, zero or negative width, zero height, offsets outside the
//      file, or pixel data shorter than the rows need.
//   4  picture too large (a side over 65500 pixels, or pixel data over
//      2^31 - 1 bytes).
//   5  the temporary output cannot be created: the output's folder is missing,
//      not a folder, or refuses new files.
//   6  encoding or writing the JPEG failed (a full disk among others).
//   7  the finished JPEG cannot be renamed over jpgPath (jpgPath is a folder,
//      for instance).
//   8  unexpected internal failure.
//   9  out of memory: the memory the encoding needs could not be had.
// On every failure no temporary file is left and an earlier file at jpgPath is
// unchanged. A symbolic link at jpgPath is replaced by the JPEG, never followed.
KESTOJPG_API int32_t KestoBmpToJpg(const char* bmpPath, const char* jpgPath, int32_t quality,
                                   int32_t flags);

#ifdef __cplusplus
}

// The return codes above by name, for C++ callers.
#include "kesto_status.h"
#endif
