// SPDX-License-Identifier: MIT
// The one door from the module to the kernel and the shell.
//
// Everything the module does beyond plain file I/O goes through Os: mounts,
// shell command lines, sleeps, sync, the clock for log stamps and the
// display request. Production uses LinuxOs (a pass-through to libc); tests
// install a recording double, the simulator its own device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

namespace fw {

class Os {
public:
    virtual ~Os() = default;

    // mount(2): 0, or -1 with errno set.
    virtual int mount(const char *source, const char *target, const char *type, unsigned long flags,
                      const void *data) = 0;
    // umount(2): 0, or -1 with errno set.
    virtual int umount(const char *target) = 0;
    // umount2(2): 0, or -1 with errno set.
    virtual int umount2(const char *target, int flags) = 0;
    // system(3): the shell's wait status, or -1 with errno set.
    virtual int system(const char *command) = 0;
    // A shell command whose standard output the module reads as it streams
    // (popen(3)): sink gets each piece in order; the result is the shell's
    // wait status as system() gives it, or -1 with errno set.
    virtual int read_command(const char *command, const std::function<void(const uint8_t *, size_t)> &sink);
    // A shell command whose standard input the module writes (popen(3)
    // "w"): source gives the next piece each time (its size; 0 at the
    // end), and the pipe is closed after the last. The result is the
    // shell's wait status; -1 with errno set, EPIPE when the command ended
    // before it took every piece: a writer that did not take all of its
    // input has not written it.
    virtual int write_command(const char *command, const std::function<size_t(const uint8_t **piece)> &source);
    // sleep(3).
    virtual void sleep(unsigned seconds) = 0;
    // usleep(3).
    virtual void usleep(unsigned long microseconds) = 0;
    // sync(2).
    virtual void sync() = 0;
    // The local time for log stamps; false when it cannot be had.
    virtual bool local_time(struct tm *out) = 0;
    // ioctl(2) on the display driver's descriptor.
    virtual int display_request(int fd, unsigned long request, void *arg) = 0;
    // pwrite(2) of the module's own onto the device's storage (the eMMC
    // boot block; every other write goes through a command line). Passed
    // straight through unless an implementation needs to see it: the
    // simulator numbers it among the storage-changing steps and cuts the
    // power before or during it.
    virtual ssize_t write_storage(int fd, const void *data, size_t count, off_t offset) {
        return ::pwrite(fd, data, count, offset);
    }
};

// The implementation in force (LinuxOs unless one was installed).
Os &os();
// Installs an implementation; nullptr restores LinuxOs. Not owned.
void set_os(Os *impl);

// Keeps an implementation installed for a scope; the one in force before
// (a test's or the simulator's, not necessarily LinuxOs) comes back after.
class ScopedOs {
public:
    explicit ScopedOs(Os &impl) : previous_(&os()) { set_os(&impl); }
    ~ScopedOs() { set_os(previous_); }
    ScopedOs(const ScopedOs &) = delete;
    ScopedOs &operator=(const ScopedOs &) = delete;

private:
    Os *previous_;
};

}  // namespace fw
