#include "sim/device.h"

#include "dialect_tools.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/shell.h"
#include "os/unique_fd.h"
#include "sim/dd_tool.h"
#include "sim/pictures.h"

namespace fwsim {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

struct PartitionSpec {
    const char *name;
    const char *node;
    const char *image;
    const char *kind;
    uint64_t size;
    const char *mount;  // device path of the mount point, or nullptr
    uint64_t old_bytes; // bytes of earlier content laid down at the start
};

// The eMMC user area as the device ships: boot loader, kernel, root
// filesystem, hibernation snapshot, page cache and the optional software.
const PartitionSpec kEmmc[] = {
    {"bootloader", "/dev/mmcblk0p1", "bootloader.bin", "raw", 1 * MiB, nullptr, 64 * 1024},
    {"uImage", "/dev/mmcblk0p2", "uImage", "raw", 16 * MiB, nullptr, 6836 * 512},
    {"platform", "/dev/mmcblk0p3", "platform.img", "ext4", 64 * MiB, "/mnt/root", 0},
    {"snapshot", "/dev/mmcblk0p4", "snapshot.bin", "raw", 32 * MiB, nullptr, 2 * MiB},
    {"pcache", "/dev/mmcblk0p5", "pcache.bin", "raw", 8 * MiB, nullptr, 512 * 1024},
    {"opt", "/dev/mmcblk0p6", "opt.img", "ext4", 32 * MiB, "/mnt/opt", 0},
};

constexpr uint64_t kBootPartitionSize = 4 * MiB;

uint64_t name_seed(const std::string &name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

bool fail(std::string &error, const std::string &what, const std::string &path) {
    error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

bool make_dirs(const std::string &root, const std::string &device_path, std::string &error) {
    std::string p = root;
    size_t i = 0;
    while (i < device_path.size()) {
        size_t j = device_path.find('/', i + 1);
        if (j == std::string::npos) j = device_path.size();
        p += device_path.substr(i, j - i);
        if (::mkdir(p.c_str(), 0755) != 0 && errno != EEXIST) return fail(error, "cannot create", p);
        i = j;
    }
    return true;
}

// A file of exactly size bytes (sparse), with content at offset 0.
bool write_sized(const std::string &path, uint64_t size, const std::string &content, std::string &error,
                 mode_t mode = 0644) {
    fw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return fail(error, "cannot create", path);
    if (size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return fail(error, "cannot size", path);
    size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::pwrite(fd.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n <= 0) return fail(error, "cannot write", path);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_text(const std::string &path, const std::string &text, std::string &error, mode_t mode = 0644) {
    if (!write_sized(path, 0, text, error, mode)) return false;
    if (::chmod(path.c_str(), mode) != 0) return fail(error, "cannot chmod", path);
    return true;
}

void put_le32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

void put_text(std::string &b, size_t at, const char *text) { std::memcpy(&b[at], text, std::strlen(text) + 1); }

// The program finds tools on PATH; mkfs.ext4 lives in sbin on Debian.
bool have_tool(const char *name) {
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

const Partition *Device::find(const std::string &name) const {
    for (const Partition &p : partitions)
        if (p.name == name) return &p;
    return nullptr;
}

const Partition *Device::by_dev_path(const std::string &path) const {
    for (const Partition &p : partitions)
        if (p.dev_path == path) return &p;
    return nullptr;
}

bool plain_root_path(const std::string &root) {
    if (root.empty() || root[0] != '/') return false;
    for (char c : root)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,@=", c))) return false;
    return true;
}

std::string pseudo_random_bytes(size_t count, uint64_t seed) {
    std::string out(count, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < count; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (size_t k = 0; k < 8 && i + k < count; ++k) out[i + k] = char((x >> (8 * k)) & 0xFF);
    }
    return out;
}

std::string factory_boot_block() {
    static const uint32_t vectors[18] = {0xEA000007, 0xEA000009, 0xEA000009, 0xEA000009, 0xEA000009, 0xEAFFFFFE,
                                         0xEA000008, 0xEA000008, 0x02000000, 0xF1020013, 0xE3A00102, 0xE1A0F000,
                                         0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE};
    std::string b(512, '\0');
    for (int i = 0; i < 64; ++i) put_le32(b, size_t(i) * 4, i < 18 ? vectors[i] : 0xFFFFFFFF);
    put_text(b, 256, "KOLVA3_");
    put_text(b, 264, "K3_TQA_ES__");
    put_text(b, 276, "REV0000");
    put_le32(b, 284, 4);
    struct {
        uint32_t start, count, addr;
        const char *name;
    } entries[4] = {{0, 125, 0x02000200, "bootloader.bin"},
                    {163841, 6836, 0x86007FC0, "uImage"},
                    {0, 293, 0x18000000, "devicem4.bin"},
                    {184321, 58594, 0x80000000, "rom.bin"}};
    for (int i = 0; i < 4; ++i) {
        size_t at = 288 + size_t(i) * 32;
        put_le32(b, at, entries[i].start);
        put_le32(b, at + 4, entries[i].count);
        put_le32(b, at + 8, entries[i].addr);
        put_text(b, at + 12, entries[i].name);
    }
    // Bytes 416..447 belong to the boot loader (its calibration record);
    // nothing of the upgrader may change them.
    for (int i = 0; i < 32; ++i) b[416 + i] = char(0xC0 + i);
    b[448] = 0;  // upgrade_mode: never written by an upgrade
    return b;
}

bool build_device(const std::string &root, Layout layout, const Faults &faults, const std::string &tool,
                  Device &dev, std::string &error) {
    if (!plain_root_path(root)) {
        error = "the device root must be an absolute path of letters, digits and /._-+,@= (the program "
                "places its fixed paths unquoted into command lines): " + root;
        return false;
    }
    dev = Device{};
    dev.root = root;
    dev.layout = layout;
    dev.card_dir = root + "/sim/card";
    dev.card_node = root + "/dev/mmcblk1p1";
    dev.events = root + "/sim/events";
    dev.tool_dir = root + "/sim/bin";

    for (const char *d : {"/etc", "/dev", "/proc", "/tmp", "/mnt/mmc", "/sys/devices/platform/dw_mmc_sdcard.0",
                          "/sys/block/mmcblk0boot0", "/sys/block/mmcblk0boot1", "/usr/sbin", "/sim/bin", "/sim/card",
                          "/sim/fs"})
        if (!make_dirs(root, d, error)) return false;

    // Partitions and their table.
    std::string parttab =
        "# name      device               n  image            n  compr  kind  option  mount\n";
    bool mkfs = have_tool("mkfs.ext4");
    for (const PartitionSpec &s : kEmmc) {
        Partition p{s.name, s.kind, root + s.node, s.mount ? root + s.mount : "", s.size};
        std::string content;
        if (s.old_bytes) content = pseudo_random_bytes(s.old_bytes, name_seed(p.name));
        if (!write_sized(p.dev_path, p.size, content, error)) return false;
        if (p.kind == "ext4") {
            if (!make_dirs(root, s.mount, error) || !make_dirs(root, "/sim/fs/" + p.name, error)) return false;
            if (mkfs) {
                std::string cmd = "mkfs.ext4 -q -F -L " + p.name + " " + fw::shell_quote(p.dev_path.c_str()) +
                                  " >/dev/null 2>&1";
                if (std::system(cmd.c_str()) != 0) {
                    error = "mkfs.ext4 failed on " + p.dev_path;
                    return false;
                }
            }
        }
        parttab += p.name + " " + p.dev_path + " 0 " + s.image + " 0 None " + p.kind;
        if (p.kind == "ext4") parttab += " -q " + p.mount_point;
        parttab += "\n";
        dev.partitions.push_back(p);
    }
    if (!write_text(dev.path("/etc/parttab"), parttab, error)) return false;
    if (!write_text(dev.path("/etc/imagetab"),
                    "uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\n", error))
        return false;
    if (!write_text(dev.path("/etc/fw_gui.info"), "width 720\nheight 480\n", error)) return false;

    // The list that the simulator's dd consults: which files are partitions,
    // and their fixed sizes.
    std::string list;
    for (const Partition &p : dev.partitions) list += std::to_string(p.size) + "\t" + p.dev_path + "\n";

    // eMMC boot partitions: boot0 holds the boot image information block.
    if (faults.boot0_unreadable) {
        // A boot partition that yields less than its first sector.
        if (!write_text(dev.path("/dev/mmcblk0boot0"), factory_boot_block().substr(0, 100), error)) return false;
    } else if (!faults.boot0_missing) {
        if (!write_sized(dev.path("/dev/mmcblk0boot0"), kBootPartitionSize, factory_boot_block(), error))
            return false;
        list += std::to_string(kBootPartitionSize) + "\t" + dev.path("/dev/mmcblk0boot0") + "\n";
    }
    if (!write_sized(dev.path("/dev/mmcblk0boot1"), kBootPartitionSize, "", error)) return false;
    list += std::to_string(kBootPartitionSize) + "\t" + dev.path("/dev/mmcblk0boot1") + "\n";
    if (!write_text(dev.path("/sim/partitions"), list, error)) return false;
    if (!write_text(dev.path("/sys/block/mmcblk0boot0/force_ro"), "1\n", error)) return false;
    if (!write_text(dev.path("/sys/block/mmcblk0boot1/force_ro"), "1\n", error)) return false;

    // Physical memory: sparse, with the wait pin's register.
    std::string pin(4, '\0');
    put_le32(pin, 0, faults.pin_stuck ? (kPinIdle | kPinBit) : kPinIdle);
    if (!write_sized(dev.path("/dev/mem"), kMemSize, "", error)) return false;
    {
        fw::UniqueFd fd(::open(dev.path("/dev/mem").c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd || ::pwrite(fd.get(), pin.data(), 4, kPinAddr) != 4) return fail(error, "cannot write", "/dev/mem");
    }
    if (!write_text(dev.path("/dev/fb0"), "", error)) return false;
    if (!write_text(dev.path("/sys/devices/platform/dw_mmc_sdcard.0/support_card"), "0\n", error)) return false;
    if (!write_text(dev.path("/proc/mounts"), "rootfs / rootfs rw 0 0\n", error)) return false;

    size_t count = 0;
    const PictureFile *pics = picture_files(&count);
    for (size_t i = 0; i < count; ++i)
        if (!write_text(dev.path(pics[i].path), error_picture(pics[i].type), error)) return false;

    // Tools the device has and the workstation lacks, or has otherwise.
    std::string tool_prefix = "#!/bin/sh\n# The simulated device's " ;
    if (!write_text(dev.tool_dir + "/dd",
                    tool_prefix + "dd: real dd, but a partition keeps its fixed size.\nexec " + tool + " dd " +
                        fw::shell_quote(root.c_str()) + " \"$@\"\n",
                    error, 0755))
        return false;
    // The device's pv reads a byte range of its file ("--offset N --length
    // N"); the workstation's pv has no such options. The dialect's pv maps
    // them onto the real one.
    std::string pv_script = kDialectPv;
    if (!write_text(dev.tool_dir + "/pv", pv_script, error, 0755)) return false;
    if (!write_text(dev.tool_dir + "/micom_updater",
                    tool_prefix + "microcontroller updater: accepts and does nothing.\n"
                                  "echo \"micom_updater $*\" >&2\nexit 0\n",
                    error, 0755))
        return false;
    if (!write_text(dev.path("/usr/sbin/restore_files.sh"),
                    tool_prefix + "preference restore: accepts and does nothing.\nexit 0\n", error, 0755))
        return false;
    return true;
}

}  // namespace fwsim
