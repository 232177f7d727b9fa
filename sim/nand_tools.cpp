/*
 * Emulates three NAND command-line tools on a regular file. nand_tool picks the tool by name; each
 * one parses its arguments into an Args, opens the device file and checks the whole range against
 * its size before transferring any data. The file's bytes are the only state shared between runs:
 * an erase fills blocks with 0xFF, and a later program accepts just the pages that still read that
 * way. Failures go through fail, which prints one line and supplies the exit status.
 */
#include "sim/nand_tools.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "os/unique_fd.h"

namespace fwsim {
namespace {

using ull = unsigned long long;

// Returns 1 so that a tool can report and exit in one statement. The separate declaration carries
// the format attribute, which lets the compiler check the arguments against fmt.
int fail(const std::string &tool, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int fail(const std::string &tool, const char *fmt, ...) {
    std::fprintf(stderr, "%s: ", tool.c_str());
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return 1;
}

// Decimal or 0x-prefixed hexadecimal, as mtd-utils read their numbers.
bool parse_number(const std::string &text, uint64_t &out) {
    // strtoull accepts a minus sign and wraps the result, turning "-1" into the largest 64-bit
    // value, so the sign is refused first.
    if (text.empty() || text[0] == '-') return false;
    errno = 0;
    char *end = nullptr;
    // Base 0 takes the base from the prefix: "0x800" gives 2048. Overflow shows only in errno,
    // hence the reset before the call, and the end check refuses trailing text such as "12k".
    out = std::strtoull(text.c_str(), &end, 0);
    return errno == 0 && end != nullptr && *end == '\0';
}

// What a command line asked for: its flags, the options with a value,
// and the operands in order.
struct Args {
    std::string flags;
    struct Value {
        char option = '\0';
        // Tells an explicit zero from an absent option: "-l 0" asks for no bytes, while no -l
        // selects the default length.
        bool given = false;
        uint64_t number = 0;
        std::string text;
    };
    Value values[4];  // the options that take a value, in no order
    std::vector<std::string> operands;

    // Finds the slot that parse_args assigned to this letter, or null if the tool has no such
    // option. Slots left at '\0' are unused.
    Value *value(char option) {
        for (Value &v : values)
            if (v.option != '\0' && v.option == option) return &v;
        return nullptr;
    }
    bool has(char flag) const { return flags.find(flag) != std::string::npos; }
};

// Reads args against the tool's flags and its options taking a number or
// a text. False, with a message, for anything the dialect does not have.
bool parse_args(const std::string &tool, const std::vector<std::string> &args, const std::string &flags,
                const std::string &numbers, const std::string &texts, Args &out) {
    // Slots are named before the arguments are read, so a tool can dereference value() for its own
    // letters even when the user gave none of them.
    const std::string valued = numbers + texts;
    for (size_t i = 0; i < valued.size() && i < std::size(out.values); ++i) out.values[i].option = valued[i];
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Only a dash plus one character is an option, and it may follow operands. A joined form
        // such as "-P4" becomes an operand and counts towards the tool's operand check.
        if (a.size() != 2 || a[0] != '-') {
            out.operands.push_back(a);
            continue;
        }
        const char c = a[1];
        if (flags.find(c) != std::string::npos) {
            out.flags += c;
            continue;
        }
        Args::Value *v = out.value(c);
        if (v == nullptr) {
            fail(tool, "unknown option '%s'", a.c_str());
            return false;
        }
        if (i + 1 >= args.size()) {
            fail(tool, "option '%s' needs a value", a.c_str());
            return false;
        }
        v->given = true;
        // The next word is taken as the value whatever it looks like, so "-f -o" names a file
        // "-o". When an option is repeated, the last value wins.
        v->text = args[++i];
        if (numbers.find(c) != std::string::npos && !parse_number(v->text, v->number)) {
            fail(tool, "invalid number '%s' for '%s'", v->text.c_str(), a.c_str());
            return false;
        }
    }
    return true;
}

// The MTD device: a regular file whose size is the device's.
struct Device {
    fw::UniqueFd fd;
    uint64_t size = 0;
};

bool open_device(const std::string &tool, const std::string &path, int flags, Device &dev) {
    // The flags never include O_CREAT for a device, so a missing one is an error. If open fails,
    // fstat is not called and errno still describes the open.
    dev.fd = fw::UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
    struct stat st;
    if (!dev.fd || ::fstat(dev.fd.get(), &st) != 0) {
        fail(tool, "%s: cannot open the device: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    dev.size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Moves all len bytes at offset at with pread or pwrite, going on after
// partial transfers and interruptions.
template <typename Io, typename Byte>
bool transfer_all(Io io, int fd, Byte *data, size_t len, uint64_t at) {
    while (len > 0) {
        ssize_t n = io(fd, data, len, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means no progress, as when reading at the end of a file. Treating it as
        // failure prevents an endless loop and makes success mean that all len bytes moved.
        if (n <= 0) return false;
        data += n, len -= static_cast<size_t>(n), at += static_cast<uint64_t>(n);
    }
    return true;
}

bool read_at(int fd, char *data, size_t len, uint64_t at) { return transfer_all(::pread, fd, data, len, at); }
bool write_at(int fd, const char *data, size_t len, uint64_t at) { return transfer_all(::pwrite, fd, data, len, at); }

int nanddump(const std::vector<std::string> &args) {
    const std::string tool = "nanddump";
    Args a;
    if (!parse_args(tool, args, "o", "Pl", "f", a)) return 1;
    if (a.operands.size() != 1) return fail(tool, "one MTD device expected");
    const Args::Value &file = *a.value('f'), &page = *a.value('P'), &length = *a.value('l');
    if (!file.given) return fail(tool, "no output file given (-f)");
    if (!a.has('o')) return fail(tool, "only the dump without out-of-band data (-o) is available");
    const std::string &path = a.operands[0];
    Device dev;
    if (!open_device(tool, path, O_RDONLY, dev)) return 1;

    const uint64_t pages = dev.size / kNandPageSize;
    // Clamping the page before multiplying keeps a huge page number from overflowing and start
    // from passing dev.size, so the subtraction below cannot wrap. On a 1 MiB device, page 511
    // starts at 1046528 and leaves exactly 2048 bytes.
    const uint64_t start = std::min(page.number, pages) * kNandPageSize;
    const uint64_t len = length.given ? length.number : page.given ? kNandPageSize : dev.size;
    if (page.number > pages || len > dev.size - start)
        return fail(tool, "%s: %llu bytes from page %llu are beyond the device's end (%llu bytes)", path.c_str(),
                    ull(len), ull(page.number), ull(dev.size));
    // The whole range is read before the output is opened with O_TRUNC, so a failed device read
    // leaves an existing output file intact.
    std::string data(len, '\0');
    if (!read_at(dev.fd.get(), &data[0], data.size(), start))
        return fail(tool, "%s: read failed: %s", path.c_str(), std::strerror(errno));
    fw::UniqueFd out(::open(file.text.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out || !write_at(out.get(), data.data(), data.size(), 0))
        return fail(tool, "%s: cannot write: %s", file.text.c_str(), std::strerror(errno));
    return 0;
}

int nandwrite(const std::vector<std::string> &args) {
    const std::string tool = "nandwrite";
    Args a;
    if (!parse_args(tool, args, "p", "POS", "", a)) return 1;
    if (a.operands.size() != 2) return fail(tool, "an MTD device and an input file expected");
    const Args::Value &page = *a.value('P'), &offset = *a.value('O'), &length = *a.value('S');
    const std::string &path = a.operands[0], &input = a.operands[1];

    fw::UniqueFd in(::open(input.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!in || ::fstat(in.get(), &st) != 0)
        return fail(tool, "%s: cannot open the input file: %s", input.c_str(), std::strerror(errno));
    const uint64_t input_size = static_cast<uint64_t>(st.st_size);
    // This must come before the length checks, which subtract the offset from the input size and
    // would wrap if it were larger.
    if (offset.number > input_size)
        return fail(tool, "%s: offset %llu is beyond the file's end (%llu bytes)", input.c_str(), ull(offset.number),
                    ull(input_size));
    const uint64_t len = length.given ? length.number : input_size - offset.number;
    if (len > input_size - offset.number)
        return fail(tool, "%s: bytes %llu..%llu are beyond the file's end (%llu bytes)", input.c_str(),
                    ull(offset.number), ull(offset.number + len), ull(input_size));
    if (len % kNandPageSize != 0 && !a.has('p'))
        return fail(tool, "%s: input of %llu bytes is not page-aligned; use the padding option (-p)", input.c_str(),
                    ull(len));

    Device dev;
    if (!open_device(tool, path, O_RDWR, dev)) return 1;
    // Rounds up to whole pages: 3000 bytes become 4096. The range check uses this padded size
    // because the padding is written too.
    const uint64_t padded = (len + kNandPageSize - 1) / kNandPageSize * kNandPageSize;
    const uint64_t pages = dev.size / kNandPageSize;
    const uint64_t start = std::min(page.number, pages) * kNandPageSize;
    if (page.number > pages || padded > dev.size - start)
        return fail(tool, "%s: %llu bytes from page %llu do not fit into the device (%llu bytes)", path.c_str(),
                    ull(padded), ull(page.number), ull(dev.size));

    std::string data(kNandPageSize, '\0'), old(kNandPageSize, '\0');
    for (uint64_t done = 0; done < padded; done += kNandPageSize) {
        const uint64_t at = start + done;
        // Full pages take 2048 bytes and the last takes the rest. For 3000 bytes, the second page
        // takes 952 and the other 1096 stay 0xFF.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(kNandPageSize, len - done));
        // The buffer is reused, so it must be refilled each time or a short last page would carry
        // bytes from the page before it.
        std::fill(data.begin(), data.end(), '\xFF');
        if (!read_at(in.get(), &data[0], take, offset.number + done))
            return fail(tool, "%s: read failed: %s", input.c_str(), std::strerror(errno));
        if (!read_at(dev.fd.get(), &old[0], old.size(), at))
            return fail(tool, "%s: read failed: %s", path.c_str(), std::strerror(errno));
        // Erased state is judged from the content alone. The check runs page by page, so a refusal
        // here leaves the earlier pages of this run already programmed.
        if (old.find_first_not_of('\xFF') != std::string::npos)
            return fail(tool, "%s: page %llu is not erased; a NAND page cannot be programmed twice without an erase",
                        path.c_str(), ull(at / kNandPageSize));
        if (!write_at(dev.fd.get(), data.data(), data.size(), at))
            return fail(tool, "%s: write failed at page %llu: %s", path.c_str(), ull(at / kNandPageSize),
                        std::strerror(errno));
    }
    return 0;
}

int flash_erase(const std::vector<std::string> &args) {
    const std::string tool = "flash_erase";
    Args a;
    if (!parse_args(tool, args, "", "", "", a)) return 1;
    uint64_t start = 0, count = 0;
    if (a.operands.size() != 3 || !parse_number(a.operands[1], start) || !parse_number(a.operands[2], count))
        return fail(tool, "usage: flash_erase MTD_DEVICE START_OFFSET BLOCK_COUNT");
    const std::string &path = a.operands[0];
    Device dev;
    if (!open_device(tool, path, O_RDWR, dev)) return 1;
    if (start % kNandEraseBlock != 0)
        return fail(tool, "%s: start %llu is not the start of an erase block", path.c_str(), ull(start));
    // Dividing the remaining space, instead of multiplying count, avoids overflow for huge counts.
    // The first test guards the subtraction.
    if (start > dev.size || (count != 0 && count > (dev.size - start) / kNandEraseBlock))
        return fail(tool, "%s: %llu blocks from %llu are beyond the device's end (%llu bytes)", path.c_str(),
                    ull(count), ull(start), ull(dev.size));
    const uint64_t end = count == 0 ? dev.size : start + count * kNandEraseBlock;
    const std::string erased(kNandEraseBlock, '\xFF');
    for (uint64_t at = start; at < end; at += kNandEraseBlock) {
        // The take is short only when a count of 0 runs to the end of a device that is not whole
        // blocks: with 300000 bytes and start 262144, it is 37856. An explicit count of 1 there is
        // refused.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(kNandEraseBlock, end - at));
        if (!write_at(dev.fd.get(), erased.data(), take, at))
            return fail(tool, "%s: erase failed at %llu: %s", path.c_str(), ull(at), std::strerror(errno));
    }
    return 0;
}

}  // namespace

// args holds only what follows the tool's name, since the tools count operands from its first
// entry. The name must match exactly; any other is reported and gives status 1.
int nand_tool(const std::string &name, const std::vector<std::string> &args) {
    if (name == "nanddump") return nanddump(args);
    if (name == "nandwrite") return nandwrite(args);
    if (name == "flash_erase") return flash_erase(args);
    return fail(name, "not a NAND tool of the device");
}

}  // namespace fwsim
