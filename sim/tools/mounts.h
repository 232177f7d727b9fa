// SPDX-License-Identifier: MIT
// Mounting on the simulated device. One implementation serves the
// program's own mount calls (SimOs) and the shell's mount and umount
// tools that the procedures' command lines run ("mount -t ext4 DEV DIR",
// "umount DIR"); the state is the device's mount table file,
// "<root>/proc/mounts", so both see the same mounts.
//
// A mounted filesystem shows its files at the mount point: the mount point
// becomes a symbolic link to the partition's view directory (what it held
// before is set aside and comes back at the unmount).
// - The card node, as "exfat": the card's directory.
// - An ext4 partition's node, as "ext4": when the partition file was
//   written since its view was made, the view is extracted afresh from the
//   filesystem in the file (debugfs rdump); a file without a sound ext4
//   superblock that fits it does not mount. Changes made through the mount point are
//   not written back into the file: the view stays the partition's content
//   for the rest of the run, until the file is written again.
// - A UBI volume node, as "ubifs": files at the mount point are all there
//   is. The view starts as the device was laid out and is emptied when the
//   partition was written since (a new filesystem, whose files the
//   simulator does not read); an empty volume mounts as an empty
//   filesystem, as UBIFS formats it on first mount.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/device.h"

namespace fwsim {

// 0, or -1 with errno as the kernel would set it.
int sim_mount(const Device &dev, const std::string &source, const std::string &target, const std::string &type);
int sim_umount(const Device &dev, const std::string &target);

// Records that a partition's view directory is its content as the
// partition file stands now.
void stamp_view(const Device &dev, const Partition &p);

// True when the file holds what the simulated kernel mounts as ext4: a
// sound superblock (magic, checksum, block size and count) that describes
// no more than the file holds.
bool ext4_mountable(const std::string &path);

// The shell's "mount" and "umount" on the device under root.
int mount_tool(const std::string &root, const std::string &name, const std::vector<std::string> &args);

}  // namespace fwsim
