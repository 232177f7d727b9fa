// SPDX-License-Identifier: MIT
// The fuzz harnesses: each feeds one input to one parser of outside input
// and judges the answer. libFuzzer drives them (entry.cpp), and the
// regression suite (tests/regression) runs the seed corpora and every
// kept finding through the same functions.
//
// A harness runs under a device root that is already in force
// (fw_set_root) with an Os installed that starts nothing, so no shell
// command or mount ever runs. It writes the input where the device keeps
// the parsed file, calls the parser and returns "" when the answer is sane,
// else what was wrong with it. Memory errors, leaks and undefined
// behaviour are the sanitizers' to catch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwfuzz {

using Harness = std::string (*)(const std::string &root, const uint8_t *data, size_t size);

struct Target {
    const char *name;  // the folder of its seed corpus and kept findings
    Harness run;
};

// Every harness, by name.
extern const Target kTargets[];
extern const size_t kTargetCount;
const Target *find_target(const std::string &name);

// The tokenizer and the partition table ("/etc/parttab").
std::string part_table(const std::string &root, const uint8_t *data, size_t size);
// The image table ("/etc/imagetab") and the index lookup over it.
std::string image_table(const std::string &root, const uint8_t *data, size_t size);
// The display settings ("/etc/fw_gui.info").
std::string gui_info(const std::string &root, const uint8_t *data, size_t size);
// The boot loader version check ("/etc/version.info").
std::string bootloader_version(const std::string &root, const uint8_t *data, size_t size);
// The package header and directory readers and the version getters.
std::string package_info(const std::string &root, const uint8_t *data, size_t size);
// Package verification in both modes, the progress thread included.
std::string verify(const std::string &root, const uint8_t *data, size_t size);
// The eMMC boot block: its first 512 bytes are boot0, the rest the image
// table that decides the length of "rom.bin".
std::string boot_block(const std::string &root, const uint8_t *data, size_t size);
// The mount table ("/proc/mounts").
std::string mounts(const std::string &root, const uint8_t *data, size_t size);
// fwinfo's report over a package.
std::string fwinfo(const std::string &root, const uint8_t *data, size_t size);
// fwpack's manifest and its ordering by an image table (after a NUL byte).
std::string manifest(const std::string &root, const uint8_t *data, size_t size);
// minisign's public key, secret key and signature files (package/minisign.h);
// each answer checked by writing it out again (or signing with it).
std::string public_key(const std::string &root, const uint8_t *data, size_t size);
std::string secret_key(const std::string &root, const uint8_t *data, size_t size);
std::string signature(const std::string &root, const uint8_t *data, size_t size);
// The content checkers of kernel, UBI and ext4 images (package/image_content.h).
std::string image_content(const std::string &root, const uint8_t *data, size_t size);

// --- shared by the harnesses ---

// Replaces the file at path with the bytes; false when it cannot be written.
bool put_file(const std::string &path, const uint8_t *data, size_t size);
// Whether the package bytes pass verification as the device defines it:
// header, magic, project (when given), image count, offsets back to back
// inside the file, markers and, with crcs, each image's CRC. The judge the
// module's own verification and fwinfo are held to.
bool package_is_sound(const uint8_t *data, size_t size, const char *project, bool crcs);
// Whether entry 0 of a package that package_is_sound accepts (markers and
// layout) is a kernel the boot loader starts: a legacy image header with
// its magic and CRC, the data it records inside the entry, the data's CRC.
bool kernel_boots(const uint8_t *data, size_t size);

}  // namespace fwfuzz
