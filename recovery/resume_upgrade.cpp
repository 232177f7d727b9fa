// SPDX-License-Identifier: MIT
#include "recovery/resume_upgrade.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#include "package/signed_release.h"
#include "recovery/recovery.h"
#include "upgrade/resume_mark.h"
#include "upgrade/upgrade_sequence.h"

namespace fw {
namespace {

// The upgrade's steps as the recovery prints everything: plain lines on
// standard output.
class RecoveryObserver : public upgrade::UpgradeObserver {
public:
    // The unnamed third argument is dropped, so a step shows only its number and text, for example
    // "[3] ..." for step 3.
    void step_begun(int number, const std::string &text, const std::string &) override {
        std::printf("fw_start_recovery(): [%d] %s\n", number, text.c_str());
    }
    // An empty body means the event is ignored: the recovery prints when a step begins or fails
    // and how the whole run ends, and nothing in between.
    void step_ended(int, int) override {}
    void progress_ended() override {}
    void procedure_set(const std::string &) override {}
    void partition(const std::string &, upgrade::PartitionFate) override {}
    void boot_table_written(const std::string &) override {}
    void step_failed(int number, const std::string &text, const std::string &why) override {
        std::printf("fw_start_recovery(): step %d (%s) failed: %s\n", number, text.c_str(), why.c_str());
    }
    void completed(int steps) override {
        std::printf("fw_start_recovery(): the interrupted upgrade is finished (%d steps)\n", steps);
    }
    void aborted(const std::string &what) override {
        std::printf("fw_start_recovery(): the upgrade stopped: %s\n", what.c_str());
    }
};

}  // namespace

int resume_interrupted_upgrade(const std::string &file) {
    // Tested before the package is opened, so a run without a mark costs one access() call and
    // goes straight on to the kernel flash.
    if (::access(resume::mark_path(file).c_str(), F_OK) != 0) return kNotResumed;
    resume::PackageId id;
    std::string why;
    // The order matters: identify() fills id from the package, and read_mark() compares the mark
    // with that id, so it is not called when identify() fails.
    if (!resume::identify(file, id, why) || resume::read_mark(file, id) != resume::MarkState::matches) {
        std::printf("fw_start_recovery(): %s does not name %s as it is: only the kernel is flashed\n",
                    resume::mark_path(file).c_str(), file.c_str());
        return kNotResumed;
    }
    std::printf("fw_start_recovery(): %s names %s: the interrupted upgrade is finished\n",
                resume::mark_path(file).c_str(), file.c_str());
    // Puts the line out before the long upgrade starts; otherwise it could still sit in the stdio
    // buffer if the power fails again.
    std::fflush(stdout);
    std::string project, cause;
    // Three outcomes: negative refuses the package, 1 means project holds a name, and anything
    // else runs the upgrade with a null project.
    const int have_project = read_device_project(project, cause);
    if (have_project < 0) {
        std::printf("fw_start_recovery(): %s \n", cause.c_str());
        return kPackageRefused;
    }
    std::vector<std::string> missing;
    upgrade::Options options;
    // Options borrows the characters of project, which therefore has to live, unchanged, until
    // upgrade::run() has returned.
    options.project = have_project == 1 ? project.c_str() : nullptr;
    // The progress mode is the verification that reads every image and
    // compares its CRC (and with it the signature's hash).
    options.progress_display = true;
    // Filled during the run and read in the switch below, where it tells a refusal over absent
    // programs from a refusal of the package itself.
    options.missing_tools = &missing;
    RecoveryObserver observer;
    const int r = upgrade::run(file.c_str(), observer, options);
    std::fflush(stdout);
    // The caller flashes the kernel alone only on kNotResumed (1); 0 and the negative codes end
    // its sequence. A case may therefore give kNotResumed only where the upgrade wrote nothing.
    switch (r) {
    case FW_UPGRADE_OK: return kRecovered;
    case FW_UPGRADE_E_REFUSED:
        if (!missing.empty()) {
            std::printf(
                "fw_start_recovery(): this recovery cannot run the whole upgrade: only the kernel is "
                "flashed, the mark stays \n");
            return kNotResumed;
        }
        return kPackageRefused;
    case FW_UPGRADE_E_DEVICE:
        // Nothing written: the recovery's own tables do not describe the
        // whole device (no "/etc/imagetab", no procedure set).
        std::printf(
            "fw_start_recovery(): this recovery cannot plan the whole upgrade: only the kernel is "
            "flashed, the mark stays \n");
        return kNotResumed;
    case FW_UPGRADE_E_PACKAGE: return kPackageRefused;
    // Every code without a case of its own lands here and ends the recovery as kFlashFailed (-5),
    // with no kernel-only attempt after it.
    default: return kFlashFailed;
    }
}

}  // namespace fw
