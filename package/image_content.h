// SPDX-License-Identifier: MIT
// What the device will find in an image once it is written: a kernel the
// boot loader starts, a UBI image that ubiformat takes and UBI attaches, an
// ext4 filesystem that fits its partition. Each checker sees the image's
// bytes once, in order, as they stream past (decompressed where the
// partition stores the image compressed), so the check costs no second
// read: it keeps only headers and running CRCs, never the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fw::content {

// What a checker found wrong, for callers that act on the kind of fault
// rather than on its words.
enum class FaultKind {
    kernel_short,         // shorter than the image header
    kernel_magic,         // not the boot loader's header magic
    kernel_header_crc,    // the header's CRC is not the one it records
    kernel_cut_short,     // the image holds less data than its header records
    kernel_too_long,      // more than the device loads
    kernel_data_crc,      // the data's CRC is not the one the header records
    ubi_empty,            // no erase block at all
    ubi_partial_block,    // not a whole number of erase blocks
    ubi_too_many_blocks,  // more blocks than the partition has room for
    ubi_block,            // an erase block's headers (the first few blocks)
    ubi_more_blocks,      // more blocks with faults than are named
    ubi_no_ubifs,         // no volume's first LEB is written: no UBIFS yet
    ubifs_superblock,     // the first volume's superblock missing, cut or its CRC wrong
    ubifs_geometry,       // a UBIFS made for another LEB size or page
    ext4_short,           // shorter than the superblock's end
    ext4_magic,           // no superblock magic
    ext4_checksum,        // the superblock's checksum is not the one it records
    ext4_unsound,         // a superblock whose numbers cannot describe a filesystem
    ext4_too_large,       // more bytes than the partition holds
};

struct Fault {
    FaultKind kind;
    std::string text;  // reads after "NAME: image K "
};

class Checker {
public:
    virtual ~Checker() = default;
    // The next bytes of the image.
    virtual void take(const uint8_t *bytes, size_t size) = 0;
    // The next size bytes pass unread: only for bytes the checker does
    // not look at (a UBI image's erase blocks behind ubi_head_bytes). By
    // default they count as zeros.
    virtual void skip(uint64_t size);
    // After the last byte: one per fault, empty when the image is what
    // the device needs.
    virtual std::vector<Fault> judge() = 0;
    // judge()'s lines alone.
    std::vector<std::string> finish();
};

// The legacy boot image header the boot loader reads in front of a kernel.
struct UImageHeader {
    static constexpr size_t kSize = 64;
    static constexpr uint32_t kMagic = 0x27051956;
    uint32_t magic = 0;
    uint32_t header_crc = 0;
    uint32_t data_size = 0;
    uint32_t data_crc = 0;
};
UImageHeader parse_uimage_header(const uint8_t *bytes);
// The header's CRC as the boot loader takes it (the CRC field as zero).
uint32_t uimage_header_crc(const uint8_t *bytes);

// A kernel: header magic and CRC, the data's length within the image and
// within capacity (the bytes the partition and its boot record hold), and
// the data's CRC.
std::unique_ptr<Checker> uimage_checker(uint64_t capacity);

// What UBI on this NAND expects of each erase block.
struct UbiGeometry {
    uint32_t peb_size = 0;     // the erase block
    uint32_t min_io = 0;       // the NAND's page
    uint32_t vid_offset = 0;   // where the volume header stands in a block
    uint32_t data_offset = 0;  // where a block's data begins
    uint64_t max_pebs = 0;     // the blocks an image may take: the good blocks less ubiformat's reserve
};
// The offsets UBI gives a NAND: the VID header in the first sub-page after
// the erase-counter header's (the second page where the NAND has no
// sub-pages: subpage_size 0 or the page size), the data from the next page
// boundary on.
UbiGeometry ubi_geometry(uint32_t peb_size, uint32_t page_size, uint32_t subpage_size, uint64_t max_pebs);

// ubiformat's input: whole erase blocks, each opening with an erase-counter
// header (magic, version, CRC) that names this NAND's VID and data offsets;
// every written block's volume header sound; no more blocks than max_pebs;
// the first volume's UBIFS superblock made for this LEB size and page.
std::unique_ptr<Checker> ubi_checker(const UbiGeometry &geometry);
// The bytes at the start of each erase block that ubi_checker reads (the
// headers and a superblock behind them); the rest of a block may be
// skipped.
uint64_t ubi_head_bytes(const UbiGeometry &geometry);

// An ext4 filesystem: a superblock (magic, block size, block count, and
// its checksum where the filesystem keeps one) that describes no more
// bytes than capacity.
std::unique_ptr<Checker> ext4_checker(uint64_t capacity);

}  // namespace fw::content
