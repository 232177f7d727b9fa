// SPDX-License-Identifier: MIT
// A whole device under a fresh temporary directory: the module's fixed
// paths point into it for the life of the object (fw_set_root), and a
// RecordingOs is installed. Nothing of the workstation's /etc, /dev, /mnt
// or /tmp is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/recording_os.h"

namespace fwtest {

class DeviceRoot {
public:
    DeviceRoot();
    ~DeviceRoot();
    DeviceRoot(const DeviceRoot &) = delete;
    DeviceRoot &operator=(const DeviceRoot &) = delete;

    // The root directory itself.
    const std::string &dir() const { return dir_; }
    // A device path under the root: path("/etc/parttab").
    std::string path(const std::string &device_path) const { return dir_ + device_path; }

    // Writes a file at a device path, creating its directories.
    void write(const std::string &device_path, const std::string &content) const;
    // The file's content, or "" when it is missing.
    std::string read(const std::string &device_path) const;
    bool exists(const std::string &device_path) const;
    void mkdirs(const std::string &device_path) const;

    RecordingOs os;

private:
    std::string dir_;
};

// Reads a whole file ("" when missing).
std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &content);
// Removes a directory tree.
void remove_tree(const std::string &path);
// A fresh temporary directory for files that are not the device's.
std::string make_temp_dir(const char *tag);

}  // namespace fwtest

namespace fwtest {

// Puts the device's tool dialect (the source tree's dialect/ folder) first
// on PATH for the life of the object, so commands such as
// "pv -tpreb PKG --offset N --length N" run against the real tools.
class DeviceDialect {
public:
    DeviceDialect();
    ~DeviceDialect();
    DeviceDialect(const DeviceDialect &) = delete;
    DeviceDialect &operator=(const DeviceDialect &) = delete;
    static std::string dir();

private:
    std::string saved_path_;
};

// True when the program is found on PATH.
bool have_program(const char *name);

// Why a program of this build cannot be started here ("" when it can, the
// answer kept per program). A cross build's programs start other ARM
// programs (fwsim, fwpack, fwsim's own tools) only where binfmt_misc hands
// them to the emulator; elsewhere their tests skip with this reason.
std::string cannot_start(const std::string &program);

}  // namespace fwtest

namespace fwtest {

// Deterministic bytes that no stage of a pipeline produces by accident.
std::string noise(size_t size, uint32_t seed);
// The little-endian word at a byte offset of a string.
uint32_t le32_at(const std::string &bytes, size_t at);

}  // namespace fwtest
