// SPDX-License-Identifier: MIT
// The test device's five procedures: nothing kept and nothing to do around
// a partition; the flash pre-procedure loads the boot record, the flash
// upgrader writes the kernel and records its length (the kernel write the
// recovery shares), the post-procedure writes the loader's and the
// kernel's lengths from the package into the record.
#include "tiny_procs.h"

#include <cstdio>

#include "os/c_edge.h"
#include "platform/kernel_flash.h"
#include "tiny_boot_record.h"

namespace tiny {
namespace {

// The record as the flash pre-procedure loaded it.
std::string loaded;

void say(fw::KernelFlashEvent event, const char *name, int value) {
    std::printf("tiny_flash_upgrader(): kernel write event %d (%s, %d) \n", static_cast<int>(event),
                name != nullptr ? name : "", value);
}

// The length of image name in the package's directory; 0 when the
// package carries none.
uint32_t image_length(const fw_image_entry *images, const char *name) {
    int32_t index = -1;
    if (fw_get_image_num(name, &index) < 0 || index < 0 || index >= FW_MAX_IMAGES) return 0;
    return images[index].size;
}

}  // namespace

int flash_upgrader(const char *path, fw_image_entry *image) {
    return fw::c_edge("tiny_flash_upgrader", -1, [&] {
        if (path == nullptr || image == nullptr) return -1;
        return fw::flash_kernel(path, image, record_kernel, say);
    });
}

int mkfs_preproc(part_info *part, fw_image_entry *) {
    if (part == nullptr) return -1;
    part->mkfs_skip = 0;
    return 0;
}

int mkfs_postproc(part_info *part, fw_image_entry *) { return part == nullptr ? -1 : 0; }

int flash_preproc() {
    return fw::c_edge("tiny_flash_preproc", -1, [] {
        if (read_record(loaded) != ReadResult::whole) {
            std::printf("tiny_flash_preproc(): boot record of %s unreadable \n", kRecordDevice);
            return -1;
        }
        return static_cast<int>(loaded.size());
    });
}

int flash_postproc(fw_image_entry *images) {
    return fw::c_edge("tiny_flash_postproc", -1, [&] {
        if (images == nullptr || loaded.size() != kRecordSize) return -1;
        std::string record = loaded;
        if (uint32_t n = image_length(images, "loader.bin")) set_field(record, kLoaderLengthAt, n);
        if (uint32_t n = image_length(images, "uImage")) set_field(record, kKernelLengthAt, n);
        return write_record(record) == static_cast<int>(kRecordSize) ? static_cast<int>(kRecordSize) : -1;
    });
}

}  // namespace tiny
