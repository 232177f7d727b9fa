// SPDX-License-Identifier: MIT
// The test device's procedure set (tiny_procs.cpp) and its row
// (tiny_row.cpp), registered by a test through fw::TestPlatformRows.
#pragma once

#include "fwupgrade.h"
#include "platform/platform_rows.h"

namespace tiny {

int flash_upgrader(const char *path, fw_image_entry *image);
int mkfs_preproc(part_info *part, fw_image_entry *image);
int mkfs_postproc(part_info *part, fw_image_entry *image);
int flash_preproc();
int flash_postproc(fw_image_entry *images);

extern const fw::PlatformRow kRow;

}  // namespace tiny
