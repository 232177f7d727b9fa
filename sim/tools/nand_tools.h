// SPDX-License-Identifier: MIT
// The simulated device's NAND tools: nanddump, nandwrite and flash_erase
// in the device's option dialect (sim/tools/tool_dialect.h), on a regular file
// standing for the MTD device, with the device's NAND rules: 2048-byte
// pages, 128 KiB erase blocks, an erase sets bytes to 0xFF, a page is
// programmed only when it is fully erased (never twice between erases),
// nothing is written past the device's end.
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
//
// Bad blocks (a device's partition marked with the fault bad-block) are
// treated as the real tools treat them: nandwrite steps over each to the
// next good block (and fails when the good blocks run out), flash_erase
// skips them ("Skipping bad block at 0x..."), nanddump reads them as 0xFF
// (its default of padding bad blocks), and no tool programs or erases one.
//
// The UBI tools (sim/tools/ubi_tools.h) program and erase through the same rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "os/unique_fd.h"

namespace fwsim {

inline constexpr uint64_t kNandPageSize = 2048;
inline constexpr uint64_t kNandEraseBlock = 128 * 1024;

// Runs the tool called name ("nanddump", "nandwrite" or "flash_erase")
// with args; returns its exit status (0 success, 1 failure with a message
// on stderr naming the device and, for a refused program, the page). root:
// the simulated device whose partitions' bad blocks apply ("": none).
int nand_tool(const std::string &name, const std::vector<std::string> &args, const std::string &root = "");

// An open MTD device: a regular file whose size is the device's.
struct NandFile {
    std::string path;
    fw::UniqueFd fd;
    uint64_t size = 0;
    std::vector<uint64_t> bad_blocks;  // erase blocks marked bad, by number
    bool bad(uint64_t block) const;
    // The good blocks, in order.
    std::vector<uint64_t> good_blocks() const;
};

// Opens path for tool; false with the tool's message. With root, the bad
// blocks of the device's partition at path come along.
bool open_nand(const std::string &tool, const std::string &path, int flags, NandFile &dev,
               const std::string &root = "");

// Fills one page (kNandPageSize bytes, preset to 0xFF) with the bytes of
// page number n of what is programmed; false when the source cannot be read.
using PageSource = std::function<bool(uint64_t n, std::string &page)>;

// Programs pages pages from byte at (a page start) with what source gives,
// refusing a page that is not erased. With skip_blank a page that would be
// all 0xFF is left alone, as a formatter does. 0, or 1 with the message.
int program_pages(const std::string &tool, NandFile &dev, uint64_t at, uint64_t pages, const PageSource &source,
                  bool skip_blank = false);
int program_bytes(const std::string &tool, NandFile &dev, uint64_t at, const std::string &bytes);

// Erases the blocks from start (a block start) to end, skipping bad blocks
// as flash_erase does. 0, or 1 with the message.
int erase_blocks(const std::string &tool, NandFile &dev, uint64_t start, uint64_t end);

// The byte range that a tool programs from its input file: from offset,
// length bytes (all the rest unless length_given). False with the tool's
// message when the file cannot be opened or the range passes its end.
struct InputRange {
    fw::UniqueFd fd;
    uint64_t offset = 0, length = 0;
};
bool open_input_range(const std::string &tool, const std::string &path, uint64_t offset, bool length_given,
                      uint64_t length, InputRange &out);

// Reads len bytes at offset at of an open descriptor; false on a short read.
bool nand_read_at(int fd, char *data, size_t len, uint64_t at);

}  // namespace fwsim
