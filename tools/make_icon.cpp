// Draws the program icon from its description (app/resources/icon.txt) and
// writes it as resources: one RT_ICON image per size and colour depth, the
// RT_GROUP_ICON directory that lists them, and the .rc lines that bind them
// to their numbers. Runs on the build machine.
//
//   make_icon DESCRIPTION OUTPUT_FOLDER
#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Colour {
    int r = 0;
    int g = 0;
    int b = 0;
};

struct Description {
    int frameSixteenths = 1;
    Colour frame;
    std::vector<Colour> bands;
};

// The images, in resource order: the group lists them in this order too.
struct ImageFormat {
    int id;
    int size;
    int bitsPerPixel;
};
constexpr std::array<ImageFormat, 6> kImages = {{{30001, 32, 4},
                                                 {30002, 16, 4},
                                                 {30003, 48, 4},
                                                 {30004, 32, 8},
                                                 {30005, 48, 8},
                                                 {30006, 16, 8}}};
constexpr int kGroupId = 1;
constexpr int kResourceTypeIcon = 3;        // RT_ICON
constexpr int kResourceTypeGroupIcon = 14;  // RT_GROUP_ICON
constexpr int kSixteenths = 16;

// BITMAPINFOHEADER at the start of every icon image: 40 bytes.
constexpr std::size_t kInfoHeaderSize = 40;
constexpr std::size_t kInfoSizeAt = 0;
constexpr std::size_t kInfoWidthAt = 4;
constexpr std::size_t kInfoHeightAt = 8;  // twice the side: colour rows, then mask rows
constexpr std::size_t kInfoPlanesAt = 12;
constexpr std::size_t kInfoBitCountAt = 14;
constexpr std::size_t kInfoSizeImageAt = 20;
constexpr std::size_t kRgbQuadSize = 4;

// The group directory: a 6-byte header, then 14 bytes for each image.
constexpr std::size_t kGroupHeaderSize = 6;
constexpr std::size_t kGroupReservedAt = 0;
constexpr std::size_t kGroupTypeAt = 2;  // 1: icons
constexpr std::size_t kGroupCountAt = 4;
constexpr std::size_t kGroupEntrySize = 14;
constexpr std::size_t kEntryWidthAt = 0;
constexpr std::size_t kEntryHeightAt = 1;
constexpr std::size_t kEntryColourCountAt = 2;  // 0 for 256 colours or more
constexpr std::size_t kEntryPlanesAt = 4;
constexpr std::size_t kEntryBitCountAt = 6;
constexpr std::size_t kEntryBytesAt = 8;
constexpr std::size_t kEntryIdAt = 12;
constexpr std::uint16_t kGroupTypeIcon = 1;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The converter's grey rule: (707 G + 222 R + 71 B) / 1000, ties to even.
int greyOf(const Colour& c) {
    const int sum = 707 * c.g + 222 * c.r + 71 * c.b;
    const int q = sum / 1000;
    const int r = sum % 1000;
    return q + ((r > 500 || (r == 500 && (q & 1))) ? 1 : 0);
}

Colour readColour(std::istringstream& in) {
    Colour c;
    if (!(in >> c.r >> c.g >> c.b) || std::min({c.r, c.g, c.b}) < 0 ||
        std::max({c.r, c.g, c.b}) > 255)
        throw std::runtime_error("a colour is three numbers from 0 to 255");
    return c;
}

Description readDescription(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot open " + path);
    Description d;
    std::string line;
    int lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        const auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream in(line);
        std::string word;
        if (!(in >> word)) continue;
        try {
            if (word == "frame") {
                if (!(in >> d.frameSixteenths) || d.frameSixteenths < 1 || d.frameSixteenths > 3)
                    throw std::runtime_error("the frame is 1 to 3 sixteenths thick");
                d.frame = readColour(in);
            } else if (word == "band") {
                d.bands.push_back(readColour(in));
            } else {
                throw std::runtime_error("unknown word " + word);
            }
        } catch (const std::runtime_error& e) {
            throw std::runtime_error(path + ":" + std::to_string(lineNumber) + ": " + e.what());
        }
    }
    if (d.bands.empty()) throw std::runtime_error(path + ": no bands");
    return d;
}

// The picture at one size, top row first.
std::vector<Colour> draw(const Description& d, int size) {
    std::vector<Colour> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size),
                               d.frame);
    const int frame = std::max(1, size * d.frameSixteenths / kSixteenths);
    const int inner = size - 2 * frame;
    const int bands = static_cast<int>(d.bands.size());
    // The middle bar is as thick as the frame.
    const int middleLeft = size / 2 - frame / 2;
    const int middleRight = middleLeft + frame;
    for (int y = frame; y < size - frame; ++y) {
        const int band = std::min(bands - 1, (y - frame) * bands / inner);
        const Colour colour = d.bands[static_cast<std::size_t>(band)];
        const int g = greyOf(colour);
        const Colour grey{g, g, g};
        for (int x = frame; x < size - frame; ++x) {
            if (x >= middleLeft && x < middleRight) continue;  // the middle bar
            pixels[static_cast<std::size_t>(y) * size + x] = x < middleLeft ? colour : grey;
        }
    }
    return pixels;
}

// The 16 colours every display has, in their usual order.
std::vector<Colour> palette16() {
    return {{0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
            {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
            {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
            {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
}

// Those 16, a 6 x 6 x 6 colour cube and 24 greys between its steps.
std::vector<Colour> palette256() {
    std::vector<Colour> p = palette16();
    constexpr int kCubeSteps = 6;
    constexpr int kCubeStep = 51;
    for (int r = 0; r < kCubeSteps; ++r)
        for (int g = 0; g < kCubeSteps; ++g)
            for (int b = 0; b < kCubeSteps; ++b)
                p.push_back({r * kCubeStep, g * kCubeStep, b * kCubeStep});
    constexpr int kGreys = 24;
    for (int i = 0; i < kGreys; ++i) p.push_back({8 + 10 * i, 8 + 10 * i, 8 + 10 * i});
    return p;
}

std::uint8_t nearest(const std::vector<Colour>& palette, const Colour& c) {
    std::size_t best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].r - c.r;
        const long dg = palette[i].g - c.g;
        const long db = palette[i].b - c.b;
        const long distance = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || distance < bestDistance) {
            best = i;
            bestDistance = distance;
        }
    }
    return static_cast<std::uint8_t>(best);
}

std::size_t rowBytes(int width, int bitsPerPixel) {
    return (static_cast<std::size_t>(width) * static_cast<std::size_t>(bitsPerPixel) + 31) / 32 * 4;
}

// One RT_ICON image: the header, the palette, the colour rows bottom-up, then
// the transparency mask (all opaque: the square fills the icon).
Bytes iconImage(const Description& d, const ImageFormat& format) {
    const std::vector<Colour> palette = format.bitsPerPixel == 4 ? palette16() : palette256();
    const std::vector<Colour> pixels = draw(d, format.size);
    const std::size_t colourRow = rowBytes(format.size, format.bitsPerPixel);
    const std::size_t maskRow = rowBytes(format.size, 1);
    const std::size_t side = static_cast<std::size_t>(format.size);
    const std::size_t paletteBytes = palette.size() * kRgbQuadSize;
    const std::size_t imageBytes = (colourRow + maskRow) * side;
    Bytes out(kInfoHeaderSize + paletteBytes + imageBytes, 0);
    put32(out, kInfoSizeAt, kInfoHeaderSize);
    put32(out, kInfoWidthAt, static_cast<std::uint32_t>(format.size));
    put32(out, kInfoHeightAt, static_cast<std::uint32_t>(2 * format.size));
    put16(out, kInfoPlanesAt, 1);
    put16(out, kInfoBitCountAt, static_cast<std::uint32_t>(format.bitsPerPixel));
    put32(out, kInfoSizeImageAt, static_cast<std::uint32_t>(imageBytes));
    for (std::size_t i = 0; i < palette.size(); ++i) {
        std::uint8_t* quad = &out[kInfoHeaderSize + i * kRgbQuadSize];
        quad[0] = static_cast<std::uint8_t>(palette[i].b);
        quad[1] = static_cast<std::uint8_t>(palette[i].g);
        quad[2] = static_cast<std::uint8_t>(palette[i].r);
    }
    std::uint8_t* colour = &out[kInfoHeaderSize + paletteBytes];
    for (std::size_t y = 0; y < side; ++y) {
        std::uint8_t* row = colour + (side - 1 - y) * colourRow;
        for (std::size_t x = 0; x < side; ++x) {
            const std::uint8_t index = nearest(palette, pixels[y * side + x]);
            if (format.bitsPerPixel == 8)
                row[x] = index;
            else
                row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
        }
    }
    return out;
}

Bytes groupDirectory(const std::vector<Bytes>& images) {
    Bytes out(kGroupHeaderSize + kGroupEntrySize * kImages.size(), 0);
    put16(out, kGroupReservedAt, 0);
    put16(out, kGroupTypeAt, kGroupTypeIcon);
    put16(out, kGroupCountAt, static_cast<std::uint32_t>(kImages.size()));
    for (std::size_t i = 0; i < kImages.size(); ++i) {
        const ImageFormat& format = kImages[i];
        const std::size_t at = kGroupHeaderSize + i * kGroupEntrySize;
        out[at + kEntryWidthAt] = static_cast<std::uint8_t>(format.size);
        out[at + kEntryHeightAt] = static_cast<std::uint8_t>(format.size);
        out[at + kEntryColourCountAt] =
            static_cast<std::uint8_t>(format.bitsPerPixel < 8 ? 1 << format.bitsPerPixel : 0);
        put16(out, at + kEntryPlanesAt, 1);
        put16(out, at + kEntryBitCountAt, static_cast<std::uint32_t>(format.bitsPerPixel));
        put32(out, at + kEntryBytesAt, static_cast<std::uint32_t>(images[i].size()));
        put16(out, at + kEntryIdAt, static_cast<std::uint32_t>(format.id));
    }
    return out;
}

void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// A path as an .rc string: forward slashes, which the resource compiler takes
// on every host, and no quote characters.
std::string rcPath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.find('"') != std::string::npos)
        throw std::runtime_error("a quote in the output path: " + path);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_icon DESCRIPTION OUTPUT_FOLDER\n";
        return 2;
    }
    try {
        const Description description = readDescription(argv[1]);
        const std::string folder = argv[2];
        std::vector<Bytes> images;
        std::ostringstream rc;
        rc << "// Made by tools/make_icon from app/resources/icon.txt: do not edit.\n"
           << "LANGUAGE 9, 1\n";
        for (const ImageFormat& format : kImages) {
            images.push_back(iconImage(description, format));
            const std::string name = folder + "/icon_" + std::to_string(format.id) + ".bin";
            writeBytes(name, images.back());
            rc << format.id << " " << kResourceTypeIcon << " \"" << rcPath(name) << "\"\n";
        }
        const std::string group = folder + "/icon_group.bin";
        writeBytes(group, groupDirectory(images));
        rc << kGroupId << " " << kResourceTypeGroupIcon << " \"" << rcPath(group) << "\"\n";
        std::ofstream out(folder + "/hueframe_icon.rc");
        out << rc.str();
        if (!out) throw std::runtime_error("cannot write " + folder + "/hueframe_icon.rc");
    } catch (const std::exception& e) {
        std::cerr << "make_icon: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
