/*
 * Builds a complete PNG file in one string from raw pixels. png_from_bgra lays out the rows, wraps
 * them in a zlib stream and then emits three chunks; chunk frames each with a length and a
 * png_crc, and put_be32 writes the big-endian numbers for both layers.
 */
#include "sim/png.h"

namespace fwsim {
namespace {

// Highest byte first, so 0x00000102 becomes the bytes 00 00 01 02.
void put_be32(std::string &out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out += char((v >> (8 * i)) & 0xFF);
}

// type must have at least four characters. The length counts data alone, while the CRC covers type
// and data together.
void chunk(std::string &out, const char *type, const std::string &data) {
    put_be32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, png_crc(body));
}

}  // namespace

uint32_t png_crc(const std::string &data) {
    static uint32_t table[256];
    static bool ready = false;
    // The first call fills the table; later calls reuse it.
    if (!ready) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        ready = true;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string png_from_bgra(const std::string &pixels, int width, int height) {
    // Filter byte 0 (none) in front of each row of RGB.
    std::string raw;
    raw.reserve(size_t(height) * (size_t(width) * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw += '\0';
        for (int x = 0; x < width; ++x) {
            size_t at = (size_t(y) * width + x) * 4;
            // A pixel whose four bytes are not all there becomes black, so a short buffer still
            // gives a full-size picture.
            char b = at + 3 < pixels.size() ? pixels[at] : 0;
            char g = at + 3 < pixels.size() ? pixels[at + 1] : 0;
            char r = at + 3 < pixels.size() ? pixels[at + 2] : 0;
            raw += r;
            raw += g;
            raw += b;
        }
    }
    // zlib stream: header, stored blocks of at most 65535 bytes, Adler-32.
    std::string z = "\x78\x01";
    size_t pos = 0;
    // The body runs at least once, so even an empty picture gets its final block. 720 x 480 gives
    // 1037280 raw bytes: 15 full blocks and a last one of 54255.
    do {
        size_t len = raw.size() - pos < 65535 ? raw.size() - pos : 65535;
        bool last = pos + len == raw.size();
        // Bit 0 marks the final block, the zero type bits mean stored; the length and its
        // complement follow, low byte first.
        z += char(last ? 1 : 0);
        z += char(len & 0xFF);
        z += char(len >> 8);
        z += char(~len & 0xFF);
        z += char((~len >> 8) & 0xFF);
        z.append(raw, pos, len);
        pos += len;
    } while (pos < raw.size());
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put_be32(z, (b << 16) | a);

    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_be32(ihdr, static_cast<uint32_t>(width));
    put_be32(ihdr, static_cast<uint32_t>(height));
    ihdr += "\x08\x02";        // 8 bits, RGB
    ihdr += std::string(3, '\0');  // deflate, adaptive filters, no interlace
    chunk(out, "IHDR", ihdr);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", "");
    return out;
}

}  // namespace fwsim
