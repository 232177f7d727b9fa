// SPDX-License-Identifier: MIT
// The recovery's test of a package's kernel entry (entry 0) before it
// flashes it, shared with fwinfo so that the tool calls sound only what the
// device takes. The writer copies the kernel from its offset, so an entry
// that is empty, not where a well-formed package has it (an offset of 0
// would flash the header) or not wholly inside the file must not reach the
// flash: the old kernel would be wiped, cut, or replaced by other bytes.
// No CRC is taken.
#pragma once

#include <cstdint>
#include <string>

#include "fwupgrade.h"

namespace fw::pkg {

// "" when the recovery flashes the entry; else why not, as the recovery
// words it after "fw_get_info(FILE): " ("image 0 (kernel) is empty").
std::string kernel_entry_fault(const fw_image_entry &kernel, uint32_t num_image, uint64_t file_size);

}  // namespace fw::pkg
