// SPDX-License-Identifier: MIT
#include "tiny_boot_record.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "os/os.h"
#include "os/root.h"
#include "os/unique_fd.h"

namespace tiny {

// Reads, edits and writes back the one-sector boot record that holds image lengths. A record
// counts as whole only when all 512 bytes arrive and the signature matches. record_kernel chains
// the steps, changing just the kernel length so that the other bytes survive.
ReadResult read_record(std::string &record) {
    fw::UniqueFd fd(::open(fw::rooted(kRecordDevice).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? ReadResult::missing : ReadResult::unreadable;
    record.assign(kRecordSize, '\0');
    if (::pread(fd.get(), &record[0], kRecordSize, 0) != static_cast<ssize_t>(kRecordSize) ||
        record.compare(0, sizeof kSignature, kSignature, sizeof kSignature) != 0)
        return ReadResult::unreadable;
    return ReadResult::whole;
}

int write_record(const std::string &record) {
    fw::UniqueFd fd(::open(fw::rooted(kRecordDevice).c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return -1;
    // Through the seam, as every write of the module's own onto storage:
    // the simulator counts it among the storage-changing steps.
    const ssize_t n = fw::os().write_storage(fd.get(), record.data(), record.size(), 0);
    return n < 0 ? -1 : static_cast<int>(n);
}

// Little-endian: bytes 88 13 00 00 (hex) give 0x1388, or 5000. The uint8_t cast stops bytes above
// 0x7F from sign-extending. The caller must keep at + 4 within the record.
uint32_t field(const std::string &record, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(uint8_t(record[at + i])) << (8 * i);
    return v;
}

void set_field(std::string &record, size_t at, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) record[at + i] = char((value >> (8 * i)) & 0xFF);
}

fw::KernelRecord record_kernel(uint32_t kernel_size, int *result) {
    std::string record;
    switch (read_record(record)) {
    // *result is left untouched here, since nothing was attempted.
    case ReadResult::missing: return fw::KernelRecord::no_boot_block;
    case ReadResult::unreadable: *result = -1; return fw::KernelRecord::unreadable;
    case ReadResult::whole: break;
    }
    set_field(record, kKernelLengthAt, kernel_size);
    *result = write_record(record);
    // A short write also counts as failed, with *result holding the bytes written.
    return *result == static_cast<int>(kRecordSize) ? fw::KernelRecord::updated : fw::KernelRecord::write_failed;
}

}  // namespace tiny
