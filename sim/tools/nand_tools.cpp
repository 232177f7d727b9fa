// SPDX-License-Identifier: MIT
#include "sim/tools/nand_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "sim/devices/device.h"
#include "sim/run/events.h"
#include "sim/run/power_cut.h"
#include "sim/tools/tool_dialect.h"

namespace fwsim {
namespace {

using ull = unsigned long long;

// Moves all len bytes at offset at with pread or pwrite, going on after
// partial transfers and interruptions.
template <typename Io, typename Byte>
bool transfer_all(Io io, int fd, Byte *data, size_t len, uint64_t at) {
    // A length of zero makes no call and succeeds, so an empty dump or an empty input is no error.
    while (len > 0) {
        ssize_t n = io(fd, data, len, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // For pread a zero return is the end of the file. It ends the loop as a failure, since
        // trying again would never move on.
        if (n <= 0) return false;
        data += n, len -= static_cast<size_t>(n), at += static_cast<uint64_t>(n);
    }
    return true;
}

// Programs and erases alike; a run's power cut (sim/run/power_cut.h) may end
// them part-way.
// A page in progress when the power fails is as the tear model says
// (sim/run/power_cut.h); an erase counts as programming 0xFF, page by page.
bool write_at(int fd, const char *data, size_t len, uint64_t at, const std::string &path) {
    // The allowance is asked for before the write and may be smaller than len; only that many
    // bytes from the front of data reach the file.
    const size_t allowed = static_cast<size_t>(cut_allowance(len, at));
    // An allowance of zero counts as a successful write, so that cut_after_write is still called
    // below.
    const bool ok = allowed == 0 || transfer_all(::pwrite, fd, data, allowed, at);
    if (ok) cut_after_write(allowed, len, fd, at, path);
    return ok;
}

// The NAND rule broken: said as every failure is, and, in a run, recorded
// for the report (the tool does not see the virtual clock).
int refuse_programmed_page(const std::string &tool, const std::string &path, uint64_t page) {
    char message[1024];
    std::snprintf(message, sizeof message,
                  "%s: page %llu is not erased; a NAND page cannot be programmed twice without an erase", path.c_str(),
                  ull(page));
    if (const char *events = std::getenv(kEventsVariable))
        EventWriter(events).add("nand_refused", 0, {tool + ": " + message});
    // The message goes through "%s" because it contains the path, whose percent signs would
    // otherwise be read as conversions.
    return tool_fail(tool, "%s", message);
}

// Builds the whole dump in memory: the range is checked, read in one go, overlaid with 0xFF where
// bad blocks lie, and then written out. The output file is opened last, so a refused range or a
// failed read leaves an existing file of that name untouched.
int nanddump(const std::vector<std::string> &args, const std::string &root) {
    const std::string tool = "nanddump";
    ToolArgs a;
    if (!parse_tool_args(tool, args, a)) return 1;
    if (a.operands.size() != 1) return tool_fail(tool, "one MTD device expected");
    const ToolArgs::Value &file = a.value('f'), &page = a.value('P'), &length = a.value('l');
    if (!file.given) return tool_fail(tool, "no output file given (-f)");
    if (!a.has('o')) return tool_fail(tool, "only the dump without out-of-band data (-o) is available");
    NandFile dev;
    if (!open_nand(tool, a.operands[0], O_RDONLY, dev, root)) return 1;

    const uint64_t pages = dev.size / kNandPageSize;
    // The page number is clamped before the multiplication, so a huge one can neither overflow the
    // product nor make dev.size - start wrap below. On a device of 512 pages, page 600 gives the
    // start 1048576, the device's end, and is then refused by the check on page.number.
    const uint64_t start = std::min(page.number, pages) * kNandPageSize;
    // Without -P the page number is 0, so the default of the whole device starts at its first
    // byte.
    const uint64_t len = length.given ? length.number : page.given ? kNandPageSize : dev.size;
    if (page.number > pages || len > dev.size - start)
        return tool_fail(tool, "%s: %llu bytes from page %llu are beyond the device's end (%llu bytes)",
                         dev.path.c_str(), ull(len), ull(page.number), ull(dev.size));
    std::string data(len, '\0');
    if (!nand_read_at(dev.fd.get(), &data[0], data.size(), start))
        return tool_fail(tool, "%s: read failed: %s", dev.path.c_str(), std::strerror(errno));
    // A bad block's bytes are dumped as 0xFF.
    for (uint64_t b : dev.bad_blocks) {
        // The part of the bad block that lies inside the dump. With block 1 bad (131072 to 262144)
        // and 4096 bytes dumped from page 63 (129024 to 133120), lo is 131072 and hi is 133120, so
        // bytes 2048 to 4096 of data become 0xFF. A block outside the range gives lo >= hi and
        // changes nothing.
        const uint64_t lo = std::max(b * kNandEraseBlock, start), hi = std::min((b + 1) * kNandEraseBlock, start + len);
        if (lo < hi) std::fill(data.begin() + long(lo - start), data.begin() + long(hi - start), '\xFF');
    }
    fw::UniqueFd out(::open(file.text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // The dump's file is no storage of the device: not counted for a cut.
    if (!out || !transfer_all(::pwrite, out.get(), data.data(), data.size(), 0))
        return tool_fail(tool, "%s: cannot write: %s", file.text.c_str(), std::strerror(errno));
    return 0;
}

// Sends each page through program_pages on its own, which makes the erased check and the padding.
// A failure part-way leaves the pages before it programmed.
int nandwrite(const std::vector<std::string> &args, const std::string &root) {
    const std::string tool = "nandwrite";
    ToolArgs a;
    if (!parse_tool_args(tool, args, a)) return 1;
    if (a.operands.size() != 2) return tool_fail(tool, "an MTD device and an input file expected");
    const ToolArgs::Value &page = a.value('P'), &offset = a.value('O'), &length = a.value('S');
    const std::string &input = a.operands[1];

    InputRange in;
    if (!open_input_range(tool, input, offset.number, length.given, length.number, in)) return 1;
    const uint64_t len = in.length;
    if (len % kNandPageSize != 0 && !a.has('p'))
        return tool_fail(tool, "%s: input of %llu bytes is not page-aligned; use the padding option (-p)",
                         input.c_str(), ull(len));

    NandFile dev;
    if (!open_nand(tool, a.operands[0], O_RDWR, dev, root)) return 1;
    const uint64_t pages = dev.size / kNandPageSize;
    // Rounded up to whole pages: 5000 bytes take 3 pages.
    const uint64_t count = (len + kNandPageSize - 1) / kNandPageSize;
    // Counts bad blocks as if they could hold data, so input that passes here can still run out of
    // good blocks in the loop. The subtraction is guarded by the comparison before it.
    if (page.number > pages || count > pages - page.number)
        return tool_fail(tool, "%s: %llu bytes from page %llu do not fit into the device (%llu bytes)",
                         dev.path.c_str(), ull(count * kNandPageSize), ull(page.number), ull(dev.size));
    // Page by page; a bad block is stepped over to the next good one, so
    // the data moves on by a block for each.
    uint64_t at = page.number * kNandPageSize;
    // The input position follows n and the device position follows at, because a skip moves only
    // the latter. With block 1 bad, page 64 of the input (byte 131072) lands at device byte
    // 262144.
    for (uint64_t n = 0; n < count; ++n, at += kNandPageSize) {
        // A loop, since bad blocks can follow one another; the size test stops it when the last
        // block is bad.
        while (at < dev.size && dev.bad(at / kNandEraseBlock)) {
            const uint64_t block = at / kNandEraseBlock;
            std::printf("Bad block at %llx, 1 block(s) will be skipped\n", ull(block * kNandEraseBlock));
            at = (block + 1) * kNandEraseBlock;
        }
        if (at >= dev.size)
            return tool_fail(tool, "%s: data was only partially written: %llu of %llu pages fit the good blocks",
                             dev.path.c_str(), ull(n), ull(count));
        // One page is asked for per call, so the source's own page number is always 0 and n is
        // used in its place.
        const int r = program_pages(tool, dev, at, 1, [&](uint64_t, std::string &data) {
            const uint64_t done = n * kNandPageSize;
            // The last page may take less: of 5000 bytes, page 2 starts at 4096 and takes 904. The
            // rest of data keeps the 0xFF that program_pages preset.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(kNandPageSize, len - done));
            if (nand_read_at(in.fd.get(), &data[0], take, in.offset + done)) return true;
            tool_fail(tool, "%s: read failed: %s", input.c_str(), std::strerror(errno));
            return false;
        });
        if (r != 0) return r;
    }
    return 0;
}

int flash_erase(const std::vector<std::string> &args, const std::string &root) {
    const std::string tool = "flash_erase";
    ToolArgs a;
    if (!parse_tool_args(tool, args, a)) return 1;
    uint64_t start = 0, count = 0;
    // The operand count is tested first, so the two numbers are read only when they exist.
    if (a.operands.size() != 3 || !parse_tool_number(a.operands[1], start) || !parse_tool_number(a.operands[2], count))
        return tool_fail(tool, "usage: flash_erase MTD_DEVICE START_OFFSET BLOCK_COUNT");
    NandFile dev;
    if (!open_nand(tool, a.operands[0], O_RDWR, dev, root)) return 1;
    if (start % kNandEraseBlock != 0)
        return tool_fail(tool, "%s: start %llu is not the start of an erase block", dev.path.c_str(), ull(start));
    // Dividing the space left avoids a product that could overflow, and it bounds the
    // multiplication in the call below. A start at the device's very end with a count of 0 passes
    // and erases nothing.
    if (start > dev.size || (count != 0 && count > (dev.size - start) / kNandEraseBlock))
        return tool_fail(tool, "%s: %llu blocks from %llu are beyond the device's end (%llu bytes)", dev.path.c_str(),
                         ull(count), ull(start), ull(dev.size));
    return erase_blocks(tool, dev, start, count == 0 ? dev.size : start + count * kNandEraseBlock);
}

}  // namespace

bool nand_read_at(int fd, char *data, size_t len, uint64_t at) { return transfer_all(::pread, fd, data, len, at); }

namespace {

// Standard input ("-") taken whole into memory, so that it reads like a
// file: the module feeds its writers through a pipe.
fw::UniqueFd standard_input_as_file() {
    // A file in memory without a path, which goes away when its last descriptor is closed.
    fw::UniqueFd out(::memfd_create("fwsim-input", MFD_CLOEXEC));
    if (!out) return out;
    char piece[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fw::UniqueFd();
        if (n == 0) break;
        // pwrite does not move the descriptor's offset, so the end is looked up for each piece to
        // append it. The offset is not reset afterwards: readers of this descriptor must give
        // positions, as nand_read_at does.
        if (!transfer_all(::pwrite, out.get(), piece, size_t(n), uint64_t(::lseek(out.get(), 0, SEEK_END))))
            return fw::UniqueFd();
    }
    return out;
}

}  // namespace

bool open_input_range(const std::string &tool, const std::string &path, uint64_t offset, bool length_given,
                      uint64_t length, InputRange &out) {
    // Either way the result has a size that fstat can report, so the range checks below hold for
    // piped input too.
    out.fd = path == "-" ? standard_input_as_file() : fw::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!out.fd || ::fstat(out.fd.get(), &st) != 0) {
        tool_fail(tool, "%s: cannot open the input file: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // This must come before size - offset is formed, which would wrap otherwise. An offset equal
    // to the size is allowed and gives an empty range.
    if (offset > size) {
        tool_fail(tool, "%s: offset %llu is beyond the file's end (%llu bytes)", path.c_str(), ull(offset), ull(size));
        return false;
    }
    out.offset = offset;
    out.length = length_given ? length : size - offset;
    // With a file of 10000 bytes and offset 4000, a length of 6000 passes and 6001 is refused.
    if (out.length > size - offset) {
        tool_fail(tool, "%s: bytes %llu..%llu are beyond the file's end (%llu bytes)", path.c_str(), ull(offset),
                  ull(offset + out.length), ull(size));
        return false;
    }
    return true;
}

bool NandFile::bad(uint64_t block) const {
    return std::find(bad_blocks.begin(), bad_blocks.end(), block) != bad_blocks.end();
}

std::vector<uint64_t> NandFile::good_blocks() const {
    std::vector<uint64_t> out;
    // A partial block at the device's end is left out, because its end would lie past size.
    for (uint64_t b = 0; (b + 1) * kNandEraseBlock <= size; ++b)
        if (!bad(b)) out.push_back(b);
    return out;
}

bool open_nand(const std::string &tool, const std::string &path, int flags, NandFile &dev, const std::string &root) {
    dev.path = path;
    dev.fd = fw::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
    struct stat st;
    if (!dev.fd || ::fstat(dev.fd.get(), &st) != 0) {
        tool_fail(tool, "%s: cannot open the device: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    dev.size = static_cast<uint64_t>(st.st_size);
    Device device;
    std::string error;
    // With no root, a device that does not load or a path that is no partition of it, bad_blocks
    // stays as it came in and the open still succeeds. Callers therefore pass a fresh NandFile.
    if (!root.empty() && load_device(root, device, error))
        if (const Partition *p = device.by_dev_path(path)) dev.bad_blocks = p->bad_blocks;
    return true;
}

// Takes each page through the same order: bad block, source, blank test, erased test, write. It
// stops at the first failure, and pages already programmed stay so.
int program_pages(const std::string &tool, NandFile &dev, uint64_t at, uint64_t pages, const PageSource &source,
                  bool skip_blank) {
    if (at % kNandPageSize != 0 || at > dev.size || pages > (dev.size - at) / kNandPageSize)
        return tool_fail(tool, "%s: %llu pages from byte %llu do not fit into the device (%llu bytes)",
                         dev.path.c_str(), ull(pages), ull(at), ull(dev.size));
    std::string data(kNandPageSize, '\0'), old(kNandPageSize, '\0');
    for (uint64_t n = 0; n < pages; ++n, at += kNandPageSize) {
        if (dev.bad(at / kNandEraseBlock))
            return tool_fail(tool, "%s: page %llu lies in bad block %llu: a bad block is never programmed",
                             dev.path.c_str(), ull(at / kNandPageSize), ull(at / kNandEraseBlock));
        // The buffer is reused, so without this a source that fills only part of a page would
        // leave bytes of the page before it in the rest.
        std::fill(data.begin(), data.end(), '\xFF');
        // No message here: the source has to print its own before it returns false.
        if (!source(n, data)) return 1;
        // Comes before the erased test, so a blank page over a programmed one is passed over and
        // not refused.
        if (skip_blank && data.find_first_not_of('\xFF') == std::string::npos) continue;
        if (!nand_read_at(dev.fd.get(), &old[0], old.size(), at))
            return tool_fail(tool, "%s: read failed: %s", dev.path.c_str(), std::strerror(errno));
        // The bytes are the only record of an erase: a page programmed with nothing but 0xFF still
        // counts as erased.
        if (old.find_first_not_of('\xFF') != std::string::npos)
            return refuse_programmed_page(tool, dev.path, at / kNandPageSize);
        if (!write_at(dev.fd.get(), data.data(), data.size(), at, dev.path))
            return tool_fail(tool, "%s: write failed at page %llu: %s", dev.path.c_str(), ull(at / kNandPageSize),
                             std::strerror(errno));
    }
    return 0;
}

// Empty bytes give 0 pages, so only the position is checked.
int program_bytes(const std::string &tool, NandFile &dev, uint64_t at, const std::string &bytes) {
    const uint64_t pages = (bytes.size() + kNandPageSize - 1) / kNandPageSize;
    return program_pages(tool, dev, at, pages, [&](uint64_t n, std::string &page) {
        const size_t from = static_cast<size_t>(n * kNandPageSize);
        // n stays below the rounded-up page count, so from is never past the end of bytes, where
        // copy would throw. A short last piece leaves the page's 0xFF tail alone.
        bytes.copy(&page[0], std::min<size_t>(kNandPageSize, bytes.size() - from), from);
        return true;
    });
}

// Neither start nor end is checked here; callers must keep both within the device. Bad blocks that
// are skipped do not make the result a failure.
int erase_blocks(const std::string &tool, NandFile &dev, uint64_t start, uint64_t end) {
    const std::string erased(kNandEraseBlock, '\xFF');
    for (uint64_t at = start; at < end; at += kNandEraseBlock) {
        if (dev.bad(at / kNandEraseBlock)) {
            std::printf("Skipping bad block at %08llx\n", ull(at));
            continue;
        }
        // Less than a block only when end is not on a block boundary: with end at 300000, the
        // block at 262144 gets 37856 bytes, so the file does not grow.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(kNandEraseBlock, end - at));
        if (!write_at(dev.fd.get(), erased.data(), take, at, dev.path))
            return tool_fail(tool, "%s: erase failed at %llu: %s", dev.path.c_str(), ull(at), std::strerror(errno));
        // Reached only after write_at has succeeded, and not for a skipped bad block.
        units_rewritten(dev.path, at, take);
    }
    return 0;
}

int nand_tool(const std::string &name, const std::vector<std::string> &args, const std::string &root) {
    if (name == "nanddump") return nanddump(args, root);
    if (name == "nandwrite") return nandwrite(args, root);
    if (name == "flash_erase") return flash_erase(args, root);
    return tool_fail(name, "not a NAND tool of the device");
}

}  // namespace fwsim
