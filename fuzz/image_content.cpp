// SPDX-License-Identifier: MIT
// The content checkers over arbitrary image bytes: the first byte picks
// the checker and the next two its capacity or geometry; the rest is the
// image, fed whole and in small pieces, which must give the same verdict.
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "package/image_content.h"

namespace fwfuzz {
namespace {

std::unique_ptr<fw::content::Checker> checker(uint8_t kind, uint8_t a, uint8_t b) {
    switch (kind % 3) {
    case 0: return fw::content::uimage_checker(uint64_t(a) << (b % 24));
    case 1: {
        // Small erase blocks keep an interesting image short.
        const uint32_t page = 64u << (a % 4), peb = page << (2 + b % 4);
        return fw::content::ubi_checker(fw::content::ubi_geometry(peb, page, (a & 0x10) ? page / 4 : 0, b % 9));
    }
    default: return fw::content::ext4_checker(uint64_t(a) << (b % 40));
    }
}

std::string verdict(const uint8_t *data, size_t size, size_t piece, uint8_t kind, uint8_t a, uint8_t b) {
    std::unique_ptr<fw::content::Checker> c = checker(kind, a, b);
    for (size_t at = 0; at < size; at += piece) c->take(data + at, std::min(piece, size - at));
    std::string all;
    for (const std::string &f : c->finish()) {
        if (f.empty() || f.find('\n') != std::string::npos) all += "<a fault line that is empty or holds a newline>";
        all += f + "\n";
    }
    return all;
}

}  // namespace

std::string image_content(const std::string &, const uint8_t *data, size_t size) {
    if (size < 3) return "";
    const uint8_t kind = data[0], a = data[1], b = data[2];
    const std::string whole = verdict(data + 3, size - 3, size, kind, a, b);
    if (whole.find("<a fault line") != std::string::npos) return whole;
    if (verdict(data + 3, size - 3, 7, kind, a, b) != whole) return "the verdict depends on how the bytes arrive";
    return "";
}

}  // namespace fwfuzz
