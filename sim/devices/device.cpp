// SPDX-License-Identifier: MIT
#include "sim/devices/device.h"

#include "dialect_tools.h"

#include <algorithm>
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

#include "fwupgrade.h"
#include "os/root.h"
#include "os/shell.h"
#include "os/unique_fd.h"
#include "sim/devices/device_files.h"
#include "sim/devices/pictures.h"
#include "sim/run/events.h"
#include "sim/tools/dd_tool.h"
#include "sim/tools/mounts.h"
#include "sim/tools/nand_tools.h"
#include "sim/tools/tool_dialect.h"
#include "sim/tools/ubi_tools.h"

namespace fwsim {
namespace {

// The program finds tools on PATH; mkfs.ext4 lives in sbin on Debian.
bool have_tool(const char *name) {
    // The shell's exit status is the answer and the output is discarded. name enters the command
    // unquoted, so pass plain literals only.
    std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

// block is an index counted in erase blocks, not a byte offset. A partition with an empty
// bad_blocks list gives false for every block.
bool is_bad_block(const Partition &p, uint64_t block) {
    for (uint64_t b : p.bad_blocks)
        if (b == block) return true;
    return false;
}

std::string Device::file(const char *device_path) const {
    std::string out;
    // Links that go round: "", which no open finds, rather than a path the
    // workstation would follow out of the root.
    return fw::through_links_in(root, device_path, out) ? out : std::string();
}

// The pointer refers to an element of partitions: adding to that vector may move the elements and
// leave it dangling.
const Partition *Device::find(const std::string &name) const {
    for (const Partition &p : partitions)
        if (p.name == name) return &p;
    return nullptr;
}

// Compares whole strings without resolving links, so path must be spelled as build_device made it:
// the root followed by the row's node.
const Partition *Device::by_dev_path(const std::string &path) const {
    for (const Partition &p : partitions)
        if (p.dev_path == path) return &p;
    return nullptr;
}

bool plain_root_path(const std::string &root) {
    if (root.empty() || root[0] != '/') return false;
    // The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined.
    // A root such as "/tmp/a b" fails at the space.
    for (char c : root)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,@=", c))) return false;
    return true;
}

std::string pseudo_random_bytes(size_t count, uint64_t seed) {
    std::string out(count, '\0');
    // The + 1 gives seed 0 the state 1: from a state of 0 the shifts and xors below would produce
    // nothing but zeros.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < count; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Takes the state's bytes lowest first, so the result does not depend on the host's byte
        // order. With count 10 the second round writes only bytes 8 and 9.
        for (size_t k = 0; k < 8 && i + k < count; ++k) out[i + k] = char((x >> (8 * k)) & 0xFF);
    }
    return out;
}

namespace {

// The description of the device that its tools load (load_device).
bool save_device(const Device &dev, std::string &error) {
    // One record per line, a keyword and then tab-separated fields. load_device splits at the tabs
    // before it unescapes, so free text such as names and paths has to pass through escape_field.
    std::string text = "layout\t" + std::string(dev.row().name) + "\n";
    text += "card\t" + escape_field(dev.card_dir) + "\t" + escape_field(dev.card_node) + "\n";
    text += "events\t" + escape_field(dev.events) + "\n";
    text += "tools\t" + escape_field(dev.tool_dir) + "\n";
    // Seven fields with the keyword, the exact number load_device tests for: a field added here
    // has to be added there too, or the partition is passed over on loading.
    for (const Partition &p : dev.partitions)
        text += "part\t" + escape_field(p.name) + "\t" + escape_field(p.kind) + "\t" + escape_field(p.dev_path) + "\t" +
                escape_field(p.mount_point) + "\t" + std::to_string(p.size) + "\t" + escape_field(p.fs_opt) + "\n";
    for (const std::string &u : dev.unmountable) text += "unmountable\t" + escape_field(u) + "\n";
    // A second pass, so that each "bad" line follows all "part" lines: load_device attaches the
    // blocks to partitions it has already read. Blocks 3 and 17 are written as "3,17".
    for (const Partition &p : dev.partitions) {
        if (p.bad_blocks.empty()) continue;
        text += "bad\t" + escape_field(p.name) + "\t";
        for (size_t i = 0; i < p.bad_blocks.size(); ++i) text += (i ? "," : "") + std::to_string(p.bad_blocks[i]);
        text += "\n";
    }
    return write_text(dev.path("/sim/device"), text, error);
}

// The files a filesystem ships with, under its view.
bool lay_files(const std::string &view, const FactoryPartition &part_row, std::string &error) {
    for (size_t i = 0; i < part_row.file_count; ++i) {
        const FactoryFile &f = part_row.files[i];
        // A null text marks a directory to create; any other text, even an empty one, is the
        // content of a file.
        if (f.text == nullptr ? !make_dirs(view, f.path, error) : !write_text(view + f.path, f.text, error))
            return false;
    }
    return true;
}

// Column 5 of the partition's line: the row's word unless the run marks
// the partition compressed.
std::string compress_word(const FactoryPartition &part_row, const std::vector<Compression> &compress) {
    // The run's list is searched to its end, so when it names a partition twice the later word
    // wins. The row itself stays unchanged.
    std::string word = part_row.compress;
    for (const Compression &c : compress)
        if (c.partition == part_row.name) word = c.word;
    return word;
}

// A ubifs partition as it left the factory: UBI with its volume, the
// view holding the files that an upgrade must keep or replace.
bool lay_ubi(const Device &dev, const Partition &p, const FactoryPartition &part_row, std::string &error) {
    // build_device calls this before p joins dev.partitions, so p is handed on to the helpers
    // instead of being looked up by name.
    NandFile nand;
    const bool opened = open_nand("fwsim", p.dev_path, O_RDWR, nand);
    // Has to be set before the format below, which gets its knowledge of the bad blocks from nand.
    nand.bad_blocks = p.bad_blocks;
    // The chain stops at the first failure: nothing is formatted when the open failed, and the
    // volume is made only on a formatted partition.
    if (!opened || ubi_format_empty("fwsim", nand) != 0 || ubi_make_volume("fwsim", nand, p.name) != 0) {
        error = "cannot lay UBI onto " + p.dev_path;
        return false;
    }
    nand.fd.reset();
    const std::string view = dev.fs_dir(p);
    if (!lay_files(view, part_row, error)) return false;
    // Comes after lay_files, when the view already holds the factory files.
    stamp_view(dev, p);
    return true;
}

}  // namespace

// Reads back what save_device wrote. A line with an unknown keyword or another number of fields is
// skipped without an error; only an unopenable description gives false, and dev is then left as it
// was.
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
        // getline yields no last field when a line ends in a tab. A partition without fs_opt ends
        // that way and would come out with 6 fields, so the empty seventh is added here to meet
        // the test for 7 below.
        if (!line.empty() && line.back() == '\t') f.emplace_back();
        if (f.size() == 2 && f[0] == "layout" && layout_by_name(f[1]) != nullptr) dev.layout = layout_by_name(f[1]);
        if (f.size() == 3 && f[0] == "card") dev.card_dir = f[1], dev.card_node = f[2];
        if (f.size() == 2 && f[0] == "events") dev.events = f[1];
        if (f.size() == 2 && f[0] == "tools") dev.tool_dir = f[1];
        if (f.size() == 2 && f[0] == "unmountable") dev.unmountable.push_back(f[1]);
        // The type number is not stored: fs_type_of derives it from the kind word. The bad blocks
        // start empty and come from a later "bad" line.
        if (f.size() == 7 && f[0] == "part")
            dev.partitions.push_back(
                {f[1], f[2], fs_type_of(f[2]), f[3], f[4], std::strtoull(f[5].c_str(), nullptr, 10), f[6], {}});
        if (f.size() == 3 && f[0] == "bad")
            for (Partition &p : dev.partitions)
                if (p.name == f[1]) {
                    // Splits the list at its commas: "3,17" appends 3 and then 17, keeping the
                    // saved order.
                    std::istringstream blocks(f[2]);
                    for (std::string b; std::getline(blocks, b, ',');)
                        p.bad_blocks.push_back(std::strtoull(b.c_str(), nullptr, 10));
                }
    }
    return true;
}

namespace {

// Bytes from to size of the file at path set to 0xFF, a chunk at a time.
bool fill_erased(const std::string &path, uint64_t from, uint64_t size, std::string &error) {
    // Opened without O_CREAT: the file must already exist at its full size, as write_sized leaves
    // it. When from is not below size, nothing is written.
    fw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return error = "cannot open " + path + ": " + std::strerror(errno), false;
    const std::string erased(1 << 20, '\xFF');
    for (uint64_t at = from; at < size;) {
        // The last chunk is cut to what remains: from 0 to 2.5 MiB takes writes of 1, 1 and 0.5
        // MiB.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(erased.size(), size - at));
        const ssize_t w = ::pwrite(fd.get(), erased.data(), n, static_cast<off_t>(at));
        // A write of 0 bytes counts as a failure, since at would not move and the loop would never
        // end. A short write is fine: the next round continues behind it.
        if (w <= 0) return error = "cannot write " + path + ": " + std::strerror(errno), false;
        at += static_cast<uint64_t>(w);
    }
    return true;
}

}  // namespace

// Lays the tree in dependency order: directories, partitions with their table, memory and nodes,
// tools, and the description last. On false, error holds the cause and whatever was already laid
// stays on disk.
bool build_device(const std::string &root, const LayoutRow &layout, const Faults &faults, const std::string &tool,
                  Device &dev, std::string &error, const std::vector<Compression> &compress) {
    // Checked before anything is created. The root also goes into parttab, whose columns are
    // separated by spaces, so a space in it would shift every column behind the device path.
    if (!plain_root_path(root)) {
        error =
            "the device root must be an absolute path of letters, digits and /._-+,@= (the program "
            "places its fixed paths unquoted into command lines): " +
            root;
        return false;
    }
    dev = Device{};
    dev.root = root;
    // Keeps a pointer to the caller's row, which must outlive dev.
    dev.layout = &layout;
    dev.card_dir = root + "/sim/card";
    dev.card_node = root + "/dev/mmcblk1p1";
    dev.events = root + "/sim/events";
    dev.tool_dir = root + "/sim/bin";
    const LayoutRow &row = layout;

    for (const char *d : {"/etc", "/dev", "/proc", "/tmp", "/mnt/mmc", "/sys/devices/platform/dw_mmc_sdcard.0",
                          "/usr/sbin", "/sim/bin", "/sim/card", "/sim/fs"})
        if (!make_dirs(root, d, error)) return false;
    // Only the root filesystem is listed: the device starts with no partition and no card mounted.
    if (!write_text(dev.path("/proc/mounts"), "rootfs / rootfs rw 0 0\n", error)) return false;

    // Partitions and their table.
    std::vector<BadBlocks> bad;
    // Only rows with such a hook have bad blocks. They are settled before the loop because the UBI
    // format of a partition needs them.
    if (row.bad_blocks != nullptr && !row.bad_blocks(row, faults, bad, error)) return false;
    std::string parttab = "# name      device               n  image            n  compr  kind  option  mount\n";
    // Looked up once for all partitions. Without mkfs.ext4 the build still succeeds, and ext4
    // partitions keep just their first content.
    bool mkfs = have_tool("mkfs.ext4");
    for (size_t i = 0; i < row.partition_count; ++i) {
        const FactoryPartition &s = row.partitions[i];
        Partition p{s.name, fs_type_word(s.fs_type),   s.fs_type, root + s.node, s.mount ? root + s.mount : "",
                    s.size, s.ubi ? root + s.ubi : "", {}};
        for (const BadBlocks &b : bad)
            if (b.partition == p.name) p.bad_blocks = b.blocks;
        const std::string first = row.first_content(s);
        // Gives the file its full size first; the erased fill and mkfs.ext4 below both work on a
        // file that already has it.
        if (!write_sized(p.dev_path, p.size, first, error)) return false;
        // Raw NAND leaves the factory erased behind its first bytes.
        if (row.traits.pages_programmed_once && !fill_erased(p.dev_path, first.size(), p.size, error)) return false;
        // Two directories each: the mount point, and the view that fs_dir names, which holds the
        // files. Rows of these types must have a mount, as s.mount is used here without a null
        // test.
        if (p.fs_type == FS_TYPE_EXT4 || p.fs_type == FS_TYPE_UBIFS) {
            if (!make_dirs(root, s.mount, error) || !make_dirs(root, "/sim/fs/" + p.name, error)) return false;
        }
        if (p.fs_type == FS_TYPE_EXT4 && mkfs) {
            // -F is needed because the target is a regular file, not a block device, which
            // mkfs.ext4 would otherwise question.
            std::string cmd =
                "mkfs.ext4 -q -F -L " + p.name + " " + fw::shell_quote(p.dev_path.c_str()) + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) {
                error = "mkfs.ext4 failed on " + p.dev_path;
                return false;
            }
        }
        if (p.fs_type == FS_TYPE_UBIFS && !lay_ubi(dev, p, s, error)) return false;
        // Raw partitions end after the kind column. ext4 adds "-q" and the mount point, ubifs its
        // fs_opt and the mount point, in the order of the heading's last two columns.
        parttab += p.name + " " + p.dev_path + " 0 " + s.image + " 0 " + compress_word(s, compress) + " " + p.kind;
        if (p.fs_type == FS_TYPE_EXT4) parttab += " -q " + p.mount_point;
        if (p.fs_type == FS_TYPE_UBIFS) parttab += " " + p.fs_opt + " " + p.mount_point;
        parttab += "\n";
        // A ubifs filesystem is mounted from its UBI volume, so the volume's node is recorded; for
        // other types it is the partition's own path.
        for (const std::string &name : faults.unmountable)
            if (name == p.name)
                dev.unmountable.push_back(p.fs_type == FS_TYPE_UBIFS ? Device::volume_node(p) : p.dev_path);
        dev.partitions.push_back(p);
    }
    // Runs once all partitions are known, so a fault that names no partition, or a raw one, stops
    // the build instead of having no effect.
    for (const std::string &name : faults.unmountable) {
        const Partition *p = dev.find(name);
        if (p == nullptr || (p->fs_type != FS_TYPE_EXT4 && p->fs_type != FS_TYPE_UBIFS)) {
            error = "fault unmountable=" + name + ": the " + row.name +
                    " device has no ext4 or ubifs partition of that name";
            return false;
        }
    }
    // The card's node shares the list with the partitions. It is only a name so far: nothing here
    // creates the node.
    if (faults.card_unmountable) dev.unmountable.push_back(dev.card_node);
    if (!write_text(dev.path("/etc/parttab"), parttab, error)) return false;
    // The fault leaves the file out altogether rather than empty; the recovery's resume path
    // treats a device without it as one it cannot plan a whole upgrade for.
    if (!faults.no_imagetab && !write_text(dev.path("/etc/imagetab"), row.imagetab, error)) return false;
    if (!write_text(dev.path("/etc/fw_gui.info"), "width 720\nheight 480\n", error)) return false;

    // The list that the simulator's dd consults: which files are partitions,
    // and their fixed sizes.
    std::string list;
    // Each line is the size, a tab and the rooted path. The boot area hook below appends to the
    // same list, so the file is written only after it.
    for (const Partition &p : dev.partitions) list += std::to_string(p.size) + "\t" + p.dev_path + "\n";
    // Storage besides the partitions (eMMC boot partitions); a device
    // without any skips the boot block in the recovery.
    if (row.lay_boot_areas != nullptr && !row.lay_boot_areas(dev, faults, list, error)) return false;
    if (!write_text(dev.path("/sim/partitions"), list, error)) return false;

    // Physical memory: sparse, with the wait pin's register.
    std::string pin(4, '\0');
    // A stuck pin has its bit set: 0xFFFFFFEF | 0x10 gives 0xFFFFFFFF. The recovery waits until
    // the pin reads clear, so with this fault it keeps waiting.
    put_le32(pin, 0, faults.pin_stuck ? (kPinIdle | kPinBit) : kPinIdle);
    // The file reaches to the end of the picture window, 0x96000000 + 0x500000, about 2.3 GiB,
    // hence sparse. It must exist before the register is written into it.
    if (!write_sized(dev.path("/dev/mem"), kMemSize, "", error)) return false;
    {
        fw::UniqueFd fd(::open(dev.path("/dev/mem").c_str(), O_WRONLY | O_CLOEXEC));
        if (!fd || ::pwrite(fd.get(), pin.data(), 4, kPinAddr) != 4) {
            error = std::string("cannot write /dev/mem: ") + std::strerror(errno);
            return false;
        }
    }
    if (!write_text(dev.path("/dev/fb0"), "", error)) return false;
    // Card support starts at 0; the recovery writes 2 to its card support file before it runs
    // "mdev -s" and looks for the card.
    if (!write_text(dev.path("/sys/devices/platform/dw_mmc_sdcard.0/support_card"), "0\n", error)) return false;

    size_t pictures = 0;
    const PictureFile *pics = picture_files(&pictures);
    for (size_t i = 0; i < pictures; ++i)
        if (!write_text(dev.path(pics[i].path), error_picture(pics[i].type), error)) return false;

    // Tools the device has and the workstation lacks, or has otherwise.
    std::string tool_prefix = "#!/bin/sh\n# The simulated device's ";
    // The tables and these scripts name the root; a tree copied or moved
    // elsewhere would write into the original, so its tools refuse to run.
    const std::string q_root = fw::shell_quote(root.c_str());
    // For /r/sim/bin/dd, bin becomes /r/sim/bin and here becomes /r, which must equal the recorded
    // root. pwd -P resolves links, so the root has to be given as its physical path. In the
    // message, q_root stands between closed double quotes because it brings its own quoting.
    const std::string guard =
        "case $0 in */*) bin=${0%/*} ;; *) bin=. ;; esac\n"
        "here=$(cd -P -- \"$bin/../..\" && pwd -P)\n"
        "if [ \"$here\" != " +
        q_root +
        " ]; then\n"
        "    echo \"fwsim: the device tree at $here was laid out at \"" +
        q_root + "\" and moved or copied since: its tables and tools name \"" + q_root +
        "\" and would write there; lay out a new one with fwsim --root\" >&2\n"
        "    exit 1\n"
        "fi\n";
    // tool stays unquoted since it may be several words, a program and its argument. exec makes
    // the tool's exit status the script's own, and mode 0755 lets the shell run it from PATH.
    if (!write_text(dev.tool_dir + "/dd",
                    tool_prefix + "dd: real dd, but a partition keeps its fixed size.\n" + guard + "exec " + tool +
                        " dd " + q_root + " \"$@\"\n",
                    error, 0755))
        return false;
    // The tools of the device's dialect, one script each calling back here.
    for (const ToolDialect &d : tool_dialects()) {
        // Without MTD tools in the row's traits these scripts are left out, so the device does not
        // appear to have NAND programs.
        if (d.nand_only && !row.traits.mtd_tools) continue;
        // usage lands in a shell comment ahead of the guard, so it has to be a single line: text
        // after a line break would be run as a command.
        if (!write_text(dev.tool_dir + "/" + d.name,
                        tool_prefix + d.name + ": " + d.usage + "\n" + guard + "exec " + tool + " device " + q_root +
                            " " + d.name + " \"$@\"\n",
                        error, 0755))
            return false;
    }
    // The device's pv reads a byte range of its file ("--offset N --length
    // N"); the workstation's pv has no such options. The dialect's pv maps
    // them onto the real one.
    std::string pv_script = kDialectPv;
    // Written as it stands, without the guard, the root or a call back into the simulator.
    if (!write_text(dev.tool_dir + "/pv", pv_script, error, 0755)) return false;
    // Reports its arguments on stderr, which leaves stdout empty for a caller that reads it. It
    // touches no file and so carries no guard.
    if (!write_text(dev.tool_dir + "/micom_updater",
                    tool_prefix + "microcontroller updater: accepts and does nothing.\n"
                                  "echo \"micom_updater $*\" >&2\nexit 0\n",
                    error, 0755))
        return false;
    if (!write_text(dev.path("/usr/sbin/restore_files.sh"),
                    tool_prefix + "preference restore: accepts and does nothing.\nexit 0\n", error, 0755))
        return false;
    // Comes last: load_device finds no device without this file, so a build in an empty root that
    // stopped earlier is not taken for a complete one.
    return save_device(dev, error);
}

}  // namespace fwsim
