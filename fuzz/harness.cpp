// SPDX-License-Identifier: MIT
// The target table and what the harnesses share.
#include "fuzz/harness.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/byte_order.h"
#include "os/unique_fd.h"
#include "package/package_format.h"

namespace fwfuzz {

// A new harness needs a row here besides its declaration in the header, since find_target searches
// nothing else. The count below follows the array's size by itself.
const Target kTargets[] = {
    {"part_table", part_table},
    {"image_table", image_table},
    {"gui_info", gui_info},
    {"bootloader_version", bootloader_version},
    {"package_info", package_info},
    {"verify", verify},
    {"boot_block", boot_block},
    {"mounts", mounts},
    {"fwinfo", fwinfo},
    {"manifest", manifest},
    {"public_key", public_key},
    {"secret_key", secret_key},
    {"signature", signature},
    {"image_content", image_content},
};
const size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

const Target *find_target(const std::string &name) {
    for (const Target &t : kTargets)
        if (name == t.name) return &t;
    return nullptr;
}

// The folder must already exist. Size 0 leaves an empty file and succeeds. A failed write returns
// false with the old content already gone and perhaps part of the new in place.
bool put_file(const std::string &path, const uint8_t *data, size_t size) {
    fw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd.get(), data + done, size - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Works in two passes: the first proves that the images lie back to back inside the file, the
// second reads markers and CRCs and relies on that proof for its indexing. Bytes after the last
// image are accepted.
bool package_is_sound(const uint8_t *data, size_t size, const char *project, bool crcs) {
    namespace pkg = fw::pkg;
    if (size < pkg::kHeaderSize) return false;
    if (!pkg::magic_ok(reinterpret_cast<const char *>(data))) return false;
    const uint32_t count = fw::load_le32(data + offsetof(pkg::RawHeader, num_image));
    if (count < 1 || count > FW_MAX_IMAGES) return false;
    // The comparison ends at a NUL or at the field's width, so project "ABC" matches a field
    // holding "ABC" and a NUL, whatever follows, but not "ABCD".
    if (project && std::strncmp(project, reinterpret_cast<const char *>(data) + offsetof(pkg::RawHeader, ver_proj),
                                sizeof(pkg::RawHeader::ver_proj)) != 0)
        return false;
    // Kept in 64 bits so that adding a 32-bit size cannot wrap: 1000 plus 0xFFFFFFFF is 4294968295
    // and fails the size check, where 32 bits would give 999 and pass it.
    uint64_t at = pkg::first_image_offset(count);
    if (size < at) return false;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *e = data + pkg::kHeaderSize + k * pkg::kEntrySize;
        const uint32_t image_size = fw::load_le32(e + offsetof(pkg::RawEntry, size));
        if (fw::load_le32(e + offsetof(pkg::RawEntry, offset)) != at) return false;
        at += image_size;
        if (at > size) return false;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t *e = data + pkg::kHeaderSize + k * pkg::kEntrySize;
        if (fw::load_le32(e + offsetof(pkg::RawEntry, magic)) != pkg::img_magic(k)) return false;
        if (!crcs) continue;
        // The byte loop that defines the register, not the module's fast paths.
        const uint32_t offset = fw::load_le32(e + offsetof(pkg::RawEntry, offset));
        const uint32_t image_size = fw::load_le32(e + offsetof(pkg::RawEntry, size));
        // The stored value is the register without a final inversion, unlike image_crc below. An
        // empty image therefore needs 0xFFFFFFFF in its entry.
        uint32_t reg = 0xFFFFFFFFu;
        for (uint32_t i = 0; i < image_size; ++i) reg = fw_crc32_table[(reg ^ data[offset + i]) & 0xFF] ^ (reg >> 8);
        if (reg != fw::load_le32(e + offsetof(pkg::RawEntry, crc32))) return false;
    }
    return true;
}

namespace {
// The CRC-32 the image header holds, by the byte loop.
uint32_t image_crc(const uint8_t *p, size_t n) {
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) reg = fw_crc32_table[(reg ^ p[i]) & 0xFF] ^ (reg >> 8);
    return ~reg;
}
}  // namespace

// Checks its own bounds before each read, so it can be called on bytes that package_is_sound
// refuses. The header is checked first because the data length used afterwards comes from it.
bool kernel_boots(const uint8_t *data, size_t size) {
    namespace pkg = fw::pkg;
    if (size < pkg::kHeaderSize + pkg::kEntrySize) return false;
    const uint8_t *e = data + pkg::kHeaderSize;
    const uint64_t offset = fw::load_le32(e + offsetof(pkg::RawEntry, offset));
    const uint64_t kernel_size = fw::load_le32(e + offsetof(pkg::RawEntry, size));
    if (kernel_size < 64 || offset + kernel_size > size) return false;
    const uint8_t *k = data + offset;
    if (fw::load_be32(k) != 0x27051956u) return false;
    uint8_t header[64];
    std::memcpy(header, k, sizeof header);
    // The header's CRC is computed with its own field, bytes 4 to 7, as zero. This is done on a
    // copy because the input is const and the stored CRC is still needed for the comparison.
    std::memset(header + 4, 0, 4);
    if (image_crc(header, sizeof header) != fw::load_be32(k + 4)) return false;
    const uint64_t data_size = fw::load_be32(k + 12);
    // The recorded data may be shorter than the entry but not longer: an entry of 100 bytes allows
    // at most 36 after the 64-byte header.
    if (64 + data_size > kernel_size) return false;
    return image_crc(k + 64, size_t(data_size)) == fw::load_be32(k + 24);
}

}  // namespace fwfuzz
