// SPDX-License-Identifier: MIT
// The simulated device: a whole device of a row of sim/devices/layout.h
// laid out under a directory.
//
// Everything the program reaches by a fixed path lives under the root:
// its tables, its partitions as regular files of fixed size under /dev,
// its boot areas (the row's), a sparse file standing for physical memory,
// the display node, the SD host control and the error pictures. The SD
// card is a directory outside the mount point; its node appears when the
// simulated "mdev -s" finds the card powered. The layout is also written to
// "<root>/sim/device", so the simulator's tools, which run as processes of
// their own, see the same device (load_device).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "sim/devices/layout.h"
#include "sim/run/faults.h"

namespace fwsim {

// Physical memory as the program sees it through "/dev/mem".
inline constexpr uint32_t kPinAddr = 0x1000E3FC;
inline constexpr uint32_t kPinBit = 0x10;
inline constexpr uint32_t kPinIdle = 0xFFFFFFEF;  // every other line of the register high
inline constexpr uint32_t kCheckWindow = 0x10401000;
inline constexpr uint32_t kPictureAddr = 0x96000000;
inline constexpr uint32_t kPictureWindow = 0x500000;
inline constexpr uint64_t kMemSize = uint64_t(kPictureAddr) + kPictureWindow;
inline constexpr int kPictureWidth = fwpicture::kWidth;
inline constexpr int kPictureHeight = fwpicture::kHeight;
inline constexpr size_t kPictureBytes = fwpicture::kRawBytes;
// The simulated display's pixel layout: blue, green, red, alpha.
inline constexpr fwpicture::Order kPictureOrder = fwpicture::Order::bgra;

struct Partition {
    std::string name;
    std::string kind;         // "raw", "ext4", "mtd" or "ubifs", as the table says
    int fs_type = -1;         // the same as FS_TYPE_RAW, ... (config/fs_types.h)
    std::string dev_path;     // rooted, as the table holds it
    std::string mount_point;  // rooted; empty for raw and mtd partitions
    uint64_t size = 0;
    std::string fs_opt;  // ubifs: the rooted UBI device node ("<root>/dev/ubi1")
    // Raw NAND: the erase blocks marked bad (by number from the partition's
    // start, ascending), which the tools skip and the loaders step over.
    std::vector<uint64_t> bad_blocks = {};
    // Raw NAND: the sub-page size UBI writes headers in, where the NAND has
    // sub-pages (a dump of one that does); 0: none, the page (the simulated
    // NAND).
    uint32_t subpage = 0;
};

// True when block (an erase block's number) of p is marked bad.
bool is_bad_block(const Partition &p, uint64_t block);

struct Device {
    std::string root;
    const LayoutRow *layout = &default_layout();
    std::vector<Partition> partitions;
    std::string card_dir;   // the card's files, outside the mount point
    std::string card_node;  // "<root>/dev/mmcblk1p1" once it appears
    std::string events;     // the Os's record file
    std::string tool_dir;   // the simulator's tools, first on PATH
    // Mount sources that refuse to mount (EINVAL): the card node, an ext4
    // partition's node or a UBI volume node, as faults ask.
    std::vector<std::string> unmountable;

    std::string path(const std::string &device_path) const { return root + device_path; }
    // A device file as the device opens it: links followed inside the root
    // (an absolute target is the device's, not the workstation's).
    std::string file(const char *device_path) const;
    const Partition *find(const std::string &name) const;
    // The partition whose dev_path is path, or nullptr.
    const Partition *by_dev_path(const std::string &path) const;
    // The directory that holds the files of an ext4 or ubifs partition; the
    // mount point shows it while the partition is mounted.
    std::string fs_dir(const Partition &p) const { return root + "/sim/fs/" + p.name; }
    // The node of volume 0 of a ubifs partition's UBI device.
    static std::string volume_node(const Partition &p) { return p.fs_opt + "_0"; }
    const LayoutRow &row() const { return *layout; }
};

// The device laid out under root, as build_device wrote it to
// "<root>/sim/device". False with error when there is none.
bool load_device(const std::string &root, Device &out, std::string &error);

// Lays the device out under root (an existing, empty directory). tool is
// the command that runs the simulator's own tools ("<fwsim> tool"); it is
// written into the scripts of <root>/sim/bin. compress marks partitions
// compressed in its "/etc/parttab" beyond what the layout's row says.
// False with error on failure.
bool build_device(const std::string &root, const LayoutRow &layout, const Faults &faults, const std::string &tool,
                  Device &out, std::string &error, const std::vector<Compression> &compress = {});

// True when a root path can stand in front of the fixed paths that the
// program places unquoted into command lines.
bool plain_root_path(const std::string &root);

// Pseudo-random bytes, the same for the same seed.
std::string pseudo_random_bytes(size_t count, uint64_t seed);

}  // namespace fwsim
