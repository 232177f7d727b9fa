// SPDX-License-Identifier: MIT
// The content checkers: each keeps the few header bytes it needs as they
// stream past and CRCs over the rest, so an image is judged in the pass
// that counts its length.
#include "package/image_content.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "os/byte_order.h"
#include "package/crc32.h"

namespace fw::content {
namespace {

uint16_t le16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }

std::string hex32(uint32_t v) {
    // Ten characters and the terminator are needed: "0x" and eight digits.
    char b[16];
    std::snprintf(b, sizeof b, "0x%08" PRIx32, v);
    return b;
}

// The CRC-32 that the boot loader's image header holds (inverted on entry
// and exit, unlike the module's register).
uint32_t running_crc(uint32_t reg, const uint8_t *p, size_t n) { return crc::active()(reg, p, n); }

// Collects the bytes [from, from + size) of a stream into a buffer as they
// pass, whatever the pieces they come in.
class Window {
public:
    Window(uint64_t from, size_t size) : from_(from), bytes_(size) {}
    // Copies the overlap of the piece and the window. For a window of 1024 bytes from 1024, a
    // piece of 100 bytes at 1000 gives lo 1024 and hi 1100: 76 bytes go from p + 24 to the
    // buffer's start.
    void take(uint64_t at, const uint8_t *p, size_t n) {
        const uint64_t end = at + n, want_end = from_ + bytes_.size();
        const uint64_t lo = std::max(at, from_), hi = std::min(end, want_end);
        if (lo >= hi) return;
        std::memcpy(bytes_.data() + (lo - from_), p + (lo - at), hi - lo);
        // A count of bytes, not a map of positions, so full() holds true only if the stream passes
        // each byte once.
        got_ += hi - lo;
    }
    bool full() const { return got_ == bytes_.size(); }
    size_t got() const { return got_; }
    const uint8_t *data() const { return bytes_.data(); }
    // The old bytes stay in the buffer until new ones overwrite them; got() tells how many belong
    // to the new window.
    void restart(uint64_t from) {
        from_ = from;
        got_ = 0;
    }

private:
    uint64_t from_;
    std::vector<uint8_t> bytes_;
    size_t got_ = 0;
};

// take() fills the header window and runs the data CRC in the same pass; judge() then compares
// both with what the header records.
class UImageChecker final : public Checker {
public:
    explicit UImageChecker(uint64_t capacity) : capacity_(capacity) {}

    void take(const uint8_t *p, size_t n) override {
        // Must come first: the piece that completes the header may also carry the first data
        // bytes.
        header_.take(seen_, p, n);
        if (header_.full()) {
            if (!parsed_) {
                parsed_ = true;
                h_ = parse_uimage_header(header_.data());
            }
            // The data's CRC, over the bytes behind the header that the
            // header claims.
            const uint64_t data_from = UImageHeader::kSize, data_end = data_from + h_.data_size;
            // With a first piece of 100 bytes, lo is 64 and at most 36 bytes enter the CRC. Bytes
            // behind data_end, such as padding, are left out. The sums are 64-bit, so a huge
            // data_size cannot wrap.
            const uint64_t lo = std::max(seen_, data_from), hi = std::min(seen_ + n, data_end);
            if (lo < hi) crc_ = running_crc(crc_, p + (lo - seen_), hi - lo);
        }
        // Moved on last, because the window and the CRC range above both take seen_ as the
        // position of the piece's first byte.
        seen_ += n;
    }

    // The checks run from the header outwards, and most failures return at once, because the later
    // checks rely on fields that the earlier ones vouch for.
    std::vector<Fault> judge() override {
        std::vector<Fault> faults;
        if (!header_.full()) {
            faults.push_back({FaultKind::kernel_short,
                              "is not a kernel image: " + std::to_string(seen_) + " bytes, shorter than the " +
                                  std::to_string(UImageHeader::kSize) + "-byte image header the boot loader reads"});
            return faults;
        }
        if (h_.magic != UImageHeader::kMagic) {
            faults.push_back({FaultKind::kernel_magic, "is not a kernel image: header magic " + hex32(h_.magic) +
                                                           ", the boot loader needs " + hex32(UImageHeader::kMagic)});
            return faults;
        }
        // Until this matches, data_size and data_crc may be damaged, so nothing is concluded from
        // them before it.
        const uint32_t hcrc = uimage_header_crc(header_.data());
        if (hcrc != h_.header_crc) {
            faults.push_back({FaultKind::kernel_header_crc,
                              "kernel header CRC is " + hex32(hcrc) + ", the header records " + hex32(h_.header_crc)});
            return faults;
        }
        const uint64_t needed = UImageHeader::kSize + uint64_t(h_.data_size);
        // Returns because the CRC has then run over only part of the data, and a mismatch would
        // say nothing new.
        if (needed > seen_) {
            faults.push_back({FaultKind::kernel_cut_short,
                              "kernel is cut short: its header records " + std::to_string(h_.data_size) +
                                  " data bytes (" + std::to_string(needed) + " with the header), the image holds " +
                                  std::to_string(seen_)});
            return faults;
        }
        // A capacity of 0 means no limit. There is no return here, so a kernel that is too long
        // can also be reported for its data CRC.
        if (capacity_ && needed > capacity_)
            faults.push_back({FaultKind::kernel_too_long, "kernel of " + std::to_string(needed) +
                                                              " bytes does not fit the " + std::to_string(capacity_) +
                                                              " bytes the device loads"});
        // The register is kept uninverted while streaming; this is the final inversion. With no
        // data it gives 0.
        const uint32_t dcrc = ~crc_;
        if (dcrc != h_.data_crc)
            faults.push_back({FaultKind::kernel_data_crc,
                              "kernel data CRC is " + hex32(dcrc) + ", its header records " + hex32(h_.data_crc)});
        return faults;
    }

private:
    uint64_t capacity_;
    Window header_{0, UImageHeader::kSize};
    bool parsed_ = false;
    UImageHeader h_;
    uint64_t seen_ = 0;
    uint32_t crc_ = 0xFFFFFFFFu;
};

// UBI's on-flash headers (big-endian) and UBIFS's superblock (little-endian).
constexpr uint32_t kEcMagic = 0x55424923;   // "UBI#"
constexpr uint32_t kVidMagic = 0x55424921;  // "UBI!"
constexpr size_t kUbiHeaderSize = 64;
// The CRC covers the first 60 bytes of a header; the last four hold the CRC itself.
constexpr size_t kUbiCrcBytes = 60;
// UBI's own volume table lives in this volume, so its LEB 0 must not be taken for the start of a
// filesystem.
constexpr uint32_t kLayoutVolume = 0x7FFFEFFF;
constexpr uint32_t kUbifsMagic = 0x06101831;
constexpr uint8_t kUbifsSuperblockNode = 6;
constexpr size_t kUbifsSuperblockSize = 4096;

// Cuts the stream into erase blocks, collects both headers of each, and judges them when the block
// ends. The volume headers also lead it to the one block whose data should open with the UBIFS
// superblock.
class UbiChecker final : public Checker {
public:
    explicit UbiChecker(const UbiGeometry &g)
        : g_(g), vid_(g.vid_offset, kUbiHeaderSize), sb_(0, kUbifsSuperblockSize) {}

    void take(const uint8_t *p, size_t n) override {
        // Without a block size there is nothing to divide by: bytes are counted, and judge()
        // reports no fault.
        if (g_.peb_size == 0) {
            seen_ += n;
            return;
        }
        // Pieces end at the volume header's end and at the block's, so the
        // header is read before the data behind it passes.
        const uint64_t vid_end = uint64_t(g_.vid_offset) + kUbiHeaderSize;
        while (n > 0) {
            const uint64_t in_block = seen_ % g_.peb_size;
            // With 131072-byte blocks and the volume header at 2048, vid_end is 2112, so a whole
            // block passes as 2112 and then 128960 bytes. Where the header does not end inside the
            // block, the block's end is the only stop.
            const uint64_t stop = in_block < vid_end && vid_end < g_.peb_size ? vid_end : g_.peb_size;
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, stop - in_block));
            ec_.take(in_block, p, piece);
            vid_.take(in_block, p, piece);
            // The flag can turn on at the end of the volume header, so the data behind it arrives
            // in a later piece, when the window is already listening.
            if (want_superblock_) sb_.take(in_block, p, piece);
            seen_ += piece;
            p += piece;
            n -= piece;
            // The superblock lies in the data of the block whose volume
            // header names the first LEB of the first volume.
            if (in_block + piece == vid_end) note_vid_for_superblock();
            if (in_block + piece == g_.peb_size) end_block();
        }
    }

    // Moves the position without filling the windows. Blocks still end here, so one whose head
    // went through take() is checked when its tail is skipped. The headers themselves must not be
    // skipped, or end_block() would judge bytes that are not this block's.
    void skip(uint64_t n) override {
        if (g_.peb_size == 0) {
            seen_ += n;
            return;
        }
        while (n > 0) {
            const uint64_t in_block = seen_ % g_.peb_size;
            const uint64_t piece = std::min<uint64_t>(n, g_.peb_size - in_block);
            seen_ += piece;
            n -= piece;
            if (in_block + piece == g_.peb_size) end_block();
        }
    }

    std::vector<Fault> judge() override {
        // Moves the collected faults out, so judge() is meant for one call, after the last byte.
        std::vector<Fault> faults = std::move(faults_);
        if (g_.peb_size == 0) return faults;
        if (seen_ == 0)
            faults.push_back({FaultKind::ubi_empty, "is empty: a UBI image needs at least one erase block"});
        if (seen_ % g_.peb_size != 0)
            faults.push_back({FaultKind::ubi_partial_block,
                              "of " + std::to_string(seen_) + " bytes is not a whole number of " +
                                  std::to_string(g_.peb_size) + "-byte erase blocks: ubiformat refuses it"});
        // Rounds up, so a partial block takes a whole one: 300000 bytes in 131072-byte blocks
        // count as 3.
        const uint64_t blocks = (seen_ + g_.peb_size - 1) / g_.peb_size;
        // A max_pebs of 0 means no limit.
        if (g_.max_pebs && blocks > g_.max_pebs)
            faults.push_back({FaultKind::ubi_too_many_blocks,
                              "takes " + std::to_string(blocks) + " erase blocks; the partition has room for " +
                                  std::to_string(g_.max_pebs) + " (its good blocks less ubiformat's reserve)"});
        // Added only when nothing else is wrong, since another fault may be the very reason why no
        // superblock was found.
        if (faults.empty() && !superblock_seen_)
            faults.push_back({FaultKind::ubi_no_ubifs, "holds no volume with a UBIFS superblock"});
        return faults;
    }

private:
    void block_fault(const std::string &what) {
        // One line for the first few blocks; a wholly foreign image would
        // otherwise give a line per block.
        if (++block_faults_ <= 3)
            faults_.push_back({FaultKind::ubi_block, "erase block " + std::to_string(block_) + " (byte " +
                                                         std::to_string(uint64_t(block_) * g_.peb_size) +
                                                         "): " + what});
        else if (block_faults_ == 4)
            faults_.push_back({FaultKind::ubi_more_blocks, "and more erase blocks with faults"});
    }

    void note_vid_for_superblock() {
        // The first match in image order wins; later volumes are not looked at.
        if (superblock_block_ || want_superblock_) return;
        const uint8_t *v = vid_.data();
        // Only the magic is looked at here; check_vid() judges the header's CRC at the end of the
        // block.
        if (load_be32(v) != kVidMagic) return;
        const uint32_t vol_id = load_be32(v + 8), lnum = load_be32(v + 12);
        if (vol_id == kLayoutVolume || lnum != 0) return;
        want_superblock_ = true;
        // The window could not be placed usefully before this block was known. It now starts at
        // the block's data, which lies behind the volume header just read.
        sb_.restart(g_.data_offset);
    }

    // The checks come before the restarts and the increment, because they read the windows and
    // name the block by block_.
    void end_block() {
        check_ec();
        check_vid();
        if (want_superblock_) {
            want_superblock_ = false;
            superblock_block_ = true;
            check_superblock();
        }
        ec_.restart(0);
        vid_.restart(g_.vid_offset);
        ++block_;
    }

    void check_ec() {
        const uint8_t *h = ec_.data();
        if (load_be32(h) != kEcMagic) {
            block_fault("no erase-counter header (magic " + hex32(load_be32(h)) + ", UBI needs \"UBI#\")");
            return;
        }
        // No return: the CRC is still compared, and can add a fault of its own.
        if (h[4] != 1) block_fault("erase-counter header of version " + std::to_string(h[4]) + ", UBI reads 1");
        // UBI stores the register without a final inversion, so it is compared as it is, unlike
        // the kernel's CRCs.
        const uint32_t crc = crc::active()(0xFFFFFFFFu, h, kUbiCrcBytes);
        if (crc != load_be32(h + 60)) {
            block_fault("erase-counter header CRC is " + hex32(crc) + ", the header records " +
                        hex32(load_be32(h + 60)));
            return;
        }
        // The offsets are read after the CRC has matched, so a difference means an image made for
        // another NAND layout rather than damage.
        const uint32_t vid = load_be32(h + 16), data = load_be32(h + 20);
        if (vid != g_.vid_offset || data != g_.data_offset)
            block_fault("made for VID header offset " + std::to_string(vid) + " and data offset " +
                        std::to_string(data) + "; this NAND needs " + std::to_string(g_.vid_offset) + " and " +
                        std::to_string(g_.data_offset));
    }

    void check_vid() {
        // The header would reach past the block's end, so its window can never fill and there is
        // nothing to judge.
        if (g_.vid_offset + kUbiHeaderSize > g_.peb_size) return;
        const uint8_t *v = vid_.data();
        // An erased volume header: the block holds no data yet.
        if (std::all_of(v, v + kUbiHeaderSize, [](uint8_t b) { return b == 0xFF; })) return;
        if (load_be32(v) != kVidMagic) {
            block_fault("no volume header at byte " + std::to_string(g_.vid_offset) + " (magic " + hex32(load_be32(v)) +
                        ", UBI needs \"UBI!\")");
            return;
        }
        const uint32_t crc = crc::active()(0xFFFFFFFFu, v, kUbiCrcBytes);
        if (crc != load_be32(v + 60))
            block_fault("volume header CRC is " + hex32(crc) + ", the header records " + hex32(load_be32(v + 60)));
    }

    void check_superblock() {
        const uint8_t *s = sb_.data();
        // 48 bytes cover every field read below, the last of which ends at byte 40. The count is
        // short when the data area ends early.
        if (sb_.got() < 48 || load_le32(s) != kUbifsMagic || s[20] != kUbifsSuperblockNode) {
            faults_.push_back({FaultKind::ubifs_superblock,
                               "first volume holds no UBIFS superblock (erase block " + std::to_string(block_) + ")"});
            // Means that a superblock was looked for in its place, not that it is sound; the fault
            // above carries the verdict.
            superblock_seen_ = true;
            return;
        }
        superblock_seen_ = true;
        const uint32_t len = load_le32(s + 16);
        // The lower bound keeps len - 8 from wrapping and puts the fields below under the CRC; the
        // upper bound keeps the CRC within the bytes collected.
        if (len < 48 || len > sb_.got()) {
            faults_.push_back(
                {FaultKind::ubifs_superblock, "UBIFS superblock of " + std::to_string(len) + " bytes is cut short"});
            return;
        }
        // The magic and the CRC field lie outside the sum: a node of 4096 bytes is summed over
        // 4088, from byte 8.
        const uint32_t crc = crc::active()(0xFFFFFFFFu, s + 8, len - 8);
        if (crc != load_le32(s + 4)) {
            faults_.push_back({FaultKind::ubifs_superblock, "UBIFS superblock CRC is " + hex32(crc) +
                                                                ", the node records " + hex32(load_le32(s + 4))});
            return;
        }
        const uint32_t min_io = load_le32(s + 32), leb = load_le32(s + 36);
        // A logical block is what the two headers leave: 131072 - 4096 = 126976 bytes.
        const uint32_t want_leb = g_.peb_size - g_.data_offset;
        if (min_io != g_.min_io || leb != want_leb)
            faults_.push_back({FaultKind::ubifs_geometry, "UBIFS made for LEB size " + std::to_string(leb) +
                                                              " and minimum I/O " + std::to_string(min_io) +
                                                              "; this NAND's volumes have " + std::to_string(want_leb) +
                                                              " and " + std::to_string(g_.min_io)});
    }

    UbiGeometry g_;
    Window ec_{0, kUbiHeaderSize};
    Window vid_;
    Window sb_;
    bool want_superblock_ = false;   // the current block holds the superblock
    bool superblock_block_ = false;  // that block was found
    bool superblock_seen_ = false;
    uint64_t seen_ = 0;
    uint32_t block_ = 0;
    int block_faults_ = 0;
    std::vector<Fault> faults_;
};

// ext4's checksum: CRC-32C, reflected, register from all ones, no
// inversion on exit.
uint32_t crc32c(uint32_t reg, const uint8_t *p, size_t n) {
    // Built once, on the first call; C++ makes the initialization of a local static wait for other
    // threads.
    static const auto table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight steps, one per bit, low bit first. Entry 128 shifts down to 1 in seven steps,
            // and the eighth leaves the polynomial 0x82F63B78 itself.
            for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    while (n--) reg = table[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
    return reg;
}

constexpr uint64_t kExt4SuperblockAt = 1024;
constexpr size_t kExt4SuperblockSize = 1024;
constexpr uint16_t kExt4Magic = 0xEF53;
constexpr uint32_t kIncompat64Bit = 0x80;
constexpr uint32_t kRoCompatMetadataCsum = 0x400;
// The last four bytes of the superblock, so the checksum covers the 1020 bytes in front of it.
constexpr size_t kExt4ChecksumAt = 0x3FC;

// Keeps just the superblock and a byte count. It inherits the default skip(), so skipped bytes
// arrive as zeros, and a skipped superblock would fail on its magic.
class Ext4Checker final : public Checker {
public:
    explicit Ext4Checker(uint64_t capacity) : capacity_(capacity) {}

    void take(const uint8_t *p, size_t n) override {
        sb_.take(seen_, p, n);
        seen_ += n;
    }

    std::vector<Fault> judge() override {
        std::vector<Fault> faults;
        if (!sb_.full()) {
            faults.push_back(
                {FaultKind::ext4_short,
                 "of " + std::to_string(seen_) + " bytes is shorter than an ext4 superblock (bytes 1024 to 2047)"});
            return faults;
        }
        const uint8_t *s = sb_.data();
        // Byte 56 of the superblock is byte 1080 of the image.
        if (le16(s + 56) != kExt4Magic) {
            faults.push_back(
                {FaultKind::ext4_magic, "is not an ext4 filesystem (no superblock magic 0xEF53 at byte 1080)"});
            return faults;
        }
        const uint32_t ro_compat = load_le32(s + 0x64), incompat = load_le32(s + 0x60);
        // Filesystems without this feature keep no checksum there, so the field is compared only
        // when the flag is set.
        if (ro_compat & kRoCompatMetadataCsum) {
            const uint32_t crc = crc32c(0xFFFFFFFFu, s, kExt4ChecksumAt);
            if (crc != load_le32(s + kExt4ChecksumAt)) {
                faults.push_back({FaultKind::ext4_checksum, "ext4 superblock checksum is " + hex32(crc) +
                                                                ", the superblock records " +
                                                                hex32(load_le32(s + kExt4ChecksumAt))});
                return faults;
            }
        }
        const uint32_t log_block = load_le32(s + 24);
        uint64_t blocks = load_le32(s + 4);
        // The upper half of the block count has meaning only with the 64-bit feature; without it
        // those bytes are ignored.
        if (incompat & kIncompat64Bit) blocks |= uint64_t(load_le32(s + 0x150)) << 32;
        // Codes up to 6 give blocks of up to 64 KiB, and the limit also bounds the shift below.
        // The field at byte 32 is the number of blocks per group, which cannot be zero.
        if (log_block > 6 || blocks == 0 || load_le32(s) == 0 || load_le32(s + 32) == 0) {
            faults.push_back({FaultKind::ext4_unsound, "ext4 superblock is not sound (block size code " +
                                                           std::to_string(log_block) + ", " + std::to_string(blocks) +
                                                           " blocks, " + std::to_string(load_le32(s)) + " inodes)"});
            return faults;
        }
        // Code 2 gives 1024 << 2 = 4096 bytes; with 262144 blocks the filesystem takes 1 GiB.
        const uint64_t block_size = uint64_t(1024) << log_block;
        const uint64_t bytes = blocks * block_size;
        // The size is what the superblock claims, not the bytes seen, and a capacity of 0 means no
        // limit.
        if (capacity_ && bytes > capacity_)
            faults.push_back({FaultKind::ext4_too_large,
                              "ext4 filesystem of " + std::to_string(blocks) + " blocks of " +
                                  std::to_string(block_size) + " bytes (" + std::to_string(bytes) +
                                  " bytes) is larger than its partition (" + std::to_string(capacity_) + " bytes)"});
        return faults;
    }

private:
    uint64_t capacity_;
    Window sb_{kExt4SuperblockAt, kExt4SuperblockSize};
    uint64_t seen_ = 0;
};

}  // namespace

// Reads big-endian fields and checks none of them; the caller provides at least 28 bytes and
// judges the magic and the CRC itself.
UImageHeader parse_uimage_header(const uint8_t *b) {
    UImageHeader h;
    h.magic = load_be32(b);
    h.header_crc = load_be32(b + 4);
    h.data_size = load_be32(b + 12);
    h.data_crc = load_be32(b + 24);
    return h;
}

uint32_t uimage_header_crc(const uint8_t *bytes) {
    uint8_t copy[UImageHeader::kSize];
    std::memcpy(copy, bytes, sizeof copy);
    // The field cannot cover itself, so it counts as zero. This is done on a copy, and the
    // caller's bytes stay as they were.
    std::memset(copy + 4, 0, 4);
    return ~running_crc(0xFFFFFFFFu, copy, sizeof copy);
}

std::unique_ptr<Checker> uimage_checker(uint64_t capacity) { return std::make_unique<UImageChecker>(capacity); }

UbiGeometry ubi_geometry(uint32_t peb_size, uint32_t page_size, uint32_t subpage_size, uint64_t max_pebs) {
    UbiGeometry g;
    g.peb_size = peb_size;
    g.min_io = page_size;
    g.vid_offset = subpage_size ? subpage_size : page_size;
    // Rounds the end of the volume header up to a page. With 2048-byte pages and no sub-pages the
    // header is at 2048 and the data at 4096; with 512-byte sub-pages they are at 512 and 2048. A
    // page size of 0 gives 0 instead of a division by zero.
    g.data_offset = page_size ? (g.vid_offset + uint32_t(kUbiHeaderSize) + page_size - 1) / page_size * page_size : 0;
    g.max_pebs = max_pebs;
    return g;
}

std::unique_ptr<Checker> ubi_checker(const UbiGeometry &geometry) { return std::make_unique<UbiChecker>(geometry); }

uint64_t ubi_head_bytes(const UbiGeometry &g) {
    // With data at 4096 this is 8192 bytes. A smaller erase block is read whole.
    return std::min<uint64_t>(g.peb_size, uint64_t(g.data_offset) + kUbifsSuperblockSize);
}

// Calls judge(), so use one or the other, once, after the last byte.
std::vector<std::string> Checker::finish() {
    std::vector<std::string> lines;
    for (Fault &f : judge()) lines.push_back(std::move(f.text));
    return lines;
}

// Feeds zeros through take(), so positions, windows and CRCs move on as for real bytes: 10000
// bytes go as 4096, 4096 and 1808.
void Checker::skip(uint64_t size) {
    static const uint8_t zeros[4096] = {};
    while (size > 0) {
        const size_t piece = size < sizeof zeros ? size_t(size) : sizeof zeros;
        take(zeros, piece);
        size -= piece;
    }
}

std::unique_ptr<Checker> ext4_checker(uint64_t capacity) { return std::make_unique<Ext4Checker>(capacity); }

}  // namespace fw::content
