// The simulated device's NAND tools: nanddump, nandwrite and flash_erase
// in the device's option dialect, on a regular file standing for the MTD
// device, with the device's NAND rules: 2048-byte pages, 128 KiB erase
// blocks, an erase sets bytes to 0xFF, a page is programmed only when it
// is fully erased (never twice between erases), nothing is written past
// the device's end.
//
//   nanddump -o -f FILE [-P PAGE] [-l LEN] DEV
//       FILE gets LEN bytes (default: one page with -P, else the whole
//       device) from the start of PAGE (default 0); -o (data without the
//       out-of-band area) is the only form there is.
//   nandwrite [-p] [-P PAGE] [-O OFF] [-S LEN] DEV FILE
//       programs the bytes OFF..OFF+LEN of FILE (default: all of it) from
//       the start of PAGE (default 0); -p pads the last partial page with
//       0xFF, without it the length must be whole pages.
//   flash_erase DEV START COUNT
//       erases COUNT blocks (0: to the device's end) from byte START, which
//       must be the start of a block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwsim {

inline constexpr uint64_t kNandPageSize = 2048;
inline constexpr uint64_t kNandEraseBlock = 128 * 1024;

// Runs the tool called name ("nanddump", "nandwrite" or "flash_erase")
// with args; returns its exit status (0 success, 1 failure with a message
// on stderr naming the device and, for a refused program, the page).
int nand_tool(const std::string &name, const std::vector<std::string> &args);

}  // namespace fwsim
