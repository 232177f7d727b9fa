// SPDX-License-Identifier: MIT
// The device programs a whole upgrade's command lines start, found on the
// PATH before anything is written: a recovery environment may lack some
// that the normal system has (ubiformat, mkfs.ext4, ...).
#pragma once

#include <string>
#include <vector>

#include "platform/platform_rows.h"
#include "upgrade/preflight.h"

namespace fw::upgrade {

// The programs the plan's writers, the kernel's and the row's procedures
// run, each named once, in a fixed order.
std::vector<std::string> tools_needed(const std::vector<PlannedWrite> &plan, const fw::PlatformRow &row);

// Those of tools that no directory of path (a PATH value; "" searches
// none) holds as an executable file.
std::vector<std::string> tools_missing(const std::vector<std::string> &tools, const std::string &path);

}  // namespace fw::upgrade
