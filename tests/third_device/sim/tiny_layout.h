// SPDX-License-Identifier: MIT
// The simulated test device: four raw partitions, the boot record in
// sector 0 of /dev/tinyboot (its factory, its report, its boot model rules
// in tiny_boot_model.cpp) and its row, registered by a test through
// fwsim::TestLayoutRows.
#pragma once

#include "sim/devices/layout.h"

namespace fwsim::tiny {

extern const LayoutRow kRow;
extern const BootRules kBootRules;

inline constexpr const char *kRecordDevice = "/dev/tinyboot";
inline constexpr size_t kRecordSize = 512;
// The record as it leaves the factory: the signature and the lengths of
// the loader and the kernel laid into their partitions.
std::string factory_record();

}  // namespace fwsim::tiny
