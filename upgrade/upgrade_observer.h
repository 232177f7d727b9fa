// SPDX-License-Identifier: MIT
// What a whole upgrade reports as it goes: fw_upgrader prints it
// (tools/upgrade_printer.h), the simulator records it for its report, and
// the C interface passes it on as fw_upgrade_event records
// (upgrade/c_api.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace fw::upgrade {

enum class PartitionFate {
    preserved,  // its pre-procedure set mkfs_skip: the writer keeps its content
    written,    // its image was written and its post-procedure ran
    wiped,      // the flash upgrader wiped it ("snapshot")
    refused,    // the plan refused the package for it before anything was written
};

// A step as it begins: what the C events carry beyond the printed line.
struct StepInfo {
    int number = 0;
    std::string text;
    std::string partition;  // the partition it writes, or ""
    std::string target;     // the storage it changes (a device path), or ""
    uint64_t bytes = 0;     // the image's bytes it writes, 0 when none
};

// One image of the plan, in the order it is written.
struct PlannedImage {
    int place = 0;   // 1 for the first image written
    int index = -1;  // its entry in the package directory
    std::string partition;
    std::string target;  // the partition's device path
    std::string writer;  // the partition type's writer ("ext4"), or the flash upgrader
    uint64_t bytes = 0;
};

class UpgradeObserver {
public:
    virtual ~UpgradeObserver() = default;

    // A step begins; partition names the partition it writes, or is "".
    virtual void step_begun(int number, const std::string &text, const std::string &partition) = 0;
    // The same with the step's storage target and bytes; by default passed
    // on to step_begun.
    virtual void step_started(const StepInfo &step) { step_begun(step.number, step.text, step.partition); }
    // The step ended: 0 done, else the failing call's negative result.
    virtual void step_ended(int number, int result) = 0;
    // How far the upgrade is once a step ended: bytes of the planned images
    // written so far out of all of them, in percent.
    virtual void progress(int number, int step_percent, int total_percent) {
        (void)number, (void)step_percent, (void)total_percent;
    }
    // The module's progress display on the error stream ended (it ends
    // with a carriage return, not a line).
    virtual void progress_ended() = 0;
    // The registered procedure set, by its row's name.
    virtual void procedure_set(const std::string &name) = 0;
    virtual void partition(const std::string &name, PartitionFate fate) = 0;
    // The preflight judged the plan, reading at most bytes of the package.
    virtual void preflight_read(uint64_t bytes) { (void)bytes; }
    // One image of the plan (a check reports each before its verdict).
    virtual void planned(const PlannedImage &image) { (void)image; }
    // The plan or the preflight refused the package: one cause each,
    // partition "" where the cause names none. The step then fails.
    virtual void refused(const std::string &partition, const std::string &cause) { (void)partition, (void)cause; }
    // A boot table ("boot block", "loader table") was written.
    virtual void boot_table_written(const std::string &table) = 0;
    // The step that ends the upgrade, and why it failed.
    virtual void step_failed(int number, const std::string &text, const std::string &why) = 0;
    virtual void completed(int steps) = 0;
    // A check found that the upgrade would go ahead, after steps steps;
    // nothing was written.
    virtual void would_go_ahead(int steps) { (void)steps; }
    // The upgrade stopped outside any step's failure (out of memory).
    virtual void aborted(const std::string &what) = 0;
};

}  // namespace fw::upgrade
