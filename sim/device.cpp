/*
 * Lays out a simulated device as a directory tree: partition files, their tables, a memory file,
 * error pictures and scripts that stand in for the device's tools. build_device fills a Device
 * while it writes the tree, and its last step, save_device, records that Device as tab-separated
 * lines in /sim/device. load_device rebuilds the Device from those lines, so the two must agree on
 * tags, field order and field counts. Helpers return false with the cause in error, and the first
 * failure stops a build with what was already written left in place. Filler bytes come from fixed
 * seeds, so they repeat from one build to the next.
 */
#include "sim/device.h"

#include "dialect_tools.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "os/shell.h"
#include "os/unique_fd.h"
#include "sim/dd_tool.h"
#include "sim/events.h"
#include "sim/mounts.h"
#include "sim/nand_tools.h"
#include "sim/pictures.h"
#include "sim/tool_dialect.h"
#include "sim/ubi_tools.h"

namespace fwsim {
namespace {

constexpr uint64_t MiB = 1024 * 1024;

// One row of a factory layout. build_device puts the root in front of node, mount and ubi.
// old_bytes must stay within size, because the content is written whole and would otherwise make
// the file longer than the partition.
struct PartitionSpec {
    const char *name;
    const char *node;
    const char *image;
    // One of raw, ext4, mtd or ubifs. It is copied into the partition table and decides which rows
    // get a mount point and a directory under /sim/fs.
    const char *kind;
    uint64_t size;
    const char *mount;  // device path of the mount point, or nullptr
    uint64_t old_bytes; // bytes of earlier content laid down at the start
    const char *ubi = nullptr;  // ubifs: device path of the UBI device node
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

// The raw NAND device: MTD partitions of whole erase blocks. mtd0 holds
// the IPL and the loader table; "platform" and "rw" carry UBI with one
// volume of UBIFS; "rw" is mounted on /mnt/root and takes the flash log.
const PartitionSpec kNand[] = {
    {"ipl", "/dev/mtd0", "ipl.bin", "mtd", 512 * 1024, nullptr, 0, nullptr},
    {"pnlbl", "/dev/mtd1", "pnlbl.bin", "mtd", 512 * 1024, nullptr, kFactoryPnlblSize, nullptr},
    {"uImage", "/dev/mtd2", "uImage", "mtd", 8 * MiB, nullptr, kFactoryKernelSize, nullptr},
    {"platform", "/dev/mtd3", "platform.img", "ubifs", 8 * MiB, "/mnt/platform", 0, "/dev/ubi0"},
    {"rw", "/dev/mtd4", "rw.img", "ubifs", 4 * MiB, "/mnt/root", 0, "/dev/ubi1"},
    {"snapshot", "/dev/mtd5", "snapshot.bin", "mtd", 4 * MiB, nullptr, 1 * MiB, nullptr},
    {"pcache", "/dev/mtd6", "pcache.bin", "mtd", 1 * MiB, nullptr, 256 * 1024, nullptr},
    {"adjust", "/dev/mtd7", "adjust.bin", "mtd", 512 * 1024, nullptr, 6 * 1024, nullptr},
};

// The text of /etc/imagetab, one image file name per line. The snapshot partition has no line in
// either list.
const char kEmmcImagetab[] = "uImage\nbootloader.bin\nplatform.img\nopt.img\nrom.bin\n";
const char kNandImagetab[] = "uImage\nipl.bin\npnlbl.bin\nplatform.img\nrw.img\npcache.bin\nadjust.bin\n";

// Length of the boot0 and boot1 files and of their lines in /sim/partitions; the boot block fills
// only the first 512 bytes of boot0.
constexpr uint64_t kBootPartitionSize = 4 * MiB;

// Mixes in one byte at a time, xor before multiply, with the product wrapping at 64 bits. The
// filler of a partition thus depends on its name alone, not on its place in the layout.
uint64_t name_seed(const std::string &name) {
    uint64_t h = 1469598103934665603ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

// Reads errno, so it must directly follow the failed call. It returns false so that callers can
// report and leave in one statement.
bool fail(std::string &error, const std::string &what, const std::string &path) {
    error = what + " " + path + ": " + std::strerror(errno);
    return false;
}

// Creates each level of device_path below root, which must exist already. For "/sys/block" it
// makes root/sys, then root/sys/block. The path has to begin with a slash, since it is appended to
// root as it stands.
bool make_dirs(const std::string &root, const std::string &device_path, std::string &error) {
    std::string p = root;
    size_t i = 0;
    while (i < device_path.size()) {
        // The search starts one past i because position i holds the slash that opens this
        // component; that slash goes into p with the name.
        size_t j = device_path.find('/', i + 1);
        if (j == std::string::npos) j = device_path.size();
        p += device_path.substr(i, j - i);
        // A level that exists is accepted, as several paths share parents such as /dev and /mnt.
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
    // A size of 0 skips this step and the file ends as long as its content, which is what
    // write_text needs. Otherwise the part that content does not reach stays a hole and reads as
    // zeros.
    if (size && ::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return fail(error, "cannot size", path);
    size_t done = 0;
    // pwrite may take fewer bytes than asked, so the loop goes on from the count already written.
    while (done < content.size()) {
        ssize_t n = ::pwrite(fd.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n <= 0) return fail(error, "cannot write", path);
        done += static_cast<size_t>(n);
    }
    return true;
}

bool write_text(const std::string &path, const std::string &text, std::string &error, mode_t mode = 0644) {
    if (!write_sized(path, 0, text, error, mode)) return false;
    // The mode given to open is cut by the umask and ignored for a file that exists. Setting it
    // again makes sure that the tool scripts are executable.
    if (::chmod(path.c_str(), mode) != 0) return fail(error, "cannot chmod", path);
    return true;
}

// Stores v lowest byte first: 0x4C425442 becomes 42 54 42 4C. The four bytes from at must already
// exist in b, which is not grown.
void put_le32(std::string &b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Copies the terminating NUL as well, so "uImage" takes 7 bytes; b must already be long enough.
void put_text(std::string &b, size_t at, const char *text) { std::memcpy(&b[at], text, std::strlen(text) + 1); }

// The program finds tools on PATH; mkfs.ext4 lives in sbin on Debian.
bool have_tool(const char *name) {
    // The name goes to the shell unquoted, so it has to be a plain word. The lookup uses the PATH
    // of the simulator's own process.
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

// The pointer refers into partitions and goes stale when the vector grows or the Device is
// reassigned, so build_device looks names up only after its partition loop.
const Partition *Device::find(const std::string &name) const {
    for (const Partition &p : partitions)
        if (p.name == name) return &p;
    return nullptr;
}

// Compares with the stored path, which includes the root: "/dev/mtd2" alone finds nothing on a
// device laid out under /tmp/d, "/tmp/d/dev/mtd2" does.
const Partition *Device::by_dev_path(const std::string &path) const {
    for (const Partition &p : partitions)
        if (p.dev_path == path) return &p;
    return nullptr;
}

// Accepts "/tmp/dev_1" but neither "tmp/dev" nor "/tmp/my dev". The cast matters because isalnum
// is undefined for negative char values.
bool plain_root_path(const std::string &root) {
    if (root.empty() || root[0] != '/') return false;
    for (char c : root)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,@=", c))) return false;
    return true;
}

// A xorshift generator that yields eight bytes a round, lowest first, and cuts the last round to
// count: 10 bytes take one full round and two bytes of the next. A longer request with the same
// seed begins with the same bytes.
std::string pseudo_random_bytes(size_t count, uint64_t seed) {
    std::string out(count, '\0');
    // The added 1 gives seed 0 a nonzero start; from a state of zero the shifts and xors would
    // yield nothing but zeros.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < count; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (size_t k = 0; k < 8 && i + k < count; ++k) out[i + k] = char((x >> (8 * k)) & 0xFF);
    }
    return out;
}

// Builds the 512-byte block for the start of boot0: 64 words in bytes 0 to 255, three texts, a
// word at 284, then four entries of 32 bytes from 288 to 415. The uImage count of 6836 matches the
// 6836 * 512 old bytes that kEmmc lays into that partition.
std::string factory_boot_block() {
    static const uint32_t vectors[18] = {0xEA000007, 0xEA000009, 0xEA000009, 0xEA000009, 0xEA000009, 0xEAFFFFFE,
                                         0xEA000008, 0xEA000008, 0x02000000, 0xF1020013, 0xE3A00102, 0xE1A0F000,
                                         0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE, 0xEAFFFFFE};
    std::string b(512, '\0');
    // The 18 listed words fill bytes 0 to 71; the other 46, up to byte 255, are all ones.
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
        // Entry 1 starts at 288 + 32 = 320 and its name at 332. The next entry starts at 352,
        // which leaves a name 20 bytes with its NUL.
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

const char *layout_imagetab(Layout layout) { return layout == Layout::nand ? kNandImagetab : kEmmcImagetab; }

// The word is also the layout field of /sim/device, where load_device compares it with "nand"; a
// change here needs the same change there.
const char *layout_name(Layout layout) { return layout == Layout::nand ? "nand" : "emmc"; }

// Returns exactly one NAND page, 512 bytes of table and then 0xFF. build_device counts on that
// length when it places the page behind the 63 pages of the IPL.
std::string factory_loader_table() {
    std::string t = pseudo_random_bytes(512, 0x10AD) + std::string(kNandPageSize - 512, '\xFF');
    put_le32(t, 0, 0x4C425442);  // the boot loader's own word, kept by every write
    // Clears the filler from bytes 4 to 39 before the fields are set, so that bytes between them,
    // such as 17 to 21, read zero. Bytes 40 to 507 keep their filler.
    for (size_t i = 4; i < 40; ++i) t[i] = 0;
    put_le32(t, 12, kFactoryIplSize);
    t[16] = 0x01;
    t[22] = 0x20;
    t[23] = 0x70;
    put_le32(t, 24, kFactoryPnlblSize);
    t[28] = 0x59;
    t[32] = char(0xC0);
    t[33] = 0x7F;
    t[35] = char(0xC0);
    // The recorded value is 131072 bytes above the size of the kernel content that kNand lays into
    // uImage.
    put_le32(t, 36, kFactoryKernelSize + 128 * 1024);
    put_le32(t, 508, 0x00000001);
    return t;
}

namespace {

// The description of the device that its tools load (load_device).
bool save_device(const Device &dev, std::string &error) {
    // The root itself is not recorded, since load_device gets it from its caller, but the paths
    // below are stored with the root in front.
    std::string text = "layout\t" + std::string(layout_name(dev.layout)) + "\n";
    text += "card\t" + escape_field(dev.card_dir) + "\t" + escape_field(dev.card_node) + "\n";
    text += "events\t" + escape_field(dev.events) + "\n";
    text += "tools\t" + escape_field(dev.tool_dir) + "\n";
    // Seven fields with the tag, in the order in which load_device passes them to Partition. A new
    // field means changing the count it tests for as well.
    for (const Partition &p : dev.partitions)
        text += "part\t" + escape_field(p.name) + "\t" + escape_field(p.kind) + "\t" + escape_field(p.dev_path) +
                "\t" + escape_field(p.mount_point) + "\t" + std::to_string(p.size) + "\t" +
                escape_field(p.fs_opt) + "\n";
    for (const std::string &u : dev.unmountable) text += "unmountable\t" + escape_field(u) + "\n";
    return write_text(dev.path("/sim/device"), text, error);
}

// A NAND partition's first content: erased, with old bytes at the start
// (a whole number of pages, as a program leaves them).
std::string nand_content(const PartitionSpec &s, const std::string &name) {
    // Erased NAND reads as ones, so the partition is written out in full with 0xFF instead of
    // being left as a hole of zeros.
    std::string c(s.size, '\xFF');
    if (s.old_bytes) c.replace(0, s.old_bytes, pseudo_random_bytes(s.old_bytes, name_seed(name)));
    return c;
}

// A ubifs partition as it left the factory: UBI with its volume, the
// view holding the files that an upgrade must keep or replace.
bool lay_ubi(const Device &dev, const Partition &p, std::string &error) {
    // Expects the partition's file and its view directory to exist. The order is fixed: the empty
    // UBI format first, then the volume, which is named after the partition.
    NandFile nand;
    if (!open_nand("fwsim", p.dev_path, O_RDWR, nand) || ubi_format_empty("fwsim", nand) != 0 ||
        ubi_make_volume("fwsim", nand, p.name) != 0) {
        error = "cannot lay UBI onto " + p.dev_path;
        return false;
    }
    nand.fd.reset();
    const std::string view = dev.fs_dir(p);
    // The rw partition gets a name file and the log directory; any other ubifs partition gets a
    // version file.
    if (p.name == "rw") {
        if (!write_text(view + "/goldname.txt", "GOLD-K3-0042\n", error) || !make_dirs(view, "/fw/log", error))
            return false;
    } else if (!make_dirs(view, "/etc", error) || !write_text(view + "/etc/version", "platform 1.0.0\n", error)) {
        return false;
    }
    // Comes after the view's files are written, so that the stamp is taken of the finished view.
    stamp_view(dev, p);
    return true;
}

}  // namespace

// Returns false only when /sim/device cannot be opened, and then leaves dev as it was. Lines with
// an unknown tag or a different field count are passed over without a message.
bool load_device(const std::string &root, Device &dev, std::string &error) {
    std::ifstream in(root + "/sim/device");
    if (!in) {
        error = "no simulated device under " + root;
        return false;
    }
    dev = Device{};
    dev.root = root;
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string part; std::getline(ls, part, '\t');) f.push_back(unescape_field(part));
        // getline yields no field after a final tab, so an empty last field is put back here.
        // Without it a part line that ends in an empty fs_opt would have six fields and be
        // dropped.
        if (!line.empty() && line.back() == '\t') f.emplace_back();
        // Any word other than "nand" selects the eMMC layout.
        if (f.size() == 2 && f[0] == "layout") dev.layout = f[1] == "nand" ? Layout::nand : Layout::emmc;
        if (f.size() == 3 && f[0] == "card") dev.card_dir = f[1], dev.card_node = f[2];
        if (f.size() == 2 && f[0] == "events") dev.events = f[1];
        if (f.size() == 2 && f[0] == "tools") dev.tool_dir = f[1];
        if (f.size() == 2 && f[0] == "unmountable") dev.unmountable.push_back(f[1]);
        if (f.size() == 7 && f[0] == "part")
            dev.partitions.push_back({f[1], f[2], f[3], f[4], std::strtoull(f[5].c_str(), nullptr, 10), f[6]});
    }
    return true;
}

// Needs an existing root directory. The tool text goes unquoted into the scripts' exec lines, so
// it must already be valid shell words. Both faults and layout are fixed for the life of the tree;
// changing them takes a new build.
bool build_device(const std::string &root, Layout layout, const Faults &faults, const std::string &tool,
                  Device &dev, std::string &error) {
    // Tested before the first write, so a refused root is left untouched.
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
    const bool nand = layout == Layout::nand;

    // write_sized and write_text create no parent directories, so the files written further down
    // depend on this list.
    for (const char *d : {"/etc", "/dev", "/proc", "/tmp", "/mnt/mmc", "/sys/devices/platform/dw_mmc_sdcard.0",
                          "/usr/sbin", "/sim/bin", "/sim/card", "/sim/fs"})
        if (!make_dirs(root, d, error)) return false;
    if (!nand)
        for (const char *d : {"/sys/block/mmcblk0boot0", "/sys/block/mmcblk0boot1"})
            if (!make_dirs(root, d, error)) return false;
    // At first only the root filesystem counts as mounted, none of the partitions and not the
    // card.
    if (!write_text(dev.path("/proc/mounts"), "rootfs / rootfs rw 0 0\n", error)) return false;

    // Partitions and their table.
    std::string parttab =
        "# name      device               n  image            n  compr  kind  option  mount\n";
    // Looked up once for all partitions. Without mkfs.ext4 the build still succeeds, and the ext4
    // partitions stay files of zeros.
    bool mkfs = have_tool("mkfs.ext4");
    const PartitionSpec *specs = nand ? kNand : kEmmc;
    const size_t count = nand ? std::size(kNand) : std::size(kEmmc);
    for (size_t i = 0; i < count; ++i) {
        const PartitionSpec &s = specs[i];
        // A row without a mount point or UBI node gets an empty string, not the bare root, which
        // would look like a real path.
        Partition p{s.name, s.kind, root + s.node, s.mount ? root + s.mount : "", s.size, s.ubi ? root + s.ubi : ""};
        if (nand) {
            // For the ipl partition the 64 pages replaced and the 63 + 1 pages put in must be
            // equally long, or the content would no longer match the partition's size.
            std::string content = nand_content(s, p.name);
            // mtd0: the IPL in pages 0 to 62, the loader table in page 63.
            if (p.name == "ipl")
                content.replace(0, 64 * kNandPageSize,
                                pseudo_random_bytes(63 * kNandPageSize, name_seed("ipl")) + factory_loader_table());
            if (!write_sized(p.dev_path, p.size, content, error)) return false;
        } else {
            // Only the old bytes are written; the rest of the partition stays sparse and reads as
            // zeros.
            std::string content;
            if (s.old_bytes) content = pseudo_random_bytes(s.old_bytes, name_seed(p.name));
            if (!write_sized(p.dev_path, p.size, content, error)) return false;
        }
        // Each ext4 and ubifs row must name a mount point, as s.mount is turned into a string
        // here. The directory under /sim/fs has to exist before lay_ubi writes into it.
        if (p.kind == "ext4" || p.kind == "ubifs") {
            if (!make_dirs(root, s.mount, error) || !make_dirs(root, "/sim/fs/" + p.name, error)) return false;
        }
        if (p.kind == "ext4" && mkfs) {
            // The -F option makes mkfs.ext4 accept a regular file in place of a block device. The
            // label is unquoted, which holds for the plain names in the layouts.
            std::string cmd = "mkfs.ext4 -q -F -L " + p.name + " " + fw::shell_quote(p.dev_path.c_str()) +
                              " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) {
                error = "mkfs.ext4 failed on " + p.dev_path;
                return false;
            }
        }
        if (p.kind == "ubifs" && !lay_ubi(dev, p, error)) return false;
        // With the root /tmp/d the kernel's line reads "uImage /tmp/d/dev/mmcblk0p2 0 uImage 0
        // None raw". An ext4 line goes on with "-q" and the mount point, a ubifs line with its UBI
        // node and the mount point.
        parttab += p.name + " " + p.dev_path + " 0 " + s.image + " 0 None " + p.kind;
        if (p.kind == "ext4") parttab += " -q " + p.mount_point;
        if (p.kind == "ubifs") parttab += " " + p.fs_opt + " " + p.mount_point;
        parttab += "\n";
        // A ubifs partition is recorded by its volume node, other kinds by the partition's file. A
        // raw or mtd name gets in here too, but the check after the loop then fails the build.
        for (const std::string &name : faults.unmountable)
            if (name == p.name) dev.unmountable.push_back(p.kind == "ubifs" ? Device::volume_node(p) : p.dev_path);
        dev.partitions.push_back(p);
    }
    // Runs once the partition list is complete. It turns a mistyped name into an error, where the
    // fault would otherwise have no effect and go unnoticed.
    for (const std::string &name : faults.unmountable) {
        const Partition *p = dev.find(name);
        if (p == nullptr || (p->kind != "ext4" && p->kind != "ubifs")) {
            error = "fault unmountable=" + name + ": the " + layout_name(layout) +
                    " device has no ext4 or ubifs partition of that name";
            return false;
        }
    }
    // Added after the check because the card is not in the partition table and could not be found
    // there.
    if (faults.card_unmountable) dev.unmountable.push_back(dev.card_node);
    if (!write_text(dev.path("/etc/parttab"), parttab, error)) return false;
    if (!faults.no_imagetab && !write_text(dev.path("/etc/imagetab"), layout_imagetab(layout), error))
        return false;
    if (!write_text(dev.path("/etc/fw_gui.info"), "width 720\nheight 480\n", error)) return false;

    // The list that the simulator's dd consults: which files are partitions,
    // and their fixed sizes.
    std::string list;
    for (const Partition &p : dev.partitions) list += std::to_string(p.size) + "\t" + p.dev_path + "\n";

    // eMMC boot partitions: boot0 holds the boot image information block.
    // A NAND device has none; the recovery then skips the boot block.
    if (!nand) {
        // The file holds 100 of the block's 512 bytes and gets no line in the size list. This
        // fault wins over boot0_missing when both are set; with boot0_missing alone there is no
        // boot0 file, while boot1 and both force_ro files are still made.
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
        // On Linux a 1 in force_ro marks the boot partition as write-protected. Here it is an
        // ordinary file, so the value by itself stops no write.
        if (!write_text(dev.path("/sys/block/mmcblk0boot0/force_ro"), "1\n", error)) return false;
        if (!write_text(dev.path("/sys/block/mmcblk0boot1/force_ro"), "1\n", error)) return false;
    }
    // Written only now because the boot partitions above add their lines to the list.
    if (!write_text(dev.path("/sim/partitions"), list, error)) return false;

    // Physical memory: sparse, with the wait pin's register.
    std::string pin(4, '\0');
    // The stuck pin differs from the idle word by kPinBit alone.
    put_le32(pin, 0, faults.pin_stuck ? (kPinIdle | kPinBit) : kPinIdle);
    if (!write_sized(dev.path("/dev/mem"), kMemSize, "", error)) return false;
    {
        // write_sized places content only at offset 0, so the register takes a second open. An
        // offset in this file stands for a physical address, and kPinAddr must lie within kMemSize
        // or the write would lengthen the file.
        fw::UniqueFd fd(::open(dev.path("/dev/mem").c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd || ::pwrite(fd.get(), pin.data(), 4, kPinAddr) != 4) return fail(error, "cannot write", "/dev/mem");
    }
    // An empty file is enough for show_gui_image to open; the picture itself goes into the memory
    // file.
    if (!write_text(dev.path("/dev/fb0"), "", error)) return false;
    if (!write_text(dev.path("/sys/devices/platform/dw_mmc_sdcard.0/support_card"), "0\n", error)) return false;

    size_t pictures = 0;
    const PictureFile *pics = picture_files(&pictures);
    for (size_t i = 0; i < pictures; ++i)
        if (!write_text(dev.path(pics[i].path), error_picture(pics[i].type), error)) return false;

    // Tools the device has and the workstation lacks, or has otherwise.
    std::string tool_prefix = "#!/bin/sh\n# The simulated device's " ;
    // The tables and these scripts name the root; a tree copied or moved
    // elsewhere would write into the original, so its tools refuse to run.
    const std::string q_root = fw::shell_quote(root.c_str());
    // Takes the script's directory from $0 and goes up two levels, from /tmp/d/sim/bin to /tmp/d.
    // Because pwd -P resolves symbolic links, the root must be given in resolved form, or the
    // comparison fails and the tools refuse to run.
    const std::string guard =
        "case $0 in */*) bin=${0%/*} ;; *) bin=. ;; esac\n"
        "here=$(cd -P -- \"$bin/../..\" && pwd -P)\n"
        "if [ \"$here\" != " + q_root + " ]; then\n"
        "    echo \"fwsim: the device tree at $here was laid out at \"" + q_root +
        "\" and moved or copied since: its tables and tools name \"" + q_root +
        "\" and would write there; lay out a new one with fwsim --root\" >&2\n"
        "    exit 1\n"
        "fi\n";
    // The exec hands the tool's exit status straight to the caller, and "$@" keeps arguments with
    // spaces whole. The root comes first so that the simulator can find this device's tables.
    if (!write_text(dev.tool_dir + "/dd",
                    tool_prefix + "dd: real dd, but a partition keeps its fixed size.\n" + guard + "exec " + tool +
                        " dd " + q_root + " \"$@\"\n",
                    error, 0755))
        return false;
    // The tools of the device's dialect, one script each calling back here.
    for (const ToolDialect &d : tool_dialects()) {
        // An eMMC tree gets no script for these, so a command that calls one does not find it in
        // the tool directory.
        if (d.nand_only && !nand) continue;
        if (!write_text(dev.tool_dir + "/" + d.name,
                        tool_prefix + d.name + ": " + d.usage + "\n" + guard + "exec " + tool + " device " +
                            q_root + " " + d.name + " \"$@\"\n",
                        error, 0755))
            return false;
    }
    // The device's pv reads a byte range of its file ("--offset N --length
    // N"); the workstation's pv has no such options. The dialect's pv maps
    // them onto the real one.
    std::string pv_script = kDialectPv;
    if (!write_text(dev.tool_dir + "/pv", pv_script, error, 0755)) return false;
    // Carries no guard, since it touches nothing in the tree and only echoes its arguments to
    // standard error.
    if (!write_text(dev.tool_dir + "/micom_updater",
                    tool_prefix + "microcontroller updater: accepts and does nothing.\n"
                                  "echo \"micom_updater $*\" >&2\nexit 0\n",
                    error, 0755))
        return false;
    if (!write_text(dev.path("/usr/sbin/restore_files.sh"),
                    tool_prefix + "preference restore: accepts and does nothing.\nexit 0\n", error, 0755))
        return false;
    // Saved last, so in a fresh root load_device finds a device only after every earlier step has
    // succeeded.
    return save_device(dev, error);
}

}  // namespace fwsim
