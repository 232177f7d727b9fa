// SPDX-License-Identifier: MIT
// The eMMC boot block over an arbitrary boot0 sector: the plain read, the
// kernel record of the flash upgraders, and the flash pre- and
// post-procedures with an arbitrary image table deciding rom.bin's length.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz/harness.h"
#include "fwupgrade.h"
#include "os/byte_order.h"
#include "os/unique_fd.h"
#include "platform/emmc/img_info_block.h"

namespace fwfuzz {
namespace {

std::string file_bytes(const std::string &path) {
    std::string out;
    fw::UniqueFile f(std::fopen(path.c_str(), "rb"));
    char buf[1024];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0) out.append(buf, n);
    return out;
}

}  // namespace

std::string boot_block(const std::string &root, const uint8_t *data, size_t size) {
    const size_t sector = std::min(size, fw::kImgInfoSize);
    const std::string boot0 = root + "/dev/mmcblk0boot0";
    const std::string table = root + "/etc/imagetab";
    // A partition receives rom.bin, so its length is the package's to set.
    const std::string parts = "rom " + root + "/dev/rom 0 rom.bin 0 None raw\n";
    if (!put_file(root + "/etc/parttab", reinterpret_cast<const uint8_t *>(parts.data()), parts.size()))
        return "cannot write the partition table";
    // The upgrade log would grow with every run.
    ::unlink((root + "/upgrade.txt").c_str());
    if (!put_file(boot0, data, sector)) return "cannot write " + boot0;
    if (size > sector) {
        if (!put_file(table, data + sector, size - sector)) return "cannot write " + table;
    } else {
        ::unlink(table.c_str());
    }

    img_info_block block;
    int r = read_img_info(&block);
    if (r != static_cast<int>(sector)) return "read_img_info read " + std::to_string(r) + " bytes";

    // A sector not read whole is never written back.
    int read_result = 0;
    const fw::KernelRecord record = fw::record_kernel_size(sector >= 4 ? fw::load_le32(data) : 0, &read_result);
    const std::string after_record = file_bytes(boot0);
    if (sector < fw::kImgInfoSize) {
        if (record != fw::KernelRecord::unreadable) return "a short boot0 counted as read";
        if (after_record != std::string(reinterpret_cast<const char *>(data), sector))
            return "a short boot0 was written back";
    } else if (record != fw::KernelRecord::updated || after_record.size() != fw::kImgInfoSize) {
        return "a whole boot0 was not updated";
    }
    if (!put_file(boot0, data, sector)) return "cannot write " + boot0;

    r = fw_emmc_flash_preproc();
    if (r != static_cast<int>(sector)) return "fw_emmc_flash_preproc read " + std::to_string(r) + " bytes";
    if (user_upgrade != (sector > fw::kUpgradeModeOffset ? data[fw::kUpgradeModeOffset] : 0))
        return "user_upgrade is not the sector's upgrade mode";

    // A directory whose sizes come from the input, so any rom.bin length is reachable.
    fw_image_entry images[FW_MAX_IMAGES];
    std::memset(images, 0, sizeof images);
    for (size_t k = 0; k < FW_MAX_IMAGES && 4 * k + 4 <= sector; ++k) images[k].size = fw::load_le32(data + 4 * k);
    int32_t index = -1;
    const int found = fw_get_image_num("rom.bin", &index);
    // An empty slot (the package lacks rom.bin) keeps the count the block
    // held when it was read, or the default when it held none.
    const size_t rom_count_at = fw::kImgEntriesOffset + 3 * fw::kImgEntrySize + 4;
    const uint32_t as_read = sector >= rom_count_at + 4 ? fw::load_le32(data + rom_count_at) : 0;
    uint32_t rom_blocks = 58594u;
    if (found == 0 && index >= 0 && index < FW_MAX_IMAGES)
        rom_blocks = images[index].size != 0 ? fw::blocks_of(images[index].size) : as_read != 0 ? as_read : 58594u;
    r = fw_emmc_flash_postproc(images);
    if (r != static_cast<int>(fw::kImgInfoSize)) return "fw_emmc_flash_postproc wrote " + std::to_string(r) + " bytes";
    const std::string written = file_bytes(boot0);
    if (written.size() != fw::kImgInfoSize) return "boot0 is " + std::to_string(written.size()) + " bytes";
    const auto *w = reinterpret_cast<const uint8_t *>(written.data());
    if (std::memcmp(w + 256, "KOLVA3_", 8) != 0 || fw::load_le32(w + 284) != fw::kImgEntryCount)
        return "the signature or the entry count is not the device's";
    if (w[fw::kUpgradeModeOffset] != fw::kUpgradeModePostProc) return "upgrade mode is not the post-procedure's";
    for (size_t i = 0; i < 64; ++i)
        if (fw::load_le32(w + 4 * i) != pre_vector_data[i])
            return "vector " + std::to_string(i) + " is not the device's";
    const uint32_t written_rom_blocks = fw::load_le32(w + fw::kImgEntriesOffset + 3 * fw::kImgEntrySize + 4);
    if (written_rom_blocks != rom_blocks)
        return "rom.bin has " + std::to_string(written_rom_blocks) + " blocks, not " + std::to_string(rom_blocks);
    return "";
}

}  // namespace fwfuzz
