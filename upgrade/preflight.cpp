// SPDX-License-Identifier: MIT
#include "upgrade/preflight.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

#include "os/root.h"
#include "os/unique_fd.h"
#include "package/image_content.h"
#include "partition/backend_util.h"
#include "partition/decompressed_image.h"

namespace fw::upgrade {
namespace {

// Where each partition type's image shows what it is.
constexpr uint64_t kExt4MagicAt = 1024 + 56;  // s_magic in the superblock
constexpr unsigned char kExt4Magic[] = {0x53, 0xEF};
constexpr uint64_t kUbiMagicAt = 0;  // the first erase-counter header
constexpr unsigned char kUbiMagic[] = {'U', 'B', 'I', '#'};
constexpr size_t kHeadBytes = 2048;
constexpr size_t kPiece = 256 * 1024;
constexpr const char *kKernel = "uImage";
// ubiformat scans the partition, counts its good blocks and refuses an
// image of more blocks than that (and one that is not a whole number of
// blocks); it then writes the image's blocks to the good blocks in turn,
// skipping bad ones, and formats the blocks behind it. It keeps nothing
// back of its own. What UBI reserves (a block for wear-levelling, one for
// atomic LEB changes, its share for bad blocks) it takes at attach time
// from the blocks the image leaves, as the volume table's reservations
// say; that is the attach's judgement, not ubiformat's.
constexpr uint64_t kUbiformatReserve = 0;

std::string vformat(const char *fmt, va_list ap) {
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, ap);
    return text;
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    return text;
}

// Up to size bytes of path from offset; fewer when the file ends first.
std::string read_at(const char *path, uint64_t offset, size_t size) {
    fw::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
    std::string bytes(size, '\0');
    if (!fd) return "";
    const ssize_t n = ::pread(fd.get(), &bytes[0], size, static_cast<off_t>(offset));
    bytes.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return bytes;
}

bool has_magic(const std::string &head, uint64_t at, const unsigned char *magic, size_t size) {
    return head.size() >= at + size && std::memcmp(head.data() + at, magic, size) == 0;
}

class Check {
public:
    Check(const PlannedWrite &w, const char *package, PreflightResult &result)
        : w_(w), part_(*w.part), image_(*w.image), package_(package), result_(result) {}

    void run() {
        const char *decompressor = stored_compressed() ? fw::decompressor_word(part_.compress_type) : nullptr;
        uint64_t capacity = 0;
        if (!fw::partition_capacity(&part_, &capacity)) capacity = UINT64_MAX;
        std::string where = format("partition %s", part_.dev_path);
        if (w_.area_limit != 0 && w_.area_limit < capacity) {
            capacity = w_.area_limit;
            where = format("%s of %s", w_.area_name ? w_.area_name : "the area", part_.dev_path);
        }
        std::string head;
        if (decompressor == nullptr) {
            if (image_.size > capacity)
                fault("%s: image %d of %u bytes does not fit %s (%" PRIu64 " bytes)", part_.name, w_.index, image_.size,
                      where.c_str(), capacity);
            if (judge_stored_content(capacity == UINT64_MAX ? 0 : capacity)) return;
            result_.package_bytes_read += kHeadBytes;
            head = read_at(package_, image_.offset, image_.size < kHeadBytes ? image_.size : kHeadBytes);
        } else {
            // The kernel as the boot loader loads it, ext4 by its superblock;
            // other raw images by their length alone.
            const uint64_t room = capacity == UINT64_MAX ? 0 : capacity;
            std::unique_ptr<content::Checker> checker;
            if (is_kernel() && part_.fs_type == FS_TYPE_RAW)
                checker = content::uimage_checker(room);
            else if (part_.fs_type == FS_TYPE_EXT4)
                checker = content::ext4_checker(room);
            if (decompressed_pass(decompressor, capacity, where, checker.get()) && checker) report(*checker);
            return;
        }
        judge_kind(head);
    }

private:
    // raw and ext4 images go through the decompressor when the partition
    // says so; mtd and ubifs images are written as stored.
    bool stored_compressed() const {
        return (part_.fs_type == FS_TYPE_RAW || part_.fs_type == FS_TYPE_EXT4) &&
               fw::decompressor_word(part_.compress_type) != nullptr;
    }

    void fault(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        result_.faults.push_back(vformat(fmt, ap));
        va_end(ap);
    }

    // The device's decompressor unpacks the image once, cut one byte past
    // the capacity, and the same bytes are counted and handed to the
    // image's checker as they pass. A damaged stream fails the pipeline.
    // true when the stream is sound and fits (checker then has it all).
    bool decompressed_pass(const char *decompressor, uint64_t capacity, const std::string &where,
                           content::Checker *checker) {
        result_.package_bytes_read += image_.size;
        const fw::DecompressedImage d =
            fw::decompress_image(package_, image_, decompressor, capacity, [&](const uint8_t *bytes, size_t size) {
                if (checker) checker->take(bytes, size);
            });
        if (d.verdict == fw::DecompressedImage::too_long) {
            fault("%s: image %d decompresses (%s) to more than the %" PRIu64 " bytes of %s", part_.name, w_.index,
                  decompressor, capacity, where.c_str());
            return false;
        }
        if (d.verdict == fw::DecompressedImage::damaged) {
            fault("%s: image %d is not a sound %s stream: %s -d fails after %" PRIu64 " bytes", part_.name, w_.index,
                  decompressor, decompressor, d.bytes);
            return false;
        }
        if (is_kernel()) result_.kernel_written = d.bytes;
        return true;
    }

    bool is_kernel() const { return std::strcmp(part_.name, kKernel) == 0; }

    // One line per fault the checker found, after "NAME: image K ".
    // An image of another kind names the partition it was meant for.
    void report(content::Checker &checker) {
        for (const std::string &line : checker.finish()) {
            const char *kind = part_.fs_type == FS_TYPE_EXT4 ? "ext4" : part_.fs_type == FS_TYPE_UBIFS ? "ubifs" : "";
            if (*kind && line.rfind("is not ", 0) == 0)
                fault("%s: image %d %s for the %s partition %s", part_.name, w_.index, line.c_str(), kind,
                      part_.dev_path);
            else
                fault("%s: image %d %s", part_.name, w_.index, line.c_str());
        }
    }

    // Feeds size bytes of the image from at (within the image) to checker,
    // in pieces; false when the package ends first.
    bool feed(content::Checker &checker, uint64_t at, uint64_t size) {
        fw::UniqueFd fd(::open(package_, O_RDONLY | O_CLOEXEC));
        if (!fd) return false;
        std::vector<uint8_t> buffer(size < kPiece ? size_t(size) : kPiece);
        while (size > 0) {
            const size_t want = size < buffer.size() ? size_t(size) : buffer.size();
            const ssize_t n = ::pread(fd.get(), buffer.data(), want, static_cast<off_t>(image_.offset + at));
            if (n <= 0) return false;
            checker.take(buffer.data(), size_t(n));
            result_.package_bytes_read += uint64_t(n);
            at += uint64_t(n);
            size -= uint64_t(n);
        }
        return true;
    }

    // The content of an image written as stored, as the device will take
    // it; true when judged (else only its kind is).
    bool judge_stored_content(uint64_t capacity) {
        fw::MtdGeometry g;
        const bool mtd =
            (part_.fs_type == FS_TYPE_MTD || part_.fs_type == FS_TYPE_UBIFS) && fw::mtd_geometry(part_.dev_path, &g);
        if (part_.fs_type == FS_TYPE_MTD && mtd && g.bad_blocks != 0) {
            // nandwrite skips bad blocks: the image has the good ones only
            // (the kernel too, whatever its content).
            const uint64_t room = (g.blocks - g.bad_blocks) * g.erase_size;
            if (image_.size > room)
                fault("%s: image %d of %u bytes does not fit the %" PRIu64 " good erase blocks of %s (%" PRIu64
                      " bytes; %" PRIu64 " bad)",
                      part_.name, w_.index, image_.size, g.blocks - g.bad_blocks, part_.dev_path, room, g.bad_blocks);
        }
        if (is_kernel() && (part_.fs_type == FS_TYPE_RAW || part_.fs_type == FS_TYPE_MTD)) {
            // The boot loader reads the whole kernel: its CRC needs every byte.
            const std::unique_ptr<content::Checker> checker = content::uimage_checker(capacity);
            feed(*checker, 0, image_.size);
            report(*checker);
            return true;
        }
        if (part_.fs_type == FS_TYPE_EXT4) {
            const std::unique_ptr<content::Checker> checker = content::ext4_checker(capacity);
            feed(*checker, 0, image_.size < kHeadBytes ? image_.size : kHeadBytes);
            report(*checker);
            return true;
        }
        if (part_.fs_type == FS_TYPE_UBIFS && mtd) {
            judge_ubi(g);
            return true;
        }
        return false;
    }

    // ubiformat's input: only each erase block's headers are read.
    void judge_ubi(const fw::MtdGeometry &g) {
        const uint64_t good = g.blocks - g.bad_blocks;
        const uint64_t max = good > kUbiformatReserve ? good - kUbiformatReserve : 0;
        const content::UbiGeometry geometry = content::ubi_geometry(g.erase_size, g.page_size, g.subpage_size, max);
        const std::unique_ptr<content::Checker> checker = content::ubi_checker(geometry);
        const uint64_t head = content::ubi_head_bytes(geometry);
        for (uint64_t at = 0; at < image_.size; at += g.erase_size) {
            const uint64_t in_image = std::min<uint64_t>(g.erase_size, image_.size - at);
            const uint64_t read = std::min(head, in_image);
            if (!feed(*checker, at, read)) break;
            checker->skip(in_image - read);
        }
        report(*checker);
    }

    void judge_kind(const std::string &head) {
        if (part_.fs_type == FS_TYPE_EXT4 && !has_magic(head, kExt4MagicAt, kExt4Magic, sizeof kExt4Magic))
            fault("%s: image %d is not an ext4 filesystem (no superblock magic 0xEF53 at byte %" PRIu64
                  ") for the ext4 partition %s",
                  part_.name, w_.index, kExt4MagicAt, part_.dev_path);
        if (part_.fs_type == FS_TYPE_UBIFS && !has_magic(head, kUbiMagicAt, kUbiMagic, sizeof kUbiMagic))
            fault(
                "%s: image %d is not a UBI image (no erase-counter header \"UBI#\" at byte 0) for the ubifs "
                "partition %s",
                part_.name, w_.index, part_.dev_path);
    }

    const PlannedWrite &w_;
    const part_info &part_;
    const fw_image_entry &image_;
    const char *package_;
    PreflightResult &result_;
};

}  // namespace

void preflight_boot_table(const fw::PlatformRow &row, PreflightResult &result) {
    if (row.tables.device == nullptr || row.tables.size == 0) return;
    const std::string device = fw::rooted(row.tables.device);
    if (::access(device.c_str(), F_OK) != 0) return;
    fw::UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<uint8_t> table(row.tables.size);
    size_t got = 0;
    while (fd && got < table.size()) {
        const ssize_t n =
            ::pread(fd.get(), table.data() + got, table.size() - got, static_cast<off_t>(row.tables.offset + got));
        if (n <= 0) break;
        got += size_t(n);
    }
    if (got == table.size()) return;
    result.faults.push_back(format("%s: %s yields %zu of the %u bytes at byte %" PRIu64
                                   " that the procedures read and write back",
                                   row.tables.what, device.c_str(), got, row.tables.size, row.tables.offset));
}

PreflightResult preflight(const std::vector<PlannedWrite> &plan, const char *package) {
    PreflightResult result;
    for (const PlannedWrite &w : plan) {
        if (w.part == nullptr || w.image == nullptr || w.part->name == nullptr || w.part->dev_path == nullptr) continue;
        Check(w, package, result).run();
    }
    return result;
}

}  // namespace fw::upgrade
