// SPDX-License-Identifier: MIT
// The device's error pictures and PNG, one codec for the tools and the
// simulator. A raw picture is what the recovery copies byte for byte into
// the display's picture memory: exactly 720 x 480 pixels of 4 bytes, no
// header. The order of a pixel's 4 bytes is the display driver's, so it is
// a parameter here; the simulator's own pictures and its display take
// blue, green, red, alpha.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fwpicture {

inline constexpr int kWidth = 720;
inline constexpr int kHeight = 480;
inline constexpr size_t kRawBytes = size_t(kWidth) * kHeight * 4;  // 1382400

// The byte order of one raw pixel, first byte first.
enum class Order { bgra, rgba, argb, abgr };

// "bgra", "rgba", "argb" or "abgr"; false for anything else.
bool parse_order(std::string_view name, Order &order);
const char *order_name(Order order);
// "bgra, rgba, argb or abgr", for messages and --help.
const char *order_names();

// Pixels in the codec's own form: 720 x 480, row by row, each pixel red,
// green, blue, alpha (kRawBytes bytes).
using Rgba = std::string;

// Raw picture bytes (kRawBytes) in the given order to pixels and back.
// Without keep_alpha the raw alpha byte is written as 0xFF (opaque).
Rgba rgba_from_raw(std::string_view raw, Order order);
std::string raw_from_rgba(std::string_view rgba, Order order, bool keep_alpha = false);

// A PNG file's bytes from pixels: RGB (alpha dropped) or, with keep_alpha,
// RGBA. False with a message in error.
bool png_from_rgba(std::string_view rgba, bool keep_alpha, std::string &png, std::string &error);

// Reads any PNG that libpng reads (palette, grey and 16-bit are expanded
// to 8-bit RGBA) of exactly 720 x 480. name is what messages call it.
// False with a message naming it: unreadable, or another size.
bool rgba_from_png(std::string_view png, const std::string &name, Rgba &rgba, std::string &error);

// Files. read_raw_file refuses a file of any size but kRawBytes, naming it
// and both sizes; read_png_file reads and decodes as rgba_from_png.
bool read_raw_file(const std::string &path, std::string &raw, std::string &error);
bool read_png_file(const std::string &path, Rgba &rgba, std::string &error);

// Reads a whole file; false with a message naming it.
bool read_whole_file(const std::string &path, std::string &bytes, std::string &error);

// Writes bytes to path through a new file beside it that is renamed into
// place, so path is either the old file or the whole new one. Refuses a
// path that exists and is not a regular file.
bool write_file_replacing(const std::string &path, std::string_view bytes, std::string &error);

}  // namespace fwpicture
