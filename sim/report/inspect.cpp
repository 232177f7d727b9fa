#include "sim/report/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "os/unique_fd.h"

namespace fwsim {

std::string read_range(const std::string &path, uint64_t offset, size_t count) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
    // No more than the file holds: a damaged directory may claim 4 GiB,
    // more than a 32-bit process can hold in one string.
    struct stat st;
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        const uint64_t left = offset < size ? size - offset : 0;
        if (count > left) count = static_cast<size_t>(left);
    }
    std::string out(count, '\0');
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd.get(), &out[done], count - done, static_cast<off_t>(offset + done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
}

BootBlockView read_boot_block(const Device &dev) {
    BootBlockView v;
    std::string path = dev.path("/dev/mmcblk0boot0");
    v.present = ::access(path.c_str(), F_OK) == 0;
    if (!v.present) return v;
    v.bytes = read_range(path, 0, 512);
    v.whole = v.bytes.size() == 512;
    if (!v.whole) return v;
    auto u8 = [&](size_t i) { return uint32_t(static_cast<unsigned char>(v.bytes[i])); };
    v.block_count1 = u8(324) | u8(325) << 8 | u8(326) << 16 | u8(327) << 24;
    v.upgrade_mode = u8(448);
    return v;
}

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
        if (data < 0) break;
        pos = data - data % static_cast<off_t>(block);
        ssize_t n = ::pread(fd.get(), &buf[0], block, pos);
        if (n <= 0) break;
        bool zero = true;
        for (ssize_t i = 0; i < n && zero; ++i) zero = buf[i] == 0;
        if (!zero) {
            for (int i = 0; i < 8; ++i) h = (h ^ ((uint64_t(pos) >> (8 * i)) & 0xFF)) * 1099511628211ull;
            for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        }
        pos += n;
    }
    return h;
}

namespace {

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

std::string text_at(const std::string &b, size_t at, size_t n) {
    std::string t = b.substr(at, n);
    return t.substr(0, t.find('\0'));
}

// A short digest of a byte range, so a long range reads as one field.
std::string digest(const std::string &b, size_t at, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(b[at + i])) * 1099511628211ull;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%zu bytes, digest %016llx", n, static_cast<unsigned long long>(h));
    return buf;
}

}  // namespace

std::vector<TableField> boot_block_fields(const BootBlockView &before, const BootBlockView &after) {
    std::vector<TableField> out;
    if (!before.whole || !after.whole) return out;
    const std::string &b = before.bytes, &a = after.bytes;
    auto add = [&](const std::string &name, auto &&value) { out.push_back({name, value(b), value(a)}); };
    add("vectors (bytes 0..255)", [](const std::string &x) { return digest(x, 0, 256); });
    add("magic", [](const std::string &x) { return text_at(x, 256, 8); });
    add("project", [](const std::string &x) { return text_at(x, 264, 12); });
    add("revision", [](const std::string &x) { return text_at(x, 276, 8); });
    add("entry count", [](const std::string &x) { return std::to_string(le32_of(x, 284)); });
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = 288 + i * 32;
        const std::string e = "entry " + std::to_string(i) + " ";
        add(e + "name", [at](const std::string &x) { return text_at(x, at + 12, 20); });
        add(e + "start block", [at](const std::string &x) { return std::to_string(le32_of(x, at)); });
        add(e + "block count", [at](const std::string &x) { return std::to_string(le32_of(x, at + 4)); });
        out.back().unit = "blocks";
        add(e + "load address", [at](const std::string &x) { return word_hex(x, at + 8); });
    }
    add("calibration (bytes 416..447)", [](const std::string &x) { return hex_bytes(x, 416, 32); });
    add("upgrade_mode", [](const std::string &x) { return std::to_string(static_cast<unsigned char>(x[448])); });
    add("bytes 449..511", [](const std::string &x) { return digest(x, 449, 63); });
    return out;
}

std::vector<TableField> loader_table_fields(const std::string &before_page, const std::string &after_page) {
    std::vector<TableField> out;
    if (before_page.size() < kNandPage || after_page.size() < kNandPage) return out;
    const std::string &b = before_page, &a = after_page;
    auto add = [&](const std::string &name, auto &&value) { out.push_back({name, value(b), value(a)}); };
    auto word = [&](const char *name, size_t at) {
        add(name, [at](const std::string &x) { return std::to_string(le32_of(x, at)); });
        out.back().unit = "bytes";
    };
    auto bytes = [&](const std::string &name, size_t at, size_t n) {
        add(name, [at, n](const std::string &x) { return hex_bytes(x, at, n); });
    };
    add("word 0", [](const std::string &x) { return word_hex(x, 0); });
    bytes("bytes 4..11", 4, 8);
    word("ipl_image_size", 12);
    bytes("byte 16", 16, 1);
    bytes("bytes 17..21", 17, 5);
    bytes("bytes 22..23", 22, 2);
    word("pnlbl_image_size", 24);
    bytes("bytes 28..31", 28, 4);
    bytes("bytes 32..35", 32, 4);
    word("kernel_image_size", 36);
    add("bytes 40..507", [](const std::string &x) { return digest(x, 40, 468); });
    add("tail_word", [](const std::string &x) { return word_hex(x, 508); });
    add("bytes 512..2047", [](const std::string &x) {
        return x.find_first_not_of('\xFF', 512) >= kNandPage ? std::string("all 0xFF") : digest(x, 512, 1536);
    });
    return out;
}

DeviceView capture(const Device &dev) {
    DeviceView v;
    dev.row().capture_tables(dev, v);
    for (const Partition &p : dev.partitions) {
        PartitionView pv;
        struct stat st;
        if (::stat(p.dev_path.c_str(), &st) == 0) pv.file_size = static_cast<uint64_t>(st.st_size);
        pv.content = content_hash(p.dev_path);
        v.partitions.push_back(pv);
    }
    return v;
}

std::string picture_memory(const Device &dev) { return read_range(dev.path("/dev/mem"), kPictureAddr, kPictureBytes); }

}  // namespace fwsim
