// The simulated device: a whole eMMC device laid out under a directory.
//
// Everything the program reaches by a fixed path lives under the root:
// its tables, its partitions as regular files of fixed size under /dev,
// the eMMC boot partition, a sparse file standing for physical memory,
// the display node, the SD host control and the error pictures. The SD
// card is a directory outside the mount point; its node appears when the
// simulated "mdev -s" finds the card powered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/faults.h"

namespace fwsim {

enum class Layout { emmc };

// Physical memory as the program sees it through "/dev/mem".
inline constexpr uint32_t kPinAddr = 0x1000E3FC;
inline constexpr uint32_t kPinBit = 0x10;
inline constexpr uint32_t kPinIdle = 0xFFFFFFEF;  // every other line of the register high
inline constexpr uint32_t kCheckWindow = 0x10401000;
inline constexpr uint32_t kPictureAddr = 0x96000000;
inline constexpr uint32_t kPictureWindow = 0x500000;
inline constexpr uint64_t kMemSize = uint64_t(kPictureAddr) + kPictureWindow;
inline constexpr int kPictureWidth = 720;
inline constexpr int kPictureHeight = 480;
inline constexpr size_t kPictureBytes = size_t(kPictureWidth) * kPictureHeight * 4;

struct Partition {
    std::string name;
    std::string kind;         // "raw" or "ext4", as the table says
    std::string dev_path;     // rooted, as the table holds it
    std::string mount_point;  // rooted; empty for raw partitions
    uint64_t size = 0;
};

struct Device {
    std::string root;
    Layout layout = Layout::emmc;
    std::vector<Partition> partitions;
    std::string card_dir;   // the card's files, outside the mount point
    std::string card_node;  // "<root>/dev/mmcblk1p1" once it appears
    std::string events;     // the Os's record file
    std::string tool_dir;   // the simulator's tools, first on PATH

    std::string path(const std::string &device_path) const { return root + device_path; }
    const Partition *find(const std::string &name) const;
    // The partition whose dev_path is path, or nullptr.
    const Partition *by_dev_path(const std::string &path) const;
    // The directory that holds the files of an ext4 partition while mounted.
    std::string fs_dir(const Partition &p) const { return root + "/sim/fs/" + p.name; }
};

// Lays the device out under root (an existing, empty directory). tool is
// the command that runs the simulator's own tools ("<fwsim> tool"); it is
// written into the scripts of <root>/sim/bin. False with error on failure.
bool build_device(const std::string &root, Layout layout, const Faults &faults, const std::string &tool,
                  Device &out, std::string &error);

// The 512-byte boot block of a device as it leaves the factory.
std::string factory_boot_block();

// True when a root path can stand in front of the fixed paths that the
// program places unquoted into command lines.
bool plain_root_path(const std::string &root);

// Pseudo-random bytes, the same for the same seed.
std::string pseudo_random_bytes(size_t count, uint64_t seed);

}  // namespace fwsim
