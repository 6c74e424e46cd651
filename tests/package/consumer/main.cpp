// The README's example: a surface, painted, turned grey and saved.
#include <hueframe/effects/mDIBSectEffects.h>
#include <hueframe/surfaces/cDIBSection.h>

int main(int argc, char** argv) {
    cDIBSection surface;
    if (argc < 2 || !surface.Create(64, 48)) return 1;
    std::uint8_t* bits = surface.DIBSectionBitsPtr();  // bottom row first, blue-green-red
    for (int y = 0; y < surface.Height(); ++y)
        for (int x = 0; x < surface.Width(); ++x) {
            std::uint8_t* pixel = bits + y * surface.BytesPerScanLine() + 3 * x;
            pixel[0] = 40, pixel[1] = static_cast<std::uint8_t>(4 * x), pixel[2] = 200;
        }
    mDIBSectEffects::Grayscale(surface, surface);  // in place
    return surface.SavePicture(argv[1]) ? 0 : 1;
}
