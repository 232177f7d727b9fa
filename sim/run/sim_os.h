// SPDX-License-Identifier: MIT
// The simulated device's Os: what the kernel, the shell and the device's
// hardware do for the program, on a virtual clock.
//
// - mount and umount as sim/tools/mounts.h describes them, shared with the
//   shell's mount and umount tools.
// - system: "mdev -s" makes the card's node appear once the SD host is
//   powered ("2" in its control) and the card has arrived; "reboot -f"
//   ends the run as the device's reboot would; every other line goes to
//   the real /bin/sh with the simulator's tools first on PATH.
// - sleeps advance the virtual clock; a run that passes the time limit is
//   stopped (the pin never cleared, or the reboot never came).
// - the display request is recorded with its 40 bytes.
// - a power cut (sim/run/power_cut.h): the storage-changing steps are
//   numbered ("storage_step" events) and the run ends with the power
//   before or during the one the cut names ("power_cut").
// Each call is recorded in the device's event file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/os.h"
#include "sim/devices/device.h"
#include "sim/run/events.h"
#include "sim/run/faults.h"
#include "sim/run/power_cut.h"

namespace fwsim {

// Exit statuses of the run's process.
inline constexpr int kExitRebooted = 0;
inline constexpr int kExitStopped = 3;

class SimOs : public fw::Os {
public:
    SimOs(const Device &device, const Faults &faults);

    int mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data) override;
    int umount(const char *target) override;
    int umount2(const char *target, int flags) override;
    int system(const char *command) override;
    // Runs under the device-like shell, as system() does; reported as a
    // "system" event too.
    int read_command(const char *command, const std::function<void(const uint8_t *, size_t)> &sink) override;
    // Takes what the module feeds whole, then runs the line as system()
    // does with those bytes on its standard input.
    int write_command(const char *command, const std::function<size_t(const uint8_t **)> &source) override;
    void sleep(unsigned seconds) override;
    void usleep(unsigned long microseconds) override;
    void sync() override;
    bool local_time(struct tm *out) override;
    int display_request(int fd, unsigned long request, void *arg) override;
    ssize_t write_storage(int fd, const void *data, size_t count, off_t offset) override;

    uint64_t now_us() const { return now_us_; }

private:
    void advance(uint64_t us);
    [[noreturn]] void end_run(const char *kind, const std::string &reason, int status);
    int simulate_mdev();
    int do_mount(const char *source, const char *target, const char *type);
    int do_umount(const char *target);
    int storage_command(const std::string &command, const std::vector<std::string> &targets);
    // how: "before", "during" (after bytes of the step) or "after" (all its bytes).
    [[noreturn]] void cut_power(int step, const std::string &how, uint64_t bytes, const std::string &what);

    struct TearUnit {
        uint64_t unit;
        bool noise;
    };
    TearUnit tear_unit(const PowerCut &cut) const;
    // The swap-package fault: the card's package replaced, once, just
    // before the first storage-changing step.
    void swap_package_once();
    // fd is the row's truncated boot area.
    bool is_truncated_area(int fd) const;

    const Device &dev_;
    Faults faults_;
    EventWriter events_;
    uint64_t now_us_ = 0;
    int mdev_calls_ = 0;
    bool reboot_requested_ = false;
    int storage_steps_ = 0;
    int stdin_fd_ = -1;  // the running write_command's input
    bool package_swapped_ = false;
    // The truncated boot area's size as the run found it (StorageTraits).
    off_t truncated_area_size_ = 0;
};

// Reads the wait pin's register word from the device's memory file.
uint32_t read_pin_word(const Device &device);

}  // namespace fwsim
