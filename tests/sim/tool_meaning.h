// SPDX-License-Identifier: MIT
// What a command line of one of the dialect's tools (nanddump, nandwrite,
// ubiformat, pv) does, in terms that the device's line and the Debian
// command of its adapter share: which device, which bytes of which file,
// which flags. Two command lines do the same when their descriptions are
// equal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dialectcheck {

// The bytes read: from byte offset of file, length bytes or to its end.
struct ByteRange {
    std::string file;
    uint64_t offset = 0;
    bool to_end = true;
    uint64_t length = 0;

    // The range without its first n bytes; false when it has fewer.
    bool skip(uint64_t n);
    // At most n bytes of the range.
    void take(uint64_t n);
    // A range to the end of a regular file that is there as the bytes it
    // holds: an adapter that must give a length takes the file's size.
    void resolve_end();
    std::string describe() const;
};

struct ToolMeaning {
    std::string tool;
    std::string device;  // the MTD device written or read
    std::string output;  // nanddump's file
    ByteRange input;     // nanddump: of the device; the others: of the input file
    bool has_input = false;
    uint64_t start = 0;  // nandwrite: the first byte programmed
    bool pad = false;    // nandwrite: the last partial page padded with 0xFF
    bool with_oob = false;
    // ubiformat without an image: it asks nothing. With an image the adapter
    // always answers yes, as standard input carries the image and nobody
    // is there to answer: the description leaves it out.
    bool answers_yes = false;
    std::string shown;  // pv: the progress display's flags, sorted

    std::string describe() const;
};

// The device's meaning of tool's args, as the simulator's table
// (sim/tools/tool_dialect.cpp) reads them. "" on success, else why not: an option
// of the table's that the check does not know what it means, names it.
std::string device_meaning(const std::string &tool, const std::vector<std::string> &args, ToolMeaning &out);

// The options of tool's row in the table that device_meaning does not
// know the meaning of, separated by spaces ("" when it knows them all).
std::string options_without_meaning(const std::string &tool);

}  // namespace dialectcheck
