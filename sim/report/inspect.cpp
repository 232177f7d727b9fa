// SPDX-License-Identifier: MIT
#include "sim/report/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "os/unique_fd.h"
#include "sim/tools/nand_tools.h"

namespace fwsim {

std::string read_range(const std::string &path, uint64_t offset, size_t count) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    // No more than the file holds: a damaged directory may claim 4 GiB,
    // more than a 32-bit process can hold in one string.
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // An offset at or past the end leaves nothing to read. With 100 bytes in the file, offset
        // 90 and count 50, 10 are left. Only regular files are limited like this; for others count
        // stays as asked.
        const uint64_t left = offset < size ? size - offset : 0;
        if (count > left) count = static_cast<size_t>(left);
    }
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd.get(), &out[done], count - done, static_cast<off_t>(offset + done));
        // pread may deliver less than asked, so the loop goes on until the count is reached; the
        // end of the file or an error stops it.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Cut to what was really read, so callers can detect a short read by the size.
    out.resize(done);
    return out;
}

// Goes from one stretch of data to the next and hashes each 64 KiB block that has a nonzero byte.
// A file that cannot be opened gives 0.
uint64_t content_hash(const std::string &path) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 0;
    uint64_t h = 1469598103934665603ull;
    const size_t block = 64 * 1024;
    std::string buf(block, '\0');
    off_t pos = 0;
    for (;;) {
        // Holes read as zeros and are skipped without reading.
        off_t data = ::lseek(fd.get(), pos, SEEK_DATA);
        // The seek fails once no data follows pos, which is the normal end of the loop.
        if (data < 0) break;
        // Rounded down to a block boundary, so the blocks are the same wherever a hole ends: data
        // at 70000 is read from 65536.
        pos = data - data % static_cast<off_t>(block);
        ssize_t n = ::pread(fd.get(), &buf[0], block, pos);
        if (n <= 0) break;
        bool zero = true;
        for (ssize_t i = 0; i < n && zero; ++i) zero = buf[i] == 0;
        if (!zero) {
            // The position is hashed along with the bytes; since zero blocks leave no trace, the
            // same data moved to another block would otherwise look unchanged.
            for (int i = 0; i < 8; ++i) h = (h ^ ((uint64_t(pos) >> (8 * i)) & 0xFF)) * 1099511628211ull;
            for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        }
        pos += n;
    }
    return h;
}

// The caller must make sure that four bytes exist from at. The bytes 40 0b 00 00 give 2880.
uint32_t le32_of(const std::string &b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + size_t(i)]);
    return v;
}

std::string hex_bytes(const std::string &b, size_t at, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(b[at + i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string word_hex(const std::string &b, size_t at) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", le32_of(b, at));
    return buf;
}

// Ends at the first NUL, or after n bytes if there is none. at may not exceed the size of b, or
// substr throws.
std::string text_at(const std::string &b, size_t at, size_t n) {
    std::string t = b.substr(at, n);
    return t.substr(0, t.find('\0'));
}

// A short digest of a byte range, so a long range reads as one field.
std::string digest(const std::string &b, size_t at, size_t n) {
    // Unlike content_hash, this takes in every byte, zeros included, and no position.
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(b[at + i])) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%zu bytes, digest %016llx", n, static_cast<unsigned long long>(h));
    return buf;
}

DeviceView capture(const Device &dev) {
    DeviceView v;
    dev.row().capture_tables(dev, v);
    for (const Partition &p : dev.partitions) {
        PartitionView pv;
        struct stat st;
        // When stat fails, file_size keeps its 0, which no longer matches the partition's size in
        // the report.
        if (::stat(p.dev_path.c_str(), &st) == 0) pv.file_size = static_cast<uint64_t>(st.st_size);
        pv.content = content_hash(p.dev_path);
        v.partitions.push_back(pv);
    }
    v.trust = capture_trust(dev);
    return v;
}

std::string picture_memory(const Device &dev) { return read_range(dev.path("/dev/mem"), kPictureAddr, kPictureBytes); }

std::string read_good_blocks(const Partition &p, size_t count) {
    if (p.bad_blocks.empty()) return read_range(p.dev_path, 0, count);
    std::string out;
    // A bad block is stepped over and the next good one takes its place: with block 1 bad, three
    // blocks' worth comes from blocks 0, 2 and 3. The last read takes only what is still wanted.
    // Once the partition has no whole block left, the result stays shorter than count.
    for (uint64_t b = 0; out.size() < count && (b + 1) * kNandEraseBlock <= p.size; ++b)
        if (!is_bad_block(p, b))
            out += read_range(p.dev_path, b * kNandEraseBlock,
                              static_cast<size_t>(std::min<uint64_t>(kNandEraseBlock, count - out.size())));
    return out;
}

}  // namespace fwsim
