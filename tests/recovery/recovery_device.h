// SPDX-License-Identifier: MIT
// Shared pieces of the recovery driver's tests: standard output captured
// into the recorded call list, and a device with the files the recovery
// needs (physical memory, display, pictures, card, partitions, boot0).
#pragma once

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "os/os.h"
#include "support/device_root.h"
#include "support/package_bytes.h"

namespace fwtest {

// Sends file descriptor 1 to a temporary file for the object's life.
class StdoutTap {
public:
    StdoutTap() : dir_(make_temp_dir("stdout")), file_(dir_ + "/out") {
        std::fflush(stdout);
        saved_ = ::dup(1);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::close(fd);
    }
    ~StdoutTap() {
        restore();
        remove_tree(dir_);
    }
    StdoutTap(const StdoutTap &) = delete;
    StdoutTap &operator=(const StdoutTap &) = delete;

    // Puts the original standard output back (before any assertion prints).
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        saved_ = -1;
    }
    // What was written since the last call.
    std::string drain() {
        std::fflush(stdout);
        std::string all = read_file(file_);
        std::string fresh = all.substr(seen_);
        seen_ = all.size();
        return fresh;
    }

private:
    std::string dir_, file_;
    int saved_ = -1;
    size_t seen_ = 0;
};

// Forwards to a RecordingOs and notes, before each call, what the code
// wrote to standard output since the previous one, as "out(<text>)". The
// recorded list then shows messages and calls in their true order.
class TappedOs : public fw::Os {
public:
    explicit TappedOs(RecordingOs &inner) : inner_(inner), start_(inner.calls.size()) { fw::set_os(this); }
    ~TappedOs() override { fw::set_os(&inner_); }

    // Called after each sleep has been recorded, with the count so far.
    std::function<void(int sleeps)> on_sleep;

    // Ends the capture: notes the last output, restores standard output and
    // returns what was recorded since this object was made.
    std::vector<std::string> finish() {
        note();
        tap_.restore();
        return std::vector<std::string>(inner_.calls.begin() + static_cast<std::ptrdiff_t>(start_), inner_.calls.end());
    }

    int mount(const char *s, const char *t, const char *type, unsigned long f, const void *d) override {
        note();
        return inner_.mount(s, t, type, f, d);
    }
    int umount(const char *t) override { return note(), inner_.umount(t); }
    int umount2(const char *t, int f) override { return note(), inner_.umount2(t, f); }
    int system(const char *c) override { return note(), inner_.system(c); }
    int read_command(const char *c, const std::function<void(const uint8_t *, size_t)> &sink) override {
        return note(), inner_.read_command(c, sink);
    }
    int write_command(const char *c, const std::function<size_t(const uint8_t **)> &source) override {
        return note(), inner_.write_command(c, source);
    }
    void sleep(unsigned s) override {
        note();
        inner_.sleep(s);
        ++sleeps_;
        if (on_sleep) on_sleep(sleeps_);
    }
    void usleep(unsigned long us) override { note(), inner_.usleep(us); }
    void sync() override { note(), inner_.sync(); }
    bool local_time(struct tm *out) override { return inner_.local_time(out); }
    int display_request(int fd, unsigned long r, void *arg) override {
        note();
        return inner_.display_request(fd, r, arg);
    }

private:
    void note() {
        std::string text = tap_.drain();
        if (!text.empty()) inner_.calls.push_back("out(" + text + ")");
    }
    RecordingOs &inner_;
    size_t start_;
    StdoutTap tap_;
    int sleeps_ = 0;
};

// Physical memory offsets the recovery uses.
inline constexpr uint32_t kPinAddr = 0x1000E3FC;
inline constexpr uint64_t kPictureMem = 0x96000000;
inline constexpr uint64_t kMemFileSize = 0x96500000;
inline constexpr size_t kPictureBytes = 720 * 480 * 4;

// A sparse "/dev/mem" reaching past the picture memory.
inline void make_mem(const DeviceRoot &root, uint64_t size = kMemFileSize) {
    root.write("/dev/mem", "");
    ::truncate(root.path("/dev/mem").c_str(), static_cast<off_t>(size));
}

inline void poke(const DeviceRoot &root, uint64_t offset, const std::string &bytes) {
    int fd = ::open(root.path("/dev/mem").c_str(), O_WRONLY);
    ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    ::close(fd);
}

inline std::string peek(const DeviceRoot &root, uint64_t offset, size_t n) {
    std::string out(n, '\0');
    int fd = ::open(root.path("/dev/mem").c_str(), O_RDONLY);
    ssize_t got = ::pread(fd, out.data(), n, static_cast<off_t>(offset));
    ::close(fd);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
}

inline std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

inline void set_pin(const DeviceRoot &root, uint32_t word) { poke(root, kPinAddr, le32(word)); }

// A package whose header gives num_image, whatever the images it holds.
inline std::string make_package(const std::vector<std::string> &images, uint32_t num_image) {
    PackageSpec contents;
    contents.images = images;
    std::string out = header_bytes(contents, num_image) + directory_bytes(directory_for(contents));
    for (const std::string &img : images) out += img;
    return out;
}

// Raw partitions hold this many bytes, room for the test kernels.
constexpr size_t kPartitionBytes = 64 * 1024;

// The eMMC device the sequence runs on: pin clear, display and pictures,
// card inserted holding pkg.bin, raw "uImage" and "snapshot", boot0.
struct RecoveryDevice {
    DeviceRoot root;
    std::string kernel = uimage(noise(3000 - 64, 1));

    RecoveryDevice() {
        make_mem(root);
        set_pin(root, 0);
        root.write("/dev/fb0", "");
        for (const char *p : {"/fw_gui_rimage_card_err.raw", "/fw_gui_rimage_damaged_fw.raw",
                              "/fw_gui_rimage_no_fw.raw", "/fw_gui_rimage_init_fail.raw"})
            root.write(p, std::string("picture ") + p);
        root.write("/dev/mmcblk1p1", "");
        root.write("/mnt/mmc/pkg.bin", make_package({kernel, noise(100, 2)}, 2));
        root.write("/etc/parttab", "uImage " + dev("uimage") + " 0 uImage 0 None raw\n" + "snapshot " +
                                       dev("snapshot") + " 0 snapshot 0 None raw\n");
        root.write("/dev/uimage", std::string(kPartitionBytes, '\0'));
        root.write("/dev/snapshot", std::string(kPartitionBytes, '\0'));
        root.write("/dev/mmcblk0boot0", std::string(512, '\0'));
        root.mkdirs("/sys/block/mmcblk0boot0");
        root.mkdirs("/sys/devices/platform/dw_mmc_sdcard.0");
    }
    std::string dev(const std::string &name) const { return root.path("/dev/" + name); }
    std::string path(const std::string &p) const { return root.path(p); }
};

}  // namespace fwtest
