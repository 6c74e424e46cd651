// Paints a 64 x 48 surface, turns it grey and saves it as a BMP.
//   my_tool OUTPUT.bmp
#include <hueframe/effects/mDIBSectEffects.h>  // every header is included as <hueframe/...>
#include <hueframe/runtime/errors.h>
#include <hueframe/surfaces/cDIBSection.h>

#include <cstdint>
#include <cstdio>
#include <exception>

namespace mDIBSectEffects = hueframe::effects::mDIBSectEffects;  // the library is in hueframe::
using hueframe::surfaces::cDIBSection;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.bmp\n", argv[0]);
        return 2;
    }
    try {
        cDIBSection surface;
        if (!surface.Create(64, 48)) {  // a 24-bit DIB, rows bottom-up
            std::fputs("cannot make a 64 x 48 surface\n", stderr);
            return 1;
        }
        std::uint8_t* bits = surface.DIBSectionBitsPtr();  // blue, green, red per pixel
        for (int y = 0; y < surface.Height(); ++y)
            for (int x = 0; x < surface.Width(); ++x) {
                std::uint8_t* pixel = bits + y * surface.BytesPerScanLine() + 3 * x;
                pixel[0] = 40, pixel[1] = static_cast<std::uint8_t>(4 * x), pixel[2] = 200;
            }
        mDIBSectEffects::Grayscale(surface, surface);  // exact, in place
        // Raises error 17 when the file cannot be created; false when a write fails.
        if (!surface.SavePicture(argv[1])) {
            std::fprintf(stderr, "cannot write all of %s\n", argv[1]);
            return 1;
        }
    } catch (const hueframe::runtime::RaisedError& error) {  // what the library raises
        std::fprintf(stderr, "error %d (%s): %s\n", static_cast<int>(error.number()),
                     error.source().c_str(), error.description().c_str());
        return 1;
    } catch (const std::exception& error) {  // std::bad_alloc
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
