// SPDX-License-Identifier: MIT
// An Os that starts nothing and touches no device: for workstation tools
// that call module functions which would otherwise reach the device (the
// verification's "micom_updater progress 1", for one). Commands succeed
// without running; mounts and the display request fail with ENOSYS.
#pragma once

#include <cerrno>

#include "os/os.h"

namespace fw {

class InertOs final : public Os {
public:
    int mount(const char *, const char *, const char *, unsigned long, const void *) override { return fail(); }
    int umount(const char *) override { return fail(); }
    int umount2(const char *, int) override { return fail(); }
    int system(const char *) override { return 0; }
    int read_command(const char *, const std::function<void(const uint8_t *, size_t)> &) override { return 0; }
    int write_command(const char *, const std::function<size_t(const uint8_t **)> &) override { return 0; }
    void sleep(unsigned) override {}
    void usleep(unsigned long) override {}
    void sync() override {}
    bool local_time(struct tm *) override { return false; }
    int display_request(int, unsigned long, void *) override { return fail(); }

private:
    static int fail() {
        errno = ENOSYS;
        return -1;
    }
};

}  // namespace fw
