// SPDX-License-Identifier: MIT
// The test device's boot record: sector 0 of "/dev/tinyboot", a signature
// and the lengths the loader reads of the boot loader and the kernel. It
// stands for a third device's own kind of boot table, small enough to read
// at a glance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel_record.h"

namespace tiny {

inline constexpr const char *kRecordDevice = "/dev/tinyboot";
inline constexpr size_t kRecordSize = 512;
inline constexpr char kSignature[8] = {'T', 'I', 'N', 'Y', 'R', 'E', 'C', '\0'};
inline constexpr size_t kLoaderLengthAt = 8;
inline constexpr size_t kKernelLengthAt = 12;

// The record's bytes: read whole with a valid signature, or nothing.
enum class ReadResult { whole, missing, unreadable };
ReadResult read_record(std::string &record);
// Writes the record back; the bytes written (kRecordSize when whole), or
// -1 when the device cannot be opened.
int write_record(const std::string &record);

uint32_t field(const std::string &record, size_t at);
void set_field(std::string &record, size_t at, uint32_t value);

// The row's record_kernel hook: the new kernel's length into the record.
fw::KernelRecord record_kernel(uint32_t kernel_size, int *result);

}  // namespace tiny
