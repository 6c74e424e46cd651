// What the encoder writes: quality, sampling, greyscale, progressive, all
// read back with libjpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "tests/encoder/encoder_fixtures.h"

namespace {

using fixtures::BmpLayout;
using fixtures::Bytes;
using fixtures::JpegContents;
using fixtures::Picture;

// The second byte of the JPEG marker that follows 0xFF. Searching the file's bytes for it checks
// the frame type separately from what libjpeg reports after decoding.
constexpr int kSof0 = 0xC0;  // baseline frame
constexpr int kSof2 = 0xC2;  // progressive frame

bool hasMarker(const Bytes& jpeg, int marker) {
    const std::vector<int> markers = fixtures::markersBeforeScan(jpeg);
    return std::find(markers.begin(), markers.end(), marker) != markers.end();
}

// The picture as libjpeg encodes it in one pass with the settings the
// encoder documents (full chroma from quality 90, standard Huffman tables,
// one channel for grey): the oracle of the banded encoding.
struct ReferenceState {
    // info keeps a pointer to errors once the setup is done, so the two live side by side and the
    // struct must not be copied or moved until jpeg_destroy_compress has run.
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // Starts as null, with size 0, which makes jpeg_mem_dest allocate the buffer itself and grow
    // it as needed. The buffer then belongs to the caller, not to info.
    unsigned char* out;
    unsigned long size;
};

// Encodes the picture's RGB rows from top to bottom. With grey set, the three channels of each
// pixel must be equal, because one of them stands for all.
Bytes referenceJpeg(const Picture& picture, int quality, bool grey) {
    ReferenceState state{};
    // The error manager has to be in place before jpeg_create_compress, which may already report
    // an error. The standard one ends the process on a fatal error, so no call below has a result
    // to check.
    state.info.err = jpeg_std_error(&state.errors);
    jpeg_create_compress(&state.info);
    jpeg_mem_dest(&state.info, &state.out, &state.size);
    state.info.image_width = static_cast<JDIMENSION>(picture.width);
    state.info.image_height = static_cast<JDIMENSION>(picture.height);
    // jpeg_set_defaults picks the JPEG's own colour space from in_color_space, so both input
    // fields must be set before it: RGB becomes YCbCr, grey stays one channel.
    state.info.input_components = grey ? 1 : 3;
    state.info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&state.info);
    // TRUE caps each table entry at 255, the most a baseline table can hold.
    jpeg_set_quality(&state.info, quality, TRUE);
    // The defaults halve the chroma both ways, with luma factors 2x2 and chroma 1x1. Quality 89
    // keeps them; quality 90 sets all three components to 1x1.
    if (!grey && quality >= 90)
        for (int c = 0; c < state.info.num_components; ++c)
            state.info.comp_info[c].h_samp_factor = state.info.comp_info[c].v_samp_factor = 1;
    // The choice of Huffman tables changes the file's size but not its pixels, since entropy
    // coding loses nothing.
    state.info.optimize_coding = FALSE;
    jpeg_start_compress(&state.info, TRUE);
    // Sized for three channels even for grey, which then fills and passes only the first
    // picture.width bytes.
    std::vector<uint8_t> row(static_cast<size_t>(picture.width) * 3);
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (state.info.next_scanline < state.info.image_height) {
        const uint8_t* rgb = picture.at(0, static_cast<int>(state.info.next_scanline));
        // Takes the first channel of each RGB triple: pixel 2 comes from byte 6.
        if (grey)
            for (int x = 0; x < picture.width; ++x) row[static_cast<size_t>(x)] = rgb[3 * x];
        else
            std::copy(rgb, rgb + row.size(), row.begin());
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&state.info, rows, 1);
    }
    jpeg_finish_compress(&state.info);
    // out and size are final only after jpeg_finish_compress, and the bytes must be copied before
    // the buffer is freed.
    Bytes jpeg(state.out, state.out + state.size);
    // jpeg_destroy_compress does not release the memory destination's buffer, so it is freed here.
    std::free(state.out);
    jpeg_destroy_compress(&state.info);
    return jpeg;
}

TEST(JpegOutput, QualityHundredIsBaselineFullChromaWithUnitTables) {
    const Picture picture = fixtures::colourPicture(64, 48);
    const fixtures::Encoded encoded = fixtures::encodeBytes(fixtures::makeBmp(picture), 100);
    ASSERT_EQ(encoded.code, fixtures::kOk);
    const JpegContents decoded = fixtures::readJpeg(encoded.jpeg);

    EXPECT_TRUE(hasMarker(encoded.jpeg, kSof0));
    EXPECT_FALSE(decoded.progressive);
    EXPECT_EQ(decoded.colorSpace, JCS_YCbCr);
    ASSERT_EQ(decoded.components, 3);
    EXPECT_EQ(decoded.hSampling, (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(decoded.vSampling, (std::vector<int>{1, 1, 1}));
    // At quality 100 libjpeg scales its tables to 0 and raises each step to the minimum of 1, so
    // only rounding is lost.
    EXPECT_EQ(decoded.lumaQuantisation, std::vector<int>(64, 1));
    const int difference = fixtures::maxColourDifference(decoded, picture);
    // Puts the measured value in the test report, so that a drift shows even while it stays within
    // the tolerance.
    RecordProperty("maxAbsDifference", difference);
    EXPECT_LE(difference, fixtures::kColourTolerance);
}

TEST(JpegOutput, ChromaIsSubsampledBelowNinety) {
    // One pixel past 32 and 16: with subsampled chroma the 16x16 MCUs cover 48x32, and the decoded
    // size must still be 33x17.
    const Picture picture = fixtures::colourPicture(33, 17);
    const Bytes bmp = fixtures::makeBmp(picture);
    struct Case {
        int32_t quality;
        std::vector<int> h;
        std::vector<int> v;
    };
    // 90 and 89 are the two sides of the switch; 100 and 1 are the ends of the range.
    const Case cases[] = {{100, {1, 1, 1}, {1, 1, 1}}, {95, {1, 1, 1}, {1, 1, 1}},
                          {90, {1, 1, 1}, {1, 1, 1}},  {89, {2, 1, 1}, {2, 1, 1}},
                          {75, {2, 1, 1}, {2, 1, 1}},  {1, {2, 1, 1}, {2, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE("quality " + std::to_string(c.quality));
        const fixtures::Encoded encoded = fixtures::encodeBytes(bmp, c.quality);
        ASSERT_EQ(encoded.code, fixtures::kOk);
        const JpegContents decoded = fixtures::readJpeg(encoded.jpeg);
        EXPECT_EQ(decoded.hSampling, c.h);
        EXPECT_EQ(decoded.vSampling, c.v);
        EXPECT_EQ(decoded.width, picture.width);
        EXPECT_EQ(decoded.height, picture.height);
    }
}

TEST(JpegOutput, QualityIsClampedToOneToHundred) {
    const Bytes bmp = fixtures::makeBmp(fixtures::colourPicture(20, 12));
    const Bytes atOne = fixtures::encodeBytes(bmp, 1).jpeg;
    const Bytes atHundred = fixtures::encodeBytes(bmp, 100).jpeg;
    // Without these checks, failed encodings that are all empty would compare equal below.
    ASSERT_FALSE(atOne.empty());
    ASSERT_FALSE(atHundred.empty());
    // Quality 1 is the coarsest baseline table: every step at its 8-bit cap.
    EXPECT_EQ(fixtures::readJpeg(atOne).lumaQuantisation, std::vector<int>(64, 255));
    // The neighbours must differ, or a clamp that began too early, such as at 2 or 99, would pass.
    // At quality 2 the smallest luma step is 10 * 25 = 250, still below the cap of 255.
    EXPECT_NE(fixtures::encodeBytes(bmp, 2).jpeg, atOne);
    EXPECT_NE(fixtures::encodeBytes(bmp, 99).jpeg, atHundred);

    // The minimum has no positive counterpart in int32_t, so a clamp that negated it would
    // overflow.
    for (int32_t quality : {0, -1, -100, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(quality);
        EXPECT_EQ(fixtures::encodeBytes(bmp, quality).jpeg, atOne);
    }
    for (int32_t quality : {101, 1000, std::numeric_limits<int32_t>::max()}) {
        SCOPED_TRACE(quality);
        EXPECT_EQ(fixtures::encodeBytes(bmp, quality).jpeg, atHundred);
    }
}

TEST(JpegOutput, AllGreyPictureIsOneChannel) {
    struct Case {
        int width;
        int height;
        BmpLayout layout;
        int32_t quality;
    };
    BmpLayout bgrxJunk;
    bgrxJunk.bitsPerPixel = 32;
    bgrxJunk.junkInUnusedByte = true;  // the 4th byte must not make it colour
    BmpLayout topDown;
    topDown.topDown = true;
    // At 32 bits, 3 pixels are 12 bytes, less than one 16-byte load, and 37 pixels are 148 bytes,
    // nine loads and one pixel over. The junk byte thus meets both wide and single-pixel steps.
    const Case cases[] = {{1, 1, {}, 100},        {5, 3, {}, 100},         {7, 2, topDown, 100},
                          {64, 48, {}, 100},      {64, 48, bgrxJunk, 100}, {3, 5, bgrxJunk, 100},
                          {37, 3, bgrxJunk, 100}, {64, 48, {}, 75}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + ", " +
                     std::to_string(c.layout.bitsPerPixel) + "-bit, quality " +
                     std::to_string(c.quality));
        const Picture picture = fixtures::greyPicture(c.width, c.height);
        const fixtures::Encoded encoded =
            fixtures::encodeBytes(fixtures::makeBmp(picture, c.layout), c.quality);
        ASSERT_EQ(encoded.code, fixtures::kOk);
        const JpegContents decoded = fixtures::readJpeg(encoded.jpeg);
        ASSERT_EQ(decoded.components, 1);
        EXPECT_EQ(decoded.colorSpace, JCS_GRAYSCALE);
        EXPECT_EQ(decoded.hSampling, std::vector<int>{1});
        EXPECT_EQ(decoded.vSampling, std::vector<int>{1});
        // The tolerance is meant for unit quantisation steps; at quality 75 coarser steps lose
        // more, so only the structure is checked.
        if (c.quality == 100) {
            const int difference = fixtures::maxGreyDifference(decoded, picture);
            RecordProperty("maxAbsDifference", difference);
            EXPECT_LE(difference, fixtures::kGreyTolerance);
        }
    }
}

// One sample one step off grey anywhere makes a colour picture: the check
// must look at every pixel and every channel, and the first and last rows of
// both row orders. The wide rows put samples in every 16-byte load of the
// wide steps, at their edges, and in the pixels left over after them.
TEST(JpegOutput, OneColouredSampleKeepsColour) {
    struct Case {
        int width;
        int height;
        std::vector<std::array<int, 2>> positions;
    };
    // At 24 bits pixel 5 fills bytes 15 to 17 and so straddles two loads, as do pixels 10 and 21.
    // Pixels 15 and 16 meet at byte 48, 31 and 32 at byte 96.
    const Case cases[] = {
        {7, 5, {{0, 0}, {6, 4}, {3, 2}, {6, 0}, {0, 4}}},
        {37,
         3,
         {{0, 1}, {5, 0}, {10, 2}, {11, 1}, {15, 0}, {16, 2}, {21, 1}, {31, 0}, {32, 1}, {36, 2}}},
    };
    for (const Case& c : cases) {
        // At 24 bits the rows are padded to a multiple of 4 bytes: 7 pixels take 21 bytes and 3 of
        // padding, 37 take 111 and 1. At 32 bits there is no padding.
        for (int bits : {24, 32}) {
            for (bool topDown : {false, true}) {
                for (const auto& position : c.positions) {
                    // 15 positions, two depths, two row orders and three channels make 180
                    // encodings, hence the small pictures.
                    for (int channel = 0; channel < 3; ++channel) {
                        SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(bits) +
                                     "-bit " + (topDown ? "top-down" : "bottom-up") + ", pixel (" +
                                     std::to_string(position[0]) + ", " +
                                     std::to_string(position[1]) + "), channel " +
                                     std::to_string(channel));
                        // Built anew for each encoding, so that exactly one sample is off grey.
                        Picture picture = fixtures::greyPicture(c.width, c.height);
                        // A sample of 255 goes down to 254, because adding 1 would wrap to 0, far
                        // more than one step.
                        uint8_t* sample = picture.at(position[0], position[1]) + channel;
                        *sample = static_cast<uint8_t>(*sample == 255 ? 254 : *sample + 1);
                        BmpLayout layout;
                        layout.bitsPerPixel = bits;
                        layout.topDown = topDown;
                        const fixtures::Encoded encoded =
                            fixtures::encodeBytes(fixtures::makeBmp(picture, layout));
                        ASSERT_EQ(encoded.code, fixtures::kOk);
                        const JpegContents decoded = fixtures::readJpeg(encoded.jpeg);
                        EXPECT_EQ(decoded.components, 3);
                        EXPECT_EQ(decoded.colorSpace, JCS_YCbCr);
                    }
                }
            }
        }
    }
}

TEST(JpegOutput, ProgressiveFlag) {
    const Picture picture = fixtures::colourPicture(40, 30);
    const Bytes bmp = fixtures::makeBmp(picture);
    const fixtures::Encoded progressive =
        fixtures::encodeBytes(bmp, 100, fixtures::kFlagProgressive);
    ASSERT_EQ(progressive.code, fixtures::kOk);
    const JpegContents decoded = fixtures::readJpeg(progressive.jpeg);
    EXPECT_TRUE(decoded.progressive);
    EXPECT_TRUE(hasMarker(progressive.jpeg, kSof2));
    EXPECT_FALSE(hasMarker(progressive.jpeg, kSof0));
    EXPECT_EQ(decoded.hSampling, (std::vector<int>{1, 1, 1}));
    // Progressive coding only sends the same coefficients in another order, so the baseline
    // tolerance applies.
    EXPECT_LE(fixtures::maxColourDifference(decoded, picture), fixtures::kColourTolerance);

    // A grey picture must stay within the grey tolerance with the flag set too.
    const Picture grey = fixtures::greyPicture(40, 30);
    const fixtures::Encoded greyProgressive =
        fixtures::encodeBytes(fixtures::makeBmp(grey), 100, fixtures::kFlagProgressive);
    ASSERT_EQ(greyProgressive.code, fixtures::kOk);
    const JpegContents greyDecoded = fixtures::readJpeg(greyProgressive.jpeg);
    EXPECT_TRUE(greyDecoded.progressive);
    EXPECT_LE(fixtures::maxGreyDifference(greyDecoded, grey), fixtures::kGreyTolerance);
}

// The file decodes, without a warning, to exactly the pixels of libjpeg's own
// encoding of the picture, whatever the sampling, the sides and the row order.
TEST(JpegOutput, EncodingDecodesToTheLibrarysOwnPixels) {
    struct Case {
        const char* name;
        int width;
        int height;
        bool grey;
        int32_t quality;
        BmpLayout layout;
        int32_t flags;
    };
    BmpLayout bgrxTopDown;
    bgrxTopDown.bitsPerPixel = 32;
    bgrxTopDown.topDown = true;
    // The sides leave partial blocks: 629 is 78 * 8 + 5 and 561 is 70 * 8 + 1. For 4:2:0, 401 is
    // 25 * 16 + 1 and 333 is 20 * 16 + 13. A height of 8 at full chroma is exactly one MCU row.
    const Case cases[] = {
        {"canvas, colour", 629, 561, false, 100, {}, 0},
        {"canvas, grey", 629, 561, true, 100, {}, 0},
        {"4:2:0, sides off the MCU grid, 32-bit top-down", 401, 333, false, 75, bgrxTopDown, 0},
        {"grey, wide and few MCU rows", 4001, 37, true, 100, {}, 0},
        {"one MCU row", 9000, 8, false, 100, {}, 0},
        {"small", 120, 90, false, 100, {}, 0},
        {"progressive", 629, 561, false, 100, {}, fixtures::kFlagProgressive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture picture = c.grey ? fixtures::greyPicture(c.width, c.height)
                                       : fixtures::colourPicture(c.width, c.height);
        const fixtures::Encoded encoded =
            fixtures::encodeBytes(fixtures::makeBmp(picture, c.layout), c.quality, c.flags);
        ASSERT_EQ(encoded.code, fixtures::kOk);
        const JpegContents decoded = fixtures::readJpeg(encoded.jpeg);
        // Both files go through the same decoder, so its rounding cancels out. The reference is
        // sequential even for the progressive case, which still has to match because equal
        // coefficients give equal pixels.
        const JpegContents reference =
            fixtures::readJpeg(referenceJpeg(picture, c.quality, c.grey));
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.components, c.grey ? 1 : 3);
        // No tolerance here: a single differing sample fails the case, out of 629 * 561 * 3 =
        // 1058607 for the colour canvas.
        EXPECT_TRUE(decoded.samples == reference.samples);
    }
}

}  // namespace
