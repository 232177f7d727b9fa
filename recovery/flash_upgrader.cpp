// The write step of the recovery: the package's kernel into "uImage", its
// length into the boot image information block, then a wiped "snapshot".
#include <cstdio>
#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "os/os.h"
#include "os/paths.h"
#include "os/root.h"
#include "platform/img_info_block.h"

namespace fw {
namespace {

// The partition table, released on every path out.
struct PartTable {
    part_info parts[PART_INFO_CAPACITY];
    uint32_t count = PART_INFO_CAPACITY;
    PartTable() { std::memset(parts, 0, sizeof parts); }
    ~PartTable() { free_part_info(parts, count); }
    PartTable(const PartTable &) = delete;
    PartTable &operator=(const PartTable &) = delete;

    part_info *find(const char *name) {
        for (uint32_t i = 0; i < count; ++i)
            if (parts[i].name != nullptr && std::strcmp(parts[i].name, name) == 0) return &parts[i];
        return nullptr;
    }
};

// Records the new kernel in the boot block, patching only upgrade_mode and
// the kernel's block_count. A block that cannot be read whole is not
// written back: a partial or empty copy would destroy the boot table.
bool record_kernel(uint32_t kernel_size) {
    img_info_block block;
    std::memset(&block, 0, sizeof block);
    int r = read_img_info(&block);
    if (r != static_cast<int>(kImgInfoSize)) {
        std::printf("fw_flash_upgrader(): boot image information of %s unreadable (result %d), not updated \n",
                    rooted(path::kBoot0).c_str(), r);
        return false;
    }
    uint8_t *bytes = bytes_of(&block);
    bytes[kUpgradeModeOffset] = kUpgradeModeFlash;
    store_le32(bytes + kKernelBlockCountOffset, blocks_of(kernel_size));
    write_img_info(&block);
    return true;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_flash_upgrader(const char *path, fw_image_entry *images) {
    if (path == nullptr || images == nullptr) {
        std::puts("fw_flash_upgrader(): no package path or image directory ");
        return -1;
    }
    fw::PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) {
        std::puts("fw_flash_upgrader(): fw_get_part_info() failed ");
        return -1;
    }
    part_info *kernel = table.find("uImage");
    if (kernel == nullptr) {
        std::puts("fw_flash_upgrader(): no uImage partition ");
        return -1;
    }
    if (fw_mkfs_part(kernel, &images[0], path) < 0) {
        std::printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", kernel->name);
        return -1;
    }
    fw::os().sync();
    const bool recorded = fw::record_kernel(images[0].size);

    // The old snapshot must not survive a new kernel, recorded or not.
    part_info *snapshot = table.find("snapshot");
    if (snapshot == nullptr) {
        std::puts("fw_flash_upgrader(): no snapshot partition ");
        return -1;
    }
    int r = fw_mkfs_part(snapshot, nullptr, nullptr);
    if (r < 0) {
        std::printf("fw_flash_upgrader(): mkfs_func failed (%s) \n", snapshot->name);
        return -1;
    }
    return recorded ? r : -1;
}
