// SPDX-License-Identifier: MIT
// The board version register: where it lives in physical memory, and the
// process-wide mapping kept for it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fw {

// The hardware board version is the first 32-bit word of this region.
inline constexpr uint64_t kBoardRegAddr = 0x85180000;
inline constexpr size_t kBoardRegLen = 1472;

// Drops the register mapping so the next read maps "/dev/mem" afresh. The
// module itself never does: the mapping lives as long as the process. For
// tests that give each case a device of its own.
void reset_board_register();

}  // namespace fw
