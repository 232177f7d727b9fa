// SPDX-License-Identifier: MIT
#include "sim/tools/ubi_tools.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "fwupgrade.h"
#include "sim/tools/tool_dialect.h"

namespace fwsim {
namespace {

using ull = unsigned long long;

// UBI's on-flash layout for 2048-byte pages without subpages: the
// erase-counter header in page 0 of a block, the volume-identifier header
// in page 1, data from page 2.
constexpr uint32_t kVidHeaderOffset = 2048;
constexpr uint32_t kDataOffset = 4096;
constexpr uint32_t kLayoutVolumeId = 0x7FFFEFFF;
constexpr size_t kHeaderSize = 64;
// 168 bytes of fields followed by their four-byte CRC.
constexpr size_t kVtblRecordSize = 172;
constexpr uint32_t kImageSeq = 0x2A5F03C1;

// UBI's CRC-32 is the package's: the reflected polynomial, seeded with all
// ones, not inverted.
uint32_t ubi_crc(const std::string &bytes, size_t len) {
    // len stops short of the CRC field itself: 60 for the two headers and 168 for a volume table
    // record.
    return fw_crc32(0xFFFFFFFFu, bytes.data(), static_cast<int>(len));
}

// Most significant byte first, as UBI stores its numbers: 2048 in four bytes becomes 00 00 08 00.
// The string must already reach at + bytes, since nothing is appended.
void put_be(std::string &b, size_t at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = char((v >> (8 * (bytes - 1 - i))) & 0xFF);
}

uint64_t get_be(const std::string &b, size_t at, int bytes) {
    uint64_t v = 0;
    // Without the cast a byte of 0x80 or more could be sign-extended where char is signed and
    // overwrite the higher bits of v.
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Fields that are not set stay zero, among them the erase counter at offset 8, so each block
// formatted here starts with a count of 0. The CRC has to be written last because it covers the 60
// bytes before it.
std::string ec_header() {
    std::string h(kHeaderSize, '\0');
    h.replace(0, 4, "UBI#");
    h[4] = 1;
    put_be(h, 16, kVidHeaderOffset, 4);
    put_be(h, 20, kDataOffset, 4);
    put_be(h, 24, kImageSeq, 4);
    put_be(h, 60, ubi_crc(h, 60), 4);
    return h;
}

std::string vid_header(uint32_t lnum) {
    std::string h(kHeaderSize, '\0');
    h.replace(0, 4, "UBI!");
    h[4] = 1;
    h[5] = 1;  // dynamic
    h[7] = 5;  // the layout volume: reject an image without it
    put_be(h, 8, kLayoutVolumeId, 4);
    put_be(h, 12, lnum, 4);
    put_be(h, 24, 2, 4);  // used blocks of the layout volume
    // The sequence number, 1 for the first copy and 2 for the second, so that the two copies never
    // carry the same one.
    put_be(h, 40, lnum + 1, 8);
    put_be(h, 60, ubi_crc(h, 60), 4);
    return h;
}

// Builds one slot of the volume table. A reserved_blocks of 0 marks the slot as unused, which is
// what ubi_scan tests in the first record. The name starts at byte 16 and at most 127 bytes of it
// are copied, so the last byte of its 128-byte field stays zero.
std::string vtbl_record(uint32_t reserved_blocks, const std::string &name) {
    std::string r(kVtblRecordSize, '\0');
    put_be(r, 0, reserved_blocks, 4);
    put_be(r, 4, 1, 4);  // alignment
    r[12] = 1;           // dynamic
    put_be(r, 14, name.size(), 2);
    name.copy(&r[16], std::min<size_t>(name.size(), 127));
    r[144] = 1;  // autoresize: the volume fills the device
    put_be(r, 168, ubi_crc(r, 168), 4);
    return r;
}

std::string read_block_part(NandFile &dev, uint64_t at, size_t len) {
    std::string out(len, '\0');
    // All or nothing: a failed read gives an empty string, which ubi_scan recognizes by comparing
    // the size with what it asked for.
    if (!nand_read_at(dev.fd.get(), &out[0], len, at)) return "";
    return out;
}

// The MTD device a UBI node belongs to ("" when the node is not there).
std::string node_device(const std::string &node) {
    std::ifstream in(node);
    std::string path;
    std::getline(in, path);
    return path;
}

bool write_node(const std::string &node, const std::string &mtd) {
    std::ofstream out(node, std::ios::trunc);
    out << mtd << "\n";
    return bool(out);
}

// The UBI device nodes of root's /dev that belong to mtd.
std::vector<std::string> nodes_of(const std::string &root, const std::string &mtd) {
    // The prefix "ubi" matches both the device node and its volume node, so for an attached device
    // with a volume the result holds ubi0 and ubi0_0. The MTD path is compared as text and has to
    // be spelled as it was at the attach. Without a /dev directory the result is empty.
    std::vector<std::string> out;
    const std::string dir = root + "/dev";
    DIR *d = ::opendir(dir.c_str());
    if (!d) return out;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strncmp(e->d_name, "ubi", 3) != 0) continue;
        const std::string node = dir + "/" + e->d_name;
        if (node_device(node) == mtd) out.push_back(node);
    }
    ::closedir(d);
    return out;
}

// The arguments, the device, the image's size and the count of good blocks are all checked before
// the first erase, so a refused command leaves the flash as it was.
int ubiformat(const std::string &root, const std::vector<std::string> &args) {
    const std::string tool = "ubiformat";
    ToolArgs a;
    if (!parse_tool_args(tool, args, a)) return 1;
    if (a.operands.size() != 1) return tool_fail(tool, "one MTD device expected");
    const ToolArgs::Value &file = a.value('f'), &offset = a.value('o'), &length = a.value('S');
    if (!file.given && (offset.given || length.given))
        return tool_fail(tool, "an offset or a length (-o, -S) needs an image file (-f)");
    NandFile dev;
    if (!open_nand(tool, a.operands[0], O_RDWR, dev, root)) return 1;
    if (dev.size % kNandEraseBlock != 0)
        return tool_fail(tool, "%s: %llu bytes are not whole erase blocks", dev.path.c_str(), ull(dev.size));
    // The headers are written only when the erase returned 0. The || also turns either failure
    // into status 1.
    if (!file.given) return erase_blocks(tool, dev, 0, dev.size) || ubi_format_empty(tool, dev);

    InputRange in;
    // Without -o the offset is the slot's default 0. A missing -S leaves a number of 0 too, so
    // given is passed along to tell it from a length that was asked for.
    if (!open_input_range(tool, file.text, offset.number, length.given, length.number, in)) return 1;
    const uint64_t len = in.length;
    if (len % kNandEraseBlock != 0)
        return tool_fail(tool, "%s: image of %llu bytes is not a multiple of the erase block size (%llu)",
                         file.text.c_str(), ull(len), ull(kNandEraseBlock));
    if (len > dev.size)
        return tool_fail(tool, "%s: image of %llu bytes does not fit into %s (%llu bytes)", file.text.c_str(), ull(len),
                         dev.path.c_str(), ull(dev.size));
    // The image's blocks go onto the good blocks in order, bad ones skipped.
    const std::vector<uint64_t> good = dev.good_blocks();
    const uint64_t image_blocks = len / kNandEraseBlock;
    // The size check above counts bad blocks as room. On a device of 10 blocks with 2 bad ones, an
    // image of 9 blocks passes that check and is stopped here, because good holds only 8.
    if (image_blocks > good.size())
        return tool_fail(tool, "%s: image of %llu erase blocks is too large for the %llu good blocks of %s",
                         file.text.c_str(), ull(image_blocks), ull(good.size()), dev.path.c_str());
    if (erase_blocks(tool, dev, 0, dev.size) != 0) return 1;
    for (uint64_t b : dev.bad_blocks) std::printf("eraseblock %llu is bad, skipped\n", ull(b));
    const uint64_t block_pages = kNandEraseBlock / kNandPageSize;
    // Image block i goes to good[i]: with block 1 bad, good is 0, 2, 3 and so on, and image block
    // 1 lands in block 2. The check against good.size() keeps the index in range.
    for (uint64_t i = 0; i < image_blocks; ++i) {
        // Pages that are all 0xFF in the image stay erased, as a formatter leaves them.
        const uint64_t from = in.offset + i * kNandEraseBlock;
        // The callback fills the buffer with page n of this image block, counted from the block's
        // start. It prints its own message before it returns false, because only there are the
        // file name and errno at hand.
        int r = program_pages(
            tool, dev, good[i] * kNandEraseBlock, block_pages,
            [&](uint64_t n, std::string &page) {
                if (nand_read_at(in.fd.get(), &page[0], kNandPageSize, from + n * kNandPageSize)) return true;
                tool_fail(tool, "%s: read failed: %s", file.text.c_str(), std::strerror(errno));
                return false;
            },
            true);
        if (r != 0) return r;
    }
    // The good blocks past the image get their erase-counter headers.
    for (uint64_t i = image_blocks; i < good.size(); ++i)
        if (program_bytes(tool, dev, good[i] * kNandEraseBlock, ec_header()) != 0) return 1;
    return 0;
}

// Being attached is a matter of node files alone: this tool creates them with the MTD path inside,
// ubimkvol reads the path back to find the flash, and ubidetach deletes them.
int ubiattach(const std::string &root, const std::vector<std::string> &args) {
    const std::string tool = "ubiattach";
    ToolArgs a;
    if (!parse_tool_args(tool, args, a)) return 1;
    const ToolArgs::Value &mtd = a.value('p'), &number = a.value('d');
    if (!mtd.given || !number.given || !a.operands.empty())
        return tool_fail(tool, "usage: ubiattach -p MTD_DEVICE -d UBI_NUMBER");
    NandFile dev;
    if (!open_nand(tool, mtd.text, O_RDONLY, dev, root)) return 1;
    const std::string node = root + "/dev/ubi" + std::to_string(number.number);
    if (::access(node.c_str(), F_OK) == 0)
        return tool_fail(tool, "UBI device %llu already exists (%s)", ull(number.number), node_device(node).c_str());
    // The check above guards the UBI number and this one the MTD device, so neither can be used
    // for two attachments at once.
    if (!nodes_of(root, mtd.text).empty()) return tool_fail(tool, "%s is already attached", mtd.text.c_str());
    const UbiScan scan = ubi_scan(dev);
    if (!scan.ubi)
        return tool_fail(tool, "%s: no UBI headers found: the device does not hold UBI (format it first)",
                         mtd.text.c_str());
    // The volume node is tried only when the scan found volume 0 and the device node was written.
    if (!write_node(node, mtd.text) || (scan.volume && !write_node(node + "_0", mtd.text)))
        return tool_fail(tool, "cannot create %s: %s", node.c_str(), std::strerror(errno));
    std::printf("UBI device number %llu, %s %s\n", ull(number.number), scan.volume ? "volume 0:" : "no volumes",
                scan.volume ? scan.name.c_str() : "");
    return 0;
}

int ubidetach(const std::string &root, const std::vector<std::string> &args) {
    const std::string tool = "ubidetach";
    ToolArgs a;
    if (!parse_tool_args(tool, args, a)) return 1;
    const ToolArgs::Value &mtd = a.value('p');
    if (!mtd.given || !a.operands.empty()) return tool_fail(tool, "usage: ubidetach -p MTD_DEVICE");
    const std::vector<std::string> nodes = nodes_of(root, mtd.text);
    if (nodes.empty()) return tool_fail(tool, "%s is not attached", mtd.text.c_str());
    // A mounted volume keeps its device attached.
    std::ifstream mounts(root + "/proc/mounts");
    // The first word of each line is the mounted source and getline drops the rest. When the
    // mounts file cannot be read the loop does not run and nothing counts as mounted. Node paths
    // here begin with root, so a source has to be spelled that way to match.
    std::string source, rest;
    while (mounts >> source && std::getline(mounts, rest))
        for (const std::string &n : nodes)
            if (n == source) return tool_fail(tool, "%s: device busy (%s is mounted)", mtd.text.c_str(), n.c_str());
    // Reached only after every node was compared with every mount, so a busy device keeps all its
    // nodes.
    for (const std::string &n : nodes) ::unlink(n.c_str());
    return 0;
}

int ubimkvol(const std::string &root, const std::vector<std::string> &args) {
    const std::string tool = "ubimkvol";
    ToolArgs a;
    if (!parse_tool_args(tool, args, a)) return 1;
    const ToolArgs::Value &name = a.value('N');
    if (a.operands.size() != 1 || !name.given || !a.has('m'))
        return tool_fail(tool, "usage: ubimkvol UBI_DEVICE -m -N NAME (only a volume filling the device)");
    const std::string &node = a.operands[0];
    const std::string mtd = node_device(node);
    // An empty path means that the node file is missing or that its first line is empty.
    if (mtd.empty()) return tool_fail(tool, "%s: no such UBI device (not attached)", node.c_str());
    NandFile dev;
    if (!open_nand(tool, mtd, O_RDWR, dev, root)) return 1;
    const UbiScan scan = ubi_scan(dev);
    if (scan.volume) return tool_fail(tool, "%s: volume 0 (%s) already exists", node.c_str(), scan.name.c_str());
    // The volume table goes to flash before the node appears, so a failed write leaves no node for
    // a volume that is not there.
    if (ubi_make_volume(tool, dev, name.text) != 0) return 1;
    if (!write_node(node + "_0", mtd))
        return tool_fail(tool, "cannot create %s_0: %s", node.c_str(), std::strerror(errno));
    std::printf("Set volume size to %llu\nVolume ID 0, size %llu LEBs, name \"%s\"\n",
                ull(dev.size - dev.size / kNandEraseBlock * kDataOffset), ull(dev.size / kNandEraseBlock - 4),
                name.text.c_str());
    return 0;
}

}  // namespace

// Needs erased blocks, since the header is programmed into page 0 of each good one. ubiformat
// erases the whole device just before the call.
int ubi_format_empty(const std::string &tool, NandFile &dev) {
    for (uint64_t b : dev.good_blocks())
        if (program_bytes(tool, dev, b * kNandEraseBlock, ec_header()) != 0) return 1;
    return 0;
}

int ubi_make_volume(const std::string &tool, NandFile &dev, const std::string &name) {
    const std::vector<uint64_t> good = dev.good_blocks();
    const uint64_t blocks = good.size();
    // Six good blocks leave a volume of two. The limit also keeps blocks - 4 below from wrapping
    // around and good[1] in range.
    if (blocks < 6) return tool_fail(tool, "%s: too few good erase blocks for a volume", dev.path.c_str());
    // The layout volume takes blocks 0 and 1 (two copies of the volume
    // table); a few more are kept for wear levelling and bad blocks.
    const uint32_t reserved = static_cast<uint32_t>(blocks - 4);
    // Volume 0 has to be the first record, the one ubi_scan looks at. With the 127 unused records
    // after it the table takes 128 * 172 = 22016 bytes.
    std::string table = vtbl_record(reserved, name);
    const std::string empty = vtbl_record(0, "");
    for (int i = 1; i < 128; ++i) table += empty;
    // The two copies in the first two good blocks.
    for (uint32_t copy = 0; copy < 2; ++copy) {
        const uint64_t at = good[copy] * kNandEraseBlock;
        std::string page0 = read_block_part(dev, at, kNandPageSize);
        // A formatted block already has its erase-counter header, and page 0 must not be
        // programmed a second time without an erase. A page still all 0xFF belongs to a device
        // that was attached while fully erased, so its header is written now.
        if (page0.find_first_not_of('\xFF') == std::string::npos && program_bytes(tool, dev, at, ec_header()) != 0)
            return 1;
        if (program_bytes(tool, dev, at + kVidHeaderOffset, vid_header(copy)) != 0 ||
            program_bytes(tool, dev, at + kDataOffset, table) != 0)
            return 1;
    }
    return 0;
}

// Walks the good blocks until it meets one of the layout volume and takes the volume's name from
// the first table record there. Blocks with an erase-counter header but other contents only prove
// that the device holds UBI.
UbiScan ubi_scan(NandFile &dev) {
    UbiScan scan;
    bool erased = true;
    for (uint64_t at = 0; at + kNandEraseBlock <= dev.size; at += kNandEraseBlock) {
        if (dev.bad(at / kNandEraseBlock)) continue;
        const std::string ec = read_block_part(dev, at, kHeaderSize);
        if (ec.size() != kHeaderSize) break;
        if (ec.compare(0, 4, "UBI#") != 0) {
            // One block that starts with neither the magic nor 64 bytes of 0xFF clears this for
            // good, and without any UBI header the device then does not count as UBI.
            erased &= ec.find_first_not_of('\xFF') == std::string::npos;
            continue;
        }
        scan.ubi = true;
        const uint64_t vid_at = get_be(ec, 16, 4), data_at = get_be(ec, 20, 4);
        // The offsets come from the flash, so images with another page layout can be read too. The
        // bounds keep both reads inside this block, and the 64-bit sums cannot overflow because
        // each offset has only four bytes.
        if (vid_at + kHeaderSize > kNandEraseBlock || data_at + kVtblRecordSize > kNandEraseBlock) continue;
        const std::string vid = read_block_part(dev, at + vid_at, kHeaderSize);
        if (vid.size() != kHeaderSize || vid.compare(0, 4, "UBI!") != 0 || get_be(vid, 8, 4) != kLayoutVolumeId)
            continue;
        const std::string rec = read_block_part(dev, at + data_at, kVtblRecordSize);
        if (rec.size() == kVtblRecordSize && get_be(rec, 0, 4) != 0) {
            // The stored length can be as large as 65535. Cut to 127, the name ends at byte 143 at
            // the latest, well inside the 172-byte record.
            const size_t len = std::min<size_t>(get_be(rec, 14, 2), 127);
            scan.volume = true;
            scan.name = rec.substr(16, len);
        }
        // The first layout block found settles the answer, even when its first record is unused;
        // the second copy is not read.
        break;
    }
    // An all-erased device attaches as an empty UBI device.
    if (!scan.ubi && erased) scan.ubi = true;
    return scan;
}

int ubi_tool(const std::string &root, const std::string &name, const std::vector<std::string> &args) {
    if (name == "ubiformat") return ubiformat(root, args);
    if (name == "ubiattach") return ubiattach(root, args);
    if (name == "ubidetach") return ubidetach(root, args);
    if (name == "ubimkvol") return ubimkvol(root, args);
    return tool_fail(name, "not a UBI tool of the device");
}

}  // namespace fwsim
