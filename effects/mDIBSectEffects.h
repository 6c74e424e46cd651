// Pixel effects over 24-bit surfaces, working on their pixel memory in place.
#pragma once

#include <hueframe/surfaces/cDIBSection.h>

namespace hueframe::effects::mDIBSectEffects {

// Writes a grey copy of cSource into cTarget: for each pixel
// grey = round(707 G + 222 R + 71 B) / 1000, an exact half going to the even
// neighbour, stored in all three bytes. Only the source's width and height
// bound the work, so a larger target keeps everything beyond them and a row's
// padding is never touched. cSource and cTarget may be the same surface.
//
// When cTarget cannot take the whole copy (no pixel memory, fewer or shorter
// rows) the overlap is written and nothing outside either surface's memory is
// read or written.
void Grayscale(surfaces::cDIBSection& cSource, surfaces::cDIBSection& cTarget);

}  // namespace hueframe::effects::mDIBSectEffects
