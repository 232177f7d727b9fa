// SPDX-License-Identifier: MIT
#include "recovery/kernel_room.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

#include "config/part_table.h"
#include "os/paths.h"
#include "os/root.h"
#include "os/unique_fd.h"
#include "package/checked_images.h"
#include "package/image_content.h"
#include "package/kernel_entry.h"
#include "partition/backend_util.h"
#include "partition/decompressed_image.h"
#include "platform/kernel_flash.h"
#include "platform/platform_rows.h"

namespace fw {
namespace {

// The device's partition table, or false where it cannot be read: a
// missing "/etc/parttab" is left to the flash step to report.
bool read_table(PartTable &table) {
    if (::access(rooted(path::kPartTab).c_str(), R_OK) != 0) return false;
    return fw_get_part_info(table.parts, &table.count) >= 0;
}

}  // namespace

bool kernel_fits_boot_loader(const std::string &package, const fw_image_entry &kernel) {
    PartTable table;
    if (!read_table(table)) return true;
    const part_info *kernel_part = table.find("uImage");
    if (kernel_part == nullptr) return true;
    const PlatformRow *row = select_platform(table.parts, table.count).device_row();
    if (row == nullptr || row->kernel_room == nullptr) return true;
    uint32_t room = 0;
    const KernelRoom known = row->kernel_room(*kernel_part, &room);
    if (known == KernelRoom::unlimited) return true;
    const std::string device = rooted(row->tables.device);
    if (known == KernelRoom::unreadable) {
        std::printf("fw_start_recovery(): %s of %s unreadable, kernel length not checked against it \n",
                    row->tables.what, device.c_str());
        return true;
    }
    if (kernel.size <= room) return true;
    std::printf("fw_get_info(%s): image 0 (kernel) of %u bytes is longer than the %u bytes the %s of %s loads \n",
                package.c_str(), kernel.size, room, row->tables.what, device.c_str());
    return false;
}

namespace {

// The kernel as a partition that stores it compressed will hold it: the
// one decompression pass judges its length against the partition and its
// uImage content. "" or the first fault, worded as kernel_content_fault's.
std::string compressed_kernel_fault(const std::string &package, const fw_image_entry &kernel, const char *decompressor,
                                    const part_info &part, uint64_t capacity) {
    const std::unique_ptr<content::Checker> checker = content::uimage_checker(capacity);
    // The decompressor reads the bytes the writer will write: those kept
    // from the checked read, put in a RAM file for it, never the card
    // again.
    std::string source = package;
    fw_image_entry entry = kernel;
    const std::vector<uint8_t> *kept = captured_image(package, kernel);
    std::string scratch;
    if (kept != nullptr) {
        scratch = rooted("/tmp/fw_kernel.XXXXXX");
        UniqueFd fd(::mkstemp(&scratch[0]));
        size_t done = 0;
        while (fd && done < kept->size()) {
            const ssize_t n = ::write(fd.get(), kept->data() + done, kept->size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (!fd || done != kept->size()) {
            if (fd) ::unlink(scratch.c_str());
            return "image 0 (kernel) cannot be put in " + scratch + " for its decompressor";
        }
        source = scratch;
        entry.offset = 0;
    }
    const DecompressedImage d =
        decompress_image(source.c_str(), entry, decompressor, capacity == 0 ? UINT64_MAX : capacity,
                         [&](const uint8_t *bytes, size_t size) { checker->take(bytes, size); });
    if (!scratch.empty()) ::unlink(scratch.c_str());
    char text[256];
    if (d.verdict == DecompressedImage::too_long) {
        std::snprintf(text, sizeof text, "image 0 (kernel) decompresses (%s) to more than the %llu bytes of %s",
                      decompressor, static_cast<unsigned long long>(capacity), part.dev_path);
        return text;
    }
    if (d.verdict == DecompressedImage::damaged) {
        std::snprintf(text, sizeof text, "image 0 (kernel) is not a sound %s stream: %s -d fails after %llu bytes",
                      decompressor, decompressor, static_cast<unsigned long long>(d.bytes));
        return text;
    }
    const std::string fault = pkg::kernel_content_fault(*checker);
    // The boot record takes the length the boot loader loads.
    if (fault.empty() && d.bytes <= UINT32_MAX) kernel_loads_as(static_cast<uint32_t>(d.bytes));
    return fault;
}

}  // namespace

bool kernel_boots(const std::string &package, const fw_image_entry &kernel) {
    kernel_loads_as(0);
    uint64_t capacity = 0;
    PartTable table;
    const part_info *part = read_table(table) ? table.find("uImage") : nullptr;
    if (part != nullptr && !partition_capacity(part, &capacity)) capacity = 0;
    // nandwrite steps over bad blocks: a kernel on MTD has its partition's
    // good blocks only.
    MtdGeometry g;
    if (part != nullptr && part->fs_type == FS_TYPE_MTD && mtd_geometry(part->dev_path, &g) && g.bad_blocks != 0) {
        const uint64_t good = (g.blocks - g.bad_blocks) * g.erase_size;
        if (good != 0 && (capacity == 0 || good < capacity)) capacity = good;
    }
    // A partition that stores the kernel compressed holds what the
    // device's decompressor makes of the stream: that is what the boot
    // loader reads.
    const char *decompressor =
        part != nullptr && part->fs_type == FS_TYPE_RAW ? decompressor_word(part->compress_type) : nullptr;
    const std::string fault = decompressor != nullptr
                                  ? compressed_kernel_fault(package, kernel, decompressor, *part, capacity)
                                  : pkg::kernel_content_fault(package, kernel, capacity);
    if (fault.empty()) return true;
    std::printf("fw_get_info(%s): %s \n", package.c_str(), fault.c_str());
    return false;
}

}  // namespace fw
