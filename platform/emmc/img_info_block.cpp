// SPDX-License-Identifier: MIT
// The eMMC boot image information block: plain sector reads and writes for
// the flash upgraders, and the eMMC flash pre- and post-procedures that
// load the block and rebuild it with the device's fixed boot layout.
#include "platform/emmc/img_info_block.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "config/part_table.h"
#include "os/c_edge.h"
#include "os/os.h"
#include "os/paths.h"
#include "os/root.h"
#include "os/unique_fd.h"
#include "platform/banner_lines.h"

static_assert(sizeof(img_info_entry) == 32, "img_info_entry is 32 bytes on the device");
static_assert(offsetof(img_info_entry, start_block) == 0);
static_assert(offsetof(img_info_entry, block_count) == 4);
static_assert(offsetof(img_info_entry, mem_addr) == 8);
static_assert(offsetof(img_info_entry, name) == 12);
static_assert(sizeof(img_info_block) == 512, "img_info_block is one 512-byte sector");
static_assert(offsetof(img_info_block, vector) == 0);
static_assert(offsetof(img_info_block, signature) == 256);
static_assert(offsetof(img_info_block, board_tag) == 264);
static_assert(offsetof(img_info_block, revision) == 276);
static_assert(offsetof(img_info_block, entry_count) == 284);
static_assert(offsetof(img_info_block, entries) == fw::kImgEntriesOffset);
static_assert(offsetof(img_info_block, kept) == 416);
static_assert(offsetof(img_info_block, upgrade_mode) == fw::kUpgradeModeOffset);
static_assert(offsetof(img_info_block, tail) == 449);
static_assert(fw::kKernelBlockCountOffset == 324);

extern "C" {

// Exception vectors in front of the table: the reset vector switches to
// supervisor mode and jumps to 0x80000000, where "rom.bin" is loaded; every
// other vector is an endless loop on its own address.
const uint32_t pre_vector_data[64] = {
    0xEA000007, 0xEA000009, 0xEA000009, 0xEA000009, 0xEA000009, 0xEAFFFFFE, 0xEA000008, 0xEA000008,
    0x02000000, 0xF1020013, 0xE3A00102, 0xE1A0F000, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE,
    0xEAFFFFFE, 0xEAFFFFFE, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
};

FW_API int user_upgrade = 0;

}  // extern "C"

namespace fw {

img_info_block img_info_data;

namespace {

// The default length of "rom.bin" when the package does not say.
constexpr uint32_t kRomDefaultBlocks = 58594;
constexpr const char *kRomName = "rom.bin";

struct BootEntry {
    uint32_t start_block;
    uint32_t block_count;
    uint32_t mem_addr;
    const char *name;
};

// The boot images in the loader's order; entry 3's length comes from the
// package.
constexpr BootEntry kBootEntries[kImgEntryCount] = {
    //  start     blocks  memory      name
    {0, 125, 0x02000200, "bootloader.bin"},
    {163841, 6836, 0x86007FC0, "uImage"},
    {0, 293, 0x18000000, "devicem4.bin"},
    {184321, kRomDefaultBlocks, 0x80000000, kRomName},
};

// Writes a text field's characters and its NUL; the bytes behind the NUL
// keep what they held.
void put_text(uint8_t *field, const char *text) { std::memcpy(field, text, std::strlen(text) + 1); }

// Sets boot0's write protection through its sysfs switch, directly through
// the shell: neither echoed nor logged, result ignored.
void set_boot0_read_only(bool read_only) {
    std::string cmd = std::string("echo ") + (read_only ? "1" : "0") + " > " + rooted(path::kBoot0ForceRo);
    os().system(cmd.c_str());
}

// One whole-sector transfer at offset 0 of boot0, with boot0 writable only
// for the duration of the call.
int transfer_sector(uint8_t *buffer, bool write) {
    set_boot0_read_only(false);
    int result;
    const std::string device = rooted(path::kBoot0);
    UniqueFd fd(::open(device.c_str(), O_RDWR, 0666));
    if (!fd) {
        print_log("> open failed (%s) \n", std::strerror(errno));
        result = -1;
    } else {
        ssize_t n =
            write ? os().write_storage(fd.get(), buffer, kImgInfoSize, 0) : ::pread(fd.get(), buffer, kImgInfoSize, 0);
        if (n < 0)
            print_log(write ? " can't write img info.(%s)\n" : " can't read img info.(%s)\n", std::strerror(errno));
        result = static_cast<int>(n);
        // A block device reports a failed write (EIO) only when the cache
        // is flushed: a written sector counts once it is on the device.
        if (::fdatasync(fd.get()) != 0 && write && n >= 0) {
            print_log("> fdatasync(%s) failed (%s) \n", device.c_str(), std::strerror(errno));
            result = -1;
        }
    }
    fd.reset();
    set_boot0_read_only(true);
    return result;
}

// Makes sure the mount table file exists; nothing is written to it.
void touch_mtab() {
    UniqueFd fd(::open(rooted(path::kMtab).c_str(), O_RDWR | O_CREAT, 0666));
    if (fd) ::fdatasync(fd.get());
}

// Stages the microcontroller image in /tmp when the running system has one.
void stage_micom_image() {
    const std::string source = rooted(path::kMicomHex);
    if (::access(source.c_str(), F_OK) == 0) {
        print_log("Copied MICOM image to /tmp from ramfs.\n");
        run_cmd("cp %s %s", source.c_str(), rooted(path::kTmpMicomHex).c_str());
    } else {
        print_log("MICOM image will be NOT upgraded.\n");
    }
}

// True when a partition of the device's table takes the image file name.
bool partition_receives(const char *image) {
    PartTable table;
    if (fw_get_part_info(table.parts, &table.count) < 0) return false;
    for (uint32_t i = 0; i < table.count; ++i)
        if (table.parts[i].img_name != nullptr && std::strcmp(table.parts[i].img_name, image) == 0) return true;
    return false;
}

// Entry 3's length: the package's "rom.bin" image rounded up to whole
// blocks where a partition receives it, or the default when the image
// table does not lead to an entry of the directory. as_read is the count
// in the block as it was read.
uint32_t rom_block_count(const fw_image_entry *images, uint32_t as_read) {
    int32_t index = -1;
    int r = fw_get_image_num(kRomName, &index);
    if (r < 0) {
        std::fprintf(stderr, "fw_get_image_num() error! (ret : %d)", r);
        return kRomDefaultBlocks;
    }
    if (images == nullptr || index < 0 || index >= FW_MAX_IMAGES) {
        std::fprintf(stderr, "%s: image index %d is not in the package directory, the default block count %u taken\n",
                     kRomName, static_cast<int>(index), kRomDefaultBlocks);
        return kRomDefaultBlocks;
    }
    // An entry of size 0 is a slot the package lacks (the directory is
    // read as zeros past its images): it says nothing of the image on the
    // eMMC, and 0 blocks would make the loader load no "rom.bin" at all.
    // The conservative choice is the count the block already holds; only a
    // block that holds none either (never read) gets the default.
    if (images[index].size == 0) {
        const uint32_t kept = as_read != 0 ? as_read : kRomDefaultBlocks;
        std::fprintf(stderr,
                     "%s: image %d of the package directory is empty (not in the package), block count %u kept\n",
                     kRomName, static_cast<int>(index), kept);
        return kept;
    }
    // The loader loads entry 3's blocks from rom.bin's place on the eMMC:
    // a length taken from an image that no partition received would
    // describe bytes that were never written there.
    if (!partition_receives(kRomName)) {
        const uint32_t kept = as_read != 0 ? as_read : kRomDefaultBlocks;
        std::fprintf(stderr, "%s: no partition of %s receives image %d, block count %u kept\n", kRomName,
                     path::kPartTab, static_cast<int>(index), kept);
        return kept;
    }
    return blocks_of(images[index].size);
}

// The kernel's length the next post-procedure records; 0: the fixed count.
uint32_t kernel_for_postproc = 0;

void put_entry(uint8_t *block, size_t i, const BootEntry &e) {
    uint8_t *entry = block + kImgEntriesOffset + i * kImgEntrySize;
    store_le32(entry + 0, e.start_block);
    store_le32(entry + 4, e.block_count);
    store_le32(entry + 8, e.mem_addr);
    put_text(entry + 12, e.name);
}

void print_entry(const BootEntry &e) {
    std::fprintf(stderr, "\n[%s]\n", e.name);
    std::fprintf(stderr, "Start  block : %d\n", static_cast<int>(e.start_block));
    std::fprintf(stderr, "Block count : %d\n", static_cast<int>(e.block_count));
    std::fprintf(stderr, "Mem. Address : 0x%8X\n", e.mem_addr);
}

}  // namespace

void record_kernel_in_postproc(uint32_t kernel_size) { kernel_for_postproc = kernel_size; }

KernelRecord record_kernel_size(uint32_t kernel_size, int *result) {
    *result = 0;
    struct stat st;
    const std::string device = rooted(path::kBoot0);
    if (::stat(device.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return KernelRecord::no_boot_block;
    img_info_block block;
    std::memset(&block, 0, sizeof block);
    const int read = read_img_info(&block);
    if (read != static_cast<int>(kImgInfoSize)) {
        *result = read;
        return KernelRecord::unreadable;
    }
    uint8_t *bytes = bytes_of(&block);
    bytes[kUpgradeModeOffset] = kUpgradeModeFlash;
    store_le32(bytes + kKernelBlockCountOffset, blocks_of(kernel_size));
    // A short or failed write leaves the loader a block that may not
    // describe the new kernel: the caller must not report success.
    const int written = write_img_info(&block);
    if (written != static_cast<int>(kImgInfoSize)) {
        *result = written;
        return KernelRecord::write_failed;
    }
    return KernelRecord::updated;
}

namespace {

int emmc_flash_preproc() {
    uint8_t buffer[fw::kImgInfoSize];
    std::memset(buffer, 0, sizeof buffer);

    print_log("%s", fw::kEqualsLine);
    print_log("  Pre Process\n");
    print_log("%s", fw::kEqualsLine);
    run_cmd("echo 0 > %s", fw::rooted(fw::path::kBoot0ForceRo).c_str());
    run_cmd("echo 0 > %s", fw::rooted(fw::path::kBoot1ForceRo).c_str());
    fw::os().sync();

    std::fprintf(stderr, "%s", fw::kDashLine);
    std::fprintf(stderr, " Read image information\n");
    fw::touch_mtab();

    const std::string device = fw::rooted(fw::path::kBoot0);
    fw::UniqueFd fd(::open(device.c_str(), O_RDONLY, 0666));
    if (!fd) {
        print_log("> open failed (%s) \n", std::strerror(errno));
        return -1;
    }
    // A short read is accepted: the bytes not read stay zero.
    ssize_t n = ::pread(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) {
        print_log(" can't read img info.(%s)\n", std::strerror(errno));
        return static_cast<int>(n);
    }
    std::memcpy(&fw::img_info_data, buffer, sizeof buffer);
    user_upgrade = buffer[fw::kUpgradeModeOffset];
    ::fdatasync(fd.get());
    fd.reset();

    std::fprintf(stderr, "%s", fw::kDashLine);
    std::fprintf(stderr, "Fetch MICOM image from F/W file\n");
    fw::stage_micom_image();
    return static_cast<int>(n);
}

int emmc_flash_postproc(fw_image_entry *images) {
    uint8_t buffer[fw::kImgInfoSize];
    std::memset(buffer, 0, sizeof buffer);

    print_log("%s", fw::kEqualsLine);
    print_log("  Post Process\n");
    print_log("%s", fw::kEqualsLine);
    std::fprintf(stderr, "%s", fw::kDashLine);
    std::fprintf(stderr, "Write image information\n");

    uint8_t *block = fw::bytes_of(&fw::img_info_data);
    std::memcpy(block + 256, "KOLVA3_", 8);
    std::memcpy(block + 264, "K3_TQA_ES__", 12);
    std::memcpy(block + 276, "REV0000", 8);
    fw::store_le32(block + 284, fw::kImgEntryCount);

    fw::BootEntry entries[fw::kImgEntryCount];
    for (size_t i = 0; i < fw::kImgEntryCount; ++i) entries[i] = fw::kBootEntries[i];
    if (fw::kernel_for_postproc != 0) entries[fw::kKernelEntry].block_count = fw::blocks_of(fw::kernel_for_postproc);
    fw::kernel_for_postproc = 0;
    entries[3].block_count =
        fw::rom_block_count(images, fw::load_le32(block + fw::kImgEntriesOffset + 3 * fw::kImgEntrySize + 4));
    for (size_t i = 0; i < fw::kImgEntryCount; ++i) fw::put_entry(block, i, entries[i]);
    block[fw::kUpgradeModeOffset] = fw::kUpgradeModePostProc;
    for (const fw::BootEntry &e : entries) fw::print_entry(e);
    for (size_t i = 0; i < 64; ++i) fw::store_le32(block + 4 * i, pre_vector_data[i]);
    std::memcpy(buffer, block, sizeof buffer);

    const std::string device = fw::rooted(fw::path::kBoot0);
    fw::UniqueFd fd(::open(device.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666));
    if (!fd) {
        print_log("> open failed (%s) \n", std::strerror(errno));
        return -1;
    }
    ssize_t n = fw::os().write_storage(fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) print_log(" can't write img info.\n");
    ::fdatasync(fd.get());
    return static_cast<int>(n);
}

}  // namespace
}  // namespace fw

extern "C" FW_API int read_img_info(img_info_block *block) {
    return fw::c_edge("read_img_info", -1, [&] {
        if (block == nullptr) return -1;
        return fw::transfer_sector(fw::bytes_of(block), false);
    });
}

extern "C" FW_API int write_img_info(const img_info_block *block) {
    return fw::c_edge("write_img_info", -1, [&] {
        if (block == nullptr) return -1;
        uint8_t copy[fw::kImgInfoSize];
        std::memcpy(copy, block, sizeof copy);
        return fw::transfer_sector(copy, true);
    });
}

extern "C" FW_API int fw_emmc_flash_preproc(void) {
    return fw::c_edge("fw_emmc_flash_preproc", -1, [&] { return fw::emmc_flash_preproc(); });
}

extern "C" FW_API int fw_emmc_flash_postproc(fw_image_entry *images) {
    return fw::c_edge("fw_emmc_flash_postproc", -1, [&] { return fw::emmc_flash_postproc(images); });
}
