// SPDX-License-Identifier: MIT
// The room the boot loader has for the kernel. A boot loader that reads as
// many bytes of "uImage" as its table records, where the recovery does not
// rewrite that table, would boot a longer kernel cut short: the device's
// row says the room (its kernel_room hook) and the recovery checks it
// before writing anything.
#pragma once

#include <string>

#include "fwupgrade.h"

namespace fw {

// False, with the recovery's message, when the device's row records a room
// for the kernel on its "uImage" partition and the kernel is longer. True
// where nothing limits it, and when the table cannot be read (said on
// stdout): the recovery then goes on as without the check. Writes nothing
// to the flash.
bool kernel_fits_boot_loader(const std::string &package, const fw_image_entry &kernel);

// False, with the recovery's message, when the kernel is not what the boot
// loader starts (package/kernel_entry.h's kernel_content_fault, checked
// against the "uImage" partition's capacity where the table gives it).
// Where that partition stores the kernel compressed, the kernel is judged
// as the decompressor writes it, in one decompression pass run through the
// command runner. Reads the kernel's bytes once; writes nothing.
bool kernel_boots(const std::string &package, const fw_image_entry &kernel);

}  // namespace fw
