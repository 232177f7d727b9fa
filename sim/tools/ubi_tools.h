// SPDX-License-Identifier: MIT
// The simulated device's UBI tools, on the partition files of a raw NAND
// device, in the device's option dialect (sim/tools/tool_dialect.h):
//
//   ubiformat DEV -y                 erases DEV and writes an erase-counter
//                                    header into every erase block
//   ubiformat DEV -f FILE -o OFF -S LEN
//                                    erases DEV and programs bytes OFF..OFF+LEN
//                                    of FILE (a UBI image) from its start
//   ubiattach -p DEV -d N            makes the UBI device node <root>/dev/ubiN
//                                    appear and, when DEV holds a volume, its
//                                    volume node <root>/dev/ubiN_0
//   ubimkvol NODE -m -N NAME         creates volume 0 on the attached device,
//                                    filling it, and its node NODE_0
//   ubidetach -p DEV                 removes the nodes of DEV's UBI device
//
// The flash is real UBI as far as the tools look at it: erase-counter and
// volume-identifier headers and the volume table of the layout volume,
// as ubinize writes them, so real UBI images attach with their volume.
// Programming follows the NAND rules of sim/tools/nand_tools.h; a node file
// holds the path of the MTD device it belongs to. Bad blocks are skipped as
// the real tools skip them: ubiformat puts the image's blocks onto the good
// ones in order (and refuses an image with more blocks than there are good
// ones), the layout volume takes the first two good blocks, and the scan
// of an attach passes over them.
#pragma once

#include <string>
#include <vector>

#include "sim/tools/nand_tools.h"

namespace fwsim {

// Runs the UBI tool called name on the device under root.
int ubi_tool(const std::string &root, const std::string &name, const std::vector<std::string> &args);

// Writes erase-counter headers into every erased block of dev.
int ubi_format_empty(const std::string &tool, NandFile &dev);
// Records volume 0 called name in the layout volume of a formatted dev.
int ubi_make_volume(const std::string &tool, NandFile &dev, const std::string &name);

struct UbiScan {
    bool ubi = false;     // erase-counter headers found (or all erased: an empty device)
    bool volume = false;  // volume 0 is in the volume table
    std::string name;     // its name
};
UbiScan ubi_scan(NandFile &dev);

}  // namespace fwsim
