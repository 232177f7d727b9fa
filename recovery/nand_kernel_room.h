// The room the NAND boot loader has for the kernel. The loader reads as
// many bytes of "uImage" as its image table (page 63 of mtd0) records, and
// the recovery does not rewrite that table: a longer kernel would boot cut.
#pragma once

#include <string>

#include "fwupgrade.h"

namespace fw {

// False, with the recovery's message, when "uImage" is an MTD partition
// and the kernel is longer than the table's kernel_image_size. True on any
// other device, and when the table cannot be read (said on stdout): the
// recovery then goes on as without the check. Runs nanddump of page 63 as
// the MTD flash pre-procedure does; writes nothing to the flash.
bool kernel_fits_nand_loader(const std::string &package, const fw_image_entry &kernel);

}  // namespace fw
