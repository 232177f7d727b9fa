// SPDX-License-Identifier: MIT
// The recovery's test of a package's kernel entry (entry 0) before it
// flashes it, shared with fwinfo so that the tool calls sound only what the
// device takes. The writer copies the kernel from its offset, so an entry
// that is empty, not where a well-formed package has it (an offset of 0
// would flash the header) or not wholly inside the file must not reach the
// flash: the old kernel would be wiped, cut, or replaced by other bytes.
// The entry's own CRC is not taken; the kernel's content is judged as the
// boot loader will judge it (kernel_content_fault).
#pragma once

#include <cstdint>
#include <string>

#include "fwupgrade.h"
#include "package/image_content.h"

namespace fw::pkg {

// "" when the recovery flashes the entry; else why not, as the recovery
// words it after "fw_get_info(FILE): " ("image 0 (kernel) is empty").
std::string kernel_entry_fault(const fw_image_entry &kernel, uint32_t num_image, uint64_t file_size);

// "" when the kernel's bytes in file are what the boot loader starts: a
// legacy image header with its magic and CRC, the data it records wholly
// inside the entry and within capacity (the bytes the partition and its
// boot record hold; 0 when not known) and the data's CRC. Else the first
// fault, as the recovery words it after "fw_get_info(FILE): " ("image 0
// is not a kernel image: ..."). Reads the entry once; call it only on an
// entry kernel_entry_fault accepts.
std::string kernel_content_fault(const std::string &file, const fw_image_entry &kernel, uint64_t capacity);

// The same verdict from a kernel checker (content::uimage_checker) that
// was fed the entry's bytes along another read.
std::string kernel_content_fault(content::Checker &fed);

}  // namespace fw::pkg
