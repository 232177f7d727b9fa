// SPDX-License-Identifier: MIT
// The picture codec: raw pictures in each pixel order to PNG and back, and
// the files it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <png.h>
#include <string>
#include <sys/stat.h>

#include "picture/picture.h"
#include "support/device_root.h"

namespace {

using fwpicture::Order;

// Pixels whose four channels differ from each other and along the picture
// (patterns, not noise, so encoding stays quick); alpha varies unless opaque.
fwpicture::Rgba test_pixels(bool opaque) {
    // kRawBytes is 720 x 480 x 4 = 1382400, so the loops below fill the string exactly.
    fwpicture::Rgba px(fwpicture::kRawBytes, '\0');
    for (int y = 0; y < fwpicture::kHeight; ++y)
        for (int x = 0; x < fwpicture::kWidth; ++x) {
            // Rows follow each other without padding. Pixel x=1, y=2 starts at (2 * 720 + 1) * 4 =
            // 5764 and gets the bytes 1, 6, 3 and, unless opaque, 5. Larger values wrap to one
            // byte.
            char *p = &px[(size_t(y) * fwpicture::kWidth + x) * 4];
            p[0] = char(x);
            p[1] = char(y * 3);
            p[2] = char(x ^ y);
            p[3] = opaque ? char(0xFF) : char(x + 2 * y);
        }
    return px;
}

// A PNG of any size and format, made with libpng directly.
std::string png_of(int width, int height, png_uint_32 format, const std::string &pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng's simplified API wants the structure zeroed and the version set before any other use.
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = format;
    png_alloc_size_t size = 0;
    // With a null buffer libpng only works out the size; the second call writes. Row stride 0
    // means packed rows, so pixels must hold width x height x channels bytes. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) << image.message;
    std::string png(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, &png[0], &size, 0, pixels.data(), 0, nullptr)) << image.message;
    // The second call sets size to the number of bytes really written.
    png.resize(size);
    return png;
}

// One channel order with its name, which is both the text to parse and the suffix of the test's
// name. None of the four raw bytes is zero, so a C string can hold them.
struct OrderCase {
    Order order;
    const char *name;
    const char *bytes;  // the raw bytes of the pixel red 0x11, green 0x22, blue 0x33, alpha 0x44
};

// GoogleTest finds this overload through the parameter's namespace and prints the name in place of
// the struct's raw bytes.
void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }

class PictureOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(PictureOrder, PlacesEachChannelWhereTheOrderSays) {
    const OrderCase &c = GetParam();
    Order parsed = Order::bgra;
    ASSERT_TRUE(fwpicture::parse_order(c.name, parsed));
    EXPECT_EQ(parsed, c.order);
    EXPECT_STREQ(fwpicture::order_name(c.order), c.name);

    fwpicture::Rgba px(fwpicture::kRawBytes, '\0');
    // Four bytes replace four, so the picture keeps its size. In bgra order this pixel must come
    // out as 33 22 11 44.
    px.replace(0, 4, "\x11\x22\x33\x44");
    const std::string raw = fwpicture::raw_from_rgba(px, c.order, true);
    EXPECT_EQ(raw.substr(0, 4), c.bytes);
    EXPECT_EQ(fwpicture::rgba_from_raw(raw, c.order).substr(0, 4), "\x11\x22\x33\x44");
    // Without keep_alpha the alpha byte is opaque.
    std::string opaque = c.bytes;
    // 0x44 occurs once in each order, so the search finds the alpha byte: index 3 for bgra and
    // rgba, 0 for argb and abgr.
    opaque[opaque.find('\x44')] = char(0xFF);
    EXPECT_EQ(fwpicture::raw_from_rgba(px, c.order).substr(0, 4), opaque);
}

TEST_P(PictureOrder, PngToRawToPngKeepsThePixels) {
    // The pixels must be opaque: the conversion to raw below is called without keep_alpha and sets
    // alpha to 0xFF, so varying alpha could not come back equal.
    const fwpicture::Rgba px = test_pixels(true);
    fwpicture::Rgba first, second;
    std::string error, png;
    ASSERT_TRUE(fwpicture::rgba_from_png(png_of(720, 480, PNG_FORMAT_RGBA, px), "user.png", first, error)) << error;
    // Comparing inside ASSERT_TRUE keeps a failure from printing two strings of 1382400 bytes.
    ASSERT_TRUE(first == px);
    const std::string raw = fwpicture::raw_from_rgba(first, GetParam().order);
    ASSERT_TRUE(fwpicture::png_from_rgba(fwpicture::rgba_from_raw(raw, GetParam().order), false, png, error)) << error;
    ASSERT_TRUE(fwpicture::rgba_from_png(png, "out.png", second, error)) << error;
    EXPECT_TRUE(second == px);
}

TEST_P(PictureOrder, RawToPngToRawKeepsTheBytes) {
    for (bool keep_alpha : {false, true}) {
        SCOPED_TRACE(keep_alpha ? "alpha kept" : "opaque");
        // Alpha varies here. Without keep_alpha it is already 0xFF in raw, so the bytes must
        // survive the round trip in both modes.
        const std::string raw = fwpicture::raw_from_rgba(test_pixels(false), GetParam().order, keep_alpha);
        std::string png, error;
        fwpicture::Rgba back;
        ASSERT_TRUE(fwpicture::png_from_rgba(fwpicture::rgba_from_raw(raw, GetParam().order), keep_alpha, png, error));
        ASSERT_TRUE(fwpicture::rgba_from_png(png, "p.png", back, error)) << error;
        EXPECT_TRUE(fwpicture::raw_from_rgba(back, GetParam().order, keep_alpha) == raw);
    }
}

// The lambda turns each name into the test's suffix, as in
// Orders/PictureOrder.RawToPngToRawKeepsTheBytes/bgra; GoogleTest needs these to be unique and
// free of punctuation.
INSTANTIATE_TEST_SUITE_P(Orders, PictureOrder,
                         testing::Values(OrderCase{Order::bgra, "bgra", "\x33\x22\x11\x44"},
                                         OrderCase{Order::rgba, "rgba", "\x11\x22\x33\x44"},
                                         OrderCase{Order::argb, "argb", "\x44\x11\x22\x33"},
                                         OrderCase{Order::abgr, "abgr", "\x44\x33\x22\x11"}),
                         [](const testing::TestParamInfo<OrderCase> &i) { return std::string(i.param.name); });

TEST(Picture, UnknownOrderIsRefused) {
    Order o = Order::rgba;
    // Matching is exact in case and length, and a refused name leaves the output argument as it
    // was.
    for (const char *name : {"", "BGRA", "bgr", "rgbx"}) EXPECT_FALSE(fwpicture::parse_order(name, o)) << name;
    EXPECT_EQ(o, Order::rgba);
}

TEST(Picture, GreyPngIsExpandedToRgb) {
    std::string grey(720 * 480, '\0');
    // Dividing by 719 in rows of 720 moves each change of value one pixel to the left per row.
    // Pixel 12345 is 17; the last one, 345599, gives 480, which wraps to 0xE0.
    for (size_t i = 0; i < grey.size(); ++i) grey[i] = char(i / 719);
    fwpicture::Rgba px;
    std::string error;
    ASSERT_TRUE(fwpicture::rgba_from_png(png_of(720, 480, PNG_FORMAT_GRAY, grey), "grey.png", px, error)) << error;
    for (size_t i : {size_t(0), size_t(12345), grey.size() - 1}) {
        EXPECT_EQ(px[4 * i], grey[i]);
        EXPECT_EQ(px[4 * i + 1], grey[i]);
        EXPECT_EQ(px[4 * i + 2], grey[i]);
        EXPECT_EQ(px[4 * i + 3], char(0xFF));
    }
}

TEST(Picture, PngOfAnotherSizeIsRefusedWithTheSizeNeeded) {
    fwpicture::Rgba px;
    std::string error;
    EXPECT_FALSE(fwpicture::rgba_from_png(png_of(640, 480, PNG_FORMAT_RGB, std::string(640 * 480 * 3, 'x')),
                                          "small.png", px, error));
    EXPECT_EQ(error, "small.png: the picture is 640 x 480 pixels; the device's pictures are 720 x 480");
}

TEST(Picture, UnreadablePngIsRefusedNamingIt) {
    fwpicture::Rgba px;
    std::string error;
    const std::string good = png_of(720, 480, PNG_FORMAT_RGB, std::string(720 * 480 * 3, 'x'));
    // The first input is no PNG at all; the second has a good header of the right size but loses
    // half its data, so decoding has to notice the end.
    for (const std::string &bytes : {std::string("not a picture"), good.substr(0, good.size() / 2)}) {
        EXPECT_FALSE(fwpicture::rgba_from_png(bytes, "bad.png", px, error));
        // rfind with position 0 compares the start only; the reason after the prefix is left open.
        EXPECT_EQ(error.rfind("bad.png: not a readable PNG file: ", 0), 0u) << error;
    }
}

TEST(Picture, RawFileOfAnotherSizeIsRefusedWithBothSizes) {
    const std::string dir = fwtest::make_temp_dir("picture");
    // Empty, one byte short, and one whole pixel too long: 0, 1382399 and 1382404 bytes.
    for (size_t size : {size_t(0), fwpicture::kRawBytes - 1, fwpicture::kRawBytes + 4}) {
        const std::string path = dir + "/p.raw";
        fwtest::write_file(path, std::string(size, 'x'));
        std::string raw, error;
        EXPECT_FALSE(fwpicture::read_raw_file(path, raw, error));
        EXPECT_EQ(error, path + ": " + std::to_string(size) +
                             " bytes; a raw picture (720 x 480, 4 bytes a pixel) is 1382400 bytes");
    }
    std::string raw, error;
    EXPECT_FALSE(fwpicture::read_raw_file(dir + "/missing.raw", raw, error));
    EXPECT_EQ(error, "cannot open " + dir + "/missing.raw: No such file or directory");
    fwtest::remove_tree(dir);
}

TEST(Picture, WritingReplacesAFileWholeAndRefusesAnythingElse) {
    const std::string dir = fwtest::make_temp_dir("picture");
    std::string error;
    ASSERT_TRUE(fwpicture::write_file_replacing(dir + "/out", "old", error)) << error;
    ASSERT_TRUE(fwpicture::write_file_replacing(dir + "/out", "new bytes", error)) << error;
    EXPECT_EQ(fwtest::read_file(dir + "/out"), "new bytes");
    ::mkdir((dir + "/sub").c_str(), 0755);
    // An existing directory is refused with a message of its own and not replaced.
    EXPECT_FALSE(fwpicture::write_file_replacing(dir + "/sub", "x", error));
    EXPECT_EQ(error, dir + "/sub exists and is not a regular file");
    fwtest::remove_tree(dir);
}

}  // namespace
