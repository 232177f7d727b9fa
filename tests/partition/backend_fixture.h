// SPDX-License-Identifier: MIT
// What the back-end tests share: a partition entry over owned strings, an
// Os that keeps the device's mount table in step with mount and umount as
// the kernel does, and a fixture with a device root around each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fwupgrade.h"
#include "os/os.h"
#include "package/checked_images.h"
#include "support/device_root.h"

namespace parttest {

// A part_info whose strings live as long as the object.
struct TestPart {
    TestPart(std::string part_name, std::string device) : name(std::move(part_name)), dev_path(std::move(device)) {}

    std::string name, dev_path;
    std::optional<std::string> fs_opt, mount_point;
    int compress_type = COMPRESS_NONE;
    int mkfs_skip = 0;
    int fs_type = FS_TYPE_RAW;

    part_info *get() {
        info = part_info{};
        info.name = name.data();
        info.dev_path = dev_path.data();
        info.img_name = name.data();
        info.compress_type = compress_type;
        info.mkfs_skip = mkfs_skip;
        info.fs_type = fs_type;
        info.fs_opt = fs_opt ? fs_opt->data() : nullptr;
        info.mount_point = mount_point ? mount_point->data() : nullptr;
        return &info;
    }
    part_info info{};
};

// A RecordingOs whose successful mounts and unmounts show in the root's
// "/proc/mounts", so a mount followed by an unmount sees what it mounted.
class MountTableOs : public fwtest::RecordingOs {
public:
    explicit MountTableOs(const fwtest::DeviceRoot &root) : root_(root) { fw::set_os(this); }
    ~MountTableOs() override { fw::set_os(nullptr); }

    int mount(const char *source, const char *target, const char *type, unsigned long flags,
              const void *data) override {
        int r = RecordingOs::mount(source, target, type, flags, data);
        if (r == 0)
            root_.write("/proc/mounts", root_.read("/proc/mounts") + source + " " + target + " " + type + " rw 0 0\n");
        return r;
    }
    int umount(const char *target) override { return forget(target, RecordingOs::umount(target)); }
    int umount2(const char *target, int flags) override { return forget(target, RecordingOs::umount2(target, flags)); }

private:
    int forget(const std::string &target, int r) {
        if (r != 0) return r;
        std::string kept, line, all = root_.read("/proc/mounts");
        for (size_t at = 0, end; at < all.size(); at = end + 1) {
            end = all.find('\n', at);
            if (end == std::string::npos) end = all.size();
            line = all.substr(at, end - at);
            if (line.find(" " + target + " ") == std::string::npos) kept += line + "\n";
        }
        root_.write("/proc/mounts", kept);
        return r;
    }
    const fwtest::DeviceRoot &root_;
};

// Replaces each placeholder ("@DEV@", ...) in every text.
inline std::vector<std::string> expand(std::vector<std::string> texts,
                                       const std::vector<std::pair<std::string, std::string>> &subs) {
    for (std::string &t : texts)
        for (const auto &[from, to] : subs)
            for (size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size()))
                t.replace(at, from.size(), to);
    return texts;
}

// "system(cmd)", as the recording Os notes a command.
inline std::string sys(const std::string &command) { return "system(" + command + ")"; }
// "write_command(cmd)": a command the module feeds the image to.
inline std::string fed(const std::string &command) { return "write_command(" + command + ")"; }
inline const std::string kPause = "usleep(100000)";

// The time stamp of every log line under the recording Os's clock.
inline const std::string kStamp = "Mar 05 14:03:09 : ";

// Each line of text behind the time stamp, as the log holds it.
inline std::string stamped(const std::string &text) {
    std::string out;
    for (size_t at = 0, end; at < text.size(); at = end + 1) {
        end = text.find('\n', at);
        if (end == std::string::npos) end = text.size() - 1;
        out += kStamp + text.substr(at, end - at + 1);
    }
    return out;
}

// The calls of a mount tried `calls` times: every failed call is followed
// by a pause; the last one mounted when `mounted`.
inline std::vector<std::string> mount_attempts(const std::string &mount, int calls, bool mounted) {
    std::vector<std::string> out;
    for (int i = 0; i < calls; ++i) {
        out.push_back(mount);
        if (!mounted || i + 1 < calls) out.push_back(kPause);
    }
    return out;
}

// What a writer is handed: the directory entry, none, one of size 0, or an
// entry without a package path.
enum class Image { given, none, size_zero, no_package };

// The 1000 bytes of the test package's image at offset 4096.
inline std::string image_bytes() {
    std::string out;
    for (int i = 0; i < 1000; ++i) out += static_cast<char>('A' + i % 23);
    return out;
}

// A device root with a MountTableOs installed, a package file holding one
// image and its directory entry (the writers read the image from it and
// compare it with the entry's CRC: no checked read is on record).
class BackendTest : public ::testing::Test {
protected:
    BackendTest() {
        fw::forget_checked_package();
        root.write("/mnt/mmc/pkg.bin", std::string(4096, 'h') + image_bytes());
        image.crc32 = fw_crc32(0xFFFFFFFFu, image_bytes().data(), 1000);
    }
    ~BackendTest() override { fw::forget_checked_package(); }

    fwtest::DeviceRoot root;
    MountTableOs os{root};
    std::string package = root.path("/mnt/mmc/pkg.bin");
    fw_image_entry image{1000, 0, 4096, 0, {}};
    fw_image_entry handed{};

    std::string log() const { return root.read("/upgrade.txt"); }
    // The directory entry and the package path for a case.
    fw_image_entry *entry_for(Image kind) {
        handed = image;
        if (kind == Image::size_zero) handed.size = 0;
        return kind == Image::none ? nullptr : &handed;
    }
    const char *package_for(Image kind) const { return kind == Image::no_package ? nullptr : package.c_str(); }
    // A fresh start for the next case of a table: no calls, every command
    // succeeding, an empty log and mount table.
    void reset() {
        os.calls.clear();
        os.fed.clear();
        os.shell = [](const std::string &) { return 0; };
        os.mount_results.clear();
        os.umount_results.clear();
        os.umount2_results.clear();
        std::remove(root.path("/upgrade.txt").c_str());
        root.write("/proc/mounts", "");
    }
    void mounted(const std::string &dev, const std::string &mount_point, const std::string &type) {
        root.write("/proc/mounts", root.read("/proc/mounts") + dev + " " + mount_point + " " + type + " rw 0 0\n");
    }
};

}  // namespace parttest
