/*
 * Reads the simulated device's storage files without changing them. capture decodes the boot
 * block, then records a size and a content hash for each partition in order, while picture_memory
 * copies one range out of the memory file. Missing or short files show up as empty, short or
 * default values, not as errors.
 */
#include "sim/inspect.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/unique_fd.h"

namespace fwsim {

// An unopenable file gives an empty string, and a range running past the end gives only the bytes
// that exist, so callers must check the size.
std::string read_range(const std::string &path, uint64_t offset, size_t count) {
    fw::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return "";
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
    // Going through unsigned char keeps bytes from 0x80 up from sign-extending. The count is
    // little-endian: 00 20 00 00 gives 0x2000, or 8192.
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
            // Mixing in the position makes equal data at another offset hash differently; skipping
            // all-zero chunks makes written zeros and holes count alike.
            for (int i = 0; i < 8; ++i) h = (h ^ ((uint64_t(pos) >> (8 * i)) & 0xFF)) * 1099511628211ull;
            for (ssize_t i = 0; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
        }
        pos += n;
    }
    return h;
}

DeviceView capture(const Device &dev) {
    DeviceView v;
    v.boot = read_boot_block(dev);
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
