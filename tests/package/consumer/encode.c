/* A program of someone else's that loads the encoder library itself, through
 * its installed C interface, and has it turn a BMP into a JPEG.
 *   encode LIBRARY BMP JPG */
#include <dlfcn.h>
#include <hueframe/encoder/Kestojpg.h>
#include <stdio.h>
#include <string.h>

/* The header's own declaration is the type called through. */
typedef __typeof__(KestoBmpToJpg) Encoder;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    void* address = dlsym(library, "KestoBmpToJpg");
    if (!address) {
        fprintf(stderr, "no KestoBmpToJpg in %s\n", argv[1]);
        return 1;
    }
    Encoder* encode;
    memcpy(&encode, &address, sizeof encode);
    const int32_t code = encode(argv[2], argv[3], 90, 0);
    if (code != 0) fprintf(stderr, "KestoBmpToJpg failed with code %d\n", (int)code);
    dlclose(library);
    return code == 0 ? 0 : 1;
}
