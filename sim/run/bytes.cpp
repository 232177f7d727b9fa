// SPDX-License-Identifier: MIT
#include "sim/run/bytes.h"

#include <algorithm>
#include <sys/stat.h>

#include "fwupgrade.h"
#include "sim/report/inspect.h"
#include "sim/tools/nand_tools.h"

namespace fwsim {
namespace {

// Compares an expected span of bytes with what a NAND or eMMC partition holds. Both comparisons
// walk the expected bytes chunk by chunk: Bytes::read supplies one side from memory or a file,
// read_good_range the other with bad blocks stepped over, and the first difference ends the walk.
// The UBI comparison also carries one image sequence number from block to block, so it has to
// start at the partition's first block.
constexpr size_t kChunk = 1 << 20;
static_assert(kChunk % kNandEraseBlock == 0, "chunks hold whole erase blocks");

// The erase-counter header: its magic, the erase counter (bytes 8 to 15),
// the image sequence number (24 to 27) and the header's CRC (60 to 63),
// big-endian.
constexpr size_t kEcHeaderSize = 64;
// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the higher bits.
uint32_t be32(const std::string &b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}

// One erase block against the image's; seq takes the first block's image
// sequence number and holds the others to it.
bool same_ubi_block(std::string flash, const std::string &image, bool &seq_known, uint32_t &seq) {
    if (flash.size() != image.size()) return false;
    // A block without the erase-counter magic has no header to excuse, so it must match byte for
    // byte.
    if (image.size() < kEcHeaderSize || image.compare(0, 4, "UBI#") != 0) return flash == image;
    // The CRC is checked on the flash's own header first, because the loop below overwrites it
    // with the image's.
    if (be32(flash, 60) != fw_crc32(0xFFFFFFFFu, flash.data(), 60)) return false;
    if (seq_known && be32(flash, 24) != seq) return false;
    seq_known = true;
    seq = be32(flash, 24);
    for (size_t at : {8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 60, 61, 62, 63}) flash[at] = image[at];
    return flash == image;
}

}  // namespace

Bytes Bytes::in_file(const std::string &path, uint64_t offset, uint64_t length) {
    Bytes b;
    b.file_ = true;
    b.path_ = path;
    b.offset_ = offset;
    struct stat st;
    const uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // Clamped to the file's end: offset 90 and length 20 in a 100-byte file give 10 bytes. A
    // missing file counts as size 0 and gives empty Bytes.
    b.length_ = offset >= size ? 0 : std::min(length, size - offset);
    return b;
}

std::string Bytes::read(uint64_t at, size_t n) const {
    if (at >= size()) return "";
    const size_t count = static_cast<size_t>(std::min<uint64_t>(n, size() - at));
    return file_ ? read_range(path_, offset_ + at, count) : memory_.substr(static_cast<size_t>(at), count);
}

std::string read_good_range(const Partition &p, uint64_t offset, size_t count) {
    if (p.bad_blocks.empty()) return read_range(p.dev_path, offset, count);
    std::string out;
    uint64_t logical = 0;  // where the good block b starts in the reader's view
    for (uint64_t b = 0; out.size() < count && (b + 1) * kNandEraseBlock <= p.size; ++b) {
        if (is_bad_block(p, b)) continue;
        const uint64_t start = logical;
        logical += kNandEraseBlock;
        // The whole block lies before the wanted position. With block 1 bad and offset one erase
        // block, block 0 is passed over here and reading starts at physical block 2.
        if (offset + out.size() >= logical) continue;
        const uint64_t within = offset + out.size() - start;
        out += read_range(p.dev_path, b * kNandEraseBlock + within,
                          static_cast<size_t>(std::min<uint64_t>(kNandEraseBlock - within, count - out.size())));
    }
    return out;
}

bool holds_at(const Partition &p, uint64_t offset, const Bytes &b) {
    for (uint64_t at = 0; at < b.size(); at += kChunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, b.size() - at));
        if (read_good_range(p, offset + at, n) != b.read(at, n)) return false;
    }
    return true;
}

bool holds_ubi_image(const Partition &p, const Bytes &b) {
    bool seq_known = false;
    uint32_t seq = 0;
    for (uint64_t at = 0; at < b.size(); at += kChunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, b.size() - at));
        const std::string flash = read_good_range(p, at, n), image = b.read(at, n);
        // A partition short of good blocks ends here, before the substr calls below could start
        // past the end of flash.
        if (flash.size() != image.size()) return false;
        for (size_t block = 0; block < n; block += kNandEraseBlock)
            if (!same_ubi_block(flash.substr(block, kNandEraseBlock), image.substr(block, kNandEraseBlock), seq_known,
                                seq))
                return false;
    }
    return true;
}

}  // namespace fwsim
