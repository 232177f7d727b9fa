// A minimal PNG writer for the picture memory: 8-bit RGB, the image data
// in stored (uncompressed) deflate blocks, so no compression library is
// needed.
#pragma once

#include <cstdint>
#include <string>

namespace fwsim {

// The PNG file of a width x height picture given as 4 bytes per pixel in
// the order blue, green, red, alpha (alpha is dropped).
std::string png_from_bgra(const std::string &pixels, int width, int height);

// PNG's CRC-32 (the usual one, with its final inversion).
uint32_t png_crc(const std::string &data);

}  // namespace fwsim
