// Writes a photo-like JPEG of a given size: smooth light and shade, edges,
// fine texture and noise, so that a converter has real work in every channel.
//
//   make_picture WIDTH HEIGHT OUTPUT.jpg [QUALITY] [progressive] [420|444]
//   make_picture --info FILE.jpg      prints "WIDTH x HEIGHT, N channels"
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t

#include <jpeglib.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint8_t clampByte(double v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v + 0.5);
}

// A cheap, deterministic hash noise in [0, 1).
double noise(std::uint32_t x, std::uint32_t y) {
    // The unsigned products wrap modulo 2^32 by design. The same coordinates give the same value
    // on each run, so the same arguments draw the same picture.
    std::uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<double>(h ^ (h >> 16)) / 4294967296.0;
}

// Writes three bytes at rgb. Light, sky and hills follow the fractions u and v and scale with the
// picture, while texture and grain follow whole pixels and stay equally fine at any size.
void pixelAt(int x, int y, int w, int h, std::uint8_t* rgb) {
    const double u = static_cast<double>(x) / w;
    const double v = static_cast<double>(y) / h;
    // A sky-to-ground gradient with a sun, some hills and texture.
    const double sky = v < 0.55 ? 1.0 : 0.0;
    const double sun = std::exp(-((u - 0.7) * (u - 0.7) + (v - 0.25) * (v - 0.25)) * 60.0);
    // The hill line moves within 0.55 plus or minus 0.12, while the sky stops at 0.55. Where the
    // line is at 0.62, a point at v = 0.58 is neither sky nor ground and takes the slope colours
    // below; where it is at 0.45, a point at 0.50 adds both.
    const double hills = 0.55 + 0.08 * std::sin(u * 9.0) + 0.04 * std::sin(u * 23.0 + 1.0);
    const double ground = v > hills ? 1.0 : 0.0;
    const double texture = 0.5 + 0.5 * std::sin(x * 0.37 + std::sin(y * 0.11) * 3.0);
    const double grain = noise(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)) - 0.5;
    double r = sky * (90 + 120 * v) + ground * (60 + 50 * texture) + 255 * sun;
    double g = sky * (140 + 80 * v) + ground * (110 + 60 * texture) + 220 * sun;
    double b = sky * (230 - 60 * v) + ground * (40 + 30 * texture) + 120 * sun;
    if (!sky && !ground) {  // the hills' slope between sky and ground
        r = 70 + 40 * texture;
        g = 90 + 30 * texture;
        b = 60;
    }
    // The grain runs from -0.5 to 0.5, so it shifts all three channels together by up to 9 levels.
    // Sums beyond a byte, as at the sun's centre, are cut off by clampByte.
    rgb[0] = clampByte(r + 18 * grain);
    rgb[1] = clampByte(g + 18 * grain);
    rgb[2] = clampByte(b + 18 * grain);
}

int printInfo(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        std::perror(path);
        return 1;
    }
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error handler must be in place before the decompressor is created, since creating it can
    // already report an error.
    cinfo.err = jpeg_std_error(&jerr);  // a broken file ends this little tool, which is fine
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    std::printf("%u x %u, %d channel%s\n", cinfo.image_width, cinfo.image_height,
                cinfo.num_components, cinfo.num_components == 1 ? "" : "s");
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested before the argument count, because this form has fewer arguments than the check below
    // asks for.
    if (argc == 3 && std::strcmp(argv[1], "--info") == 0) return printInfo(argv[2]);
    if (argc < 4) {
        std::fprintf(stderr,
                     "usage: %s WIDTH HEIGHT OUTPUT.jpg [QUALITY] [progressive] [420|444]\n",
                     argv[0]);
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const char* output = argv[3];
    const int quality = argc > 4 ? std::atoi(argv[4]) : 90;
    bool progressive = false;
    bool full = false;
    // Options count only after the quality, in either order. 420 needs no branch: it is the
    // sampling that jpeg_set_defaults chooses.
    for (int i = 5; i < argc; ++i) {
        if (std::strcmp(argv[i], "progressive") == 0) progressive = true;
        if (std::strcmp(argv[i], "444") == 0) full = true;
    }
    // atoi gives 0 for text that is no number, so that is refused here too. 65500 is libjpeg's own
    // limit for a side.
    if (width <= 0 || height <= 0 || width > 65500 || height > 65500) {
        std::fprintf(stderr, "bad size\n");
        return 2;
    }
    FILE* file = std::fopen(output, "wb");
    if (!file) {
        std::perror(output);
        return 1;
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and overwrites quality, sampling and scan settings,
    // so the calls that change those must follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (full)
        for (int c = 0; c < 3; ++c)
            cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    // jpeg_write_scanlines advances next_scanline, which ends the loop; one row buffer serves the
    // whole picture.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x)
            pixelAt(x, y, width, height, &row[static_cast<std::size_t>(x) * 3]);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Writes out what libjpeg still buffers, so it must come before the destroy and the fclose.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Buffered data may fail to reach the disk only at the close, so its result decides the exit
    // status.
    return std::fclose(file) == 0 ? 0 : 1;
}
