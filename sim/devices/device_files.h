// SPDX-License-Identifier: MIT
// The factory's file helpers: directories, fixed-size partition files and
// little-endian fields, shared by the device and its layouts' factories.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace fwsim {

// Each directory of device_path under root, as mkdir -p.
bool make_dirs(const std::string &root, const std::string &device_path, std::string &error);
// A file of exactly size bytes (sparse), with content at offset 0.
bool write_sized(const std::string &path, uint64_t size, const std::string &content, std::string &error,
                 mode_t mode = 0644);
bool write_text(const std::string &path, const std::string &text, std::string &error, mode_t mode = 0644);

void put_le32(std::string &bytes, size_t at, uint32_t value);
// text and its terminating zero at at.
void put_text(std::string &bytes, size_t at, const char *text);

// A seed for pseudo_random_bytes from a partition's name.
uint64_t name_seed(const std::string &name);

}  // namespace fwsim

namespace fwsim {

// A kernel as the factory installs it: a uImage header (magic, header and
// data CRCs, the data's length) in front of pseudo-random data, bytes long
// in all, so the boot loader's checks pass on the old kernel too.
std::string factory_kernel(size_t bytes, uint64_t seed);

}  // namespace fwsim
