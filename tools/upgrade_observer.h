// What a whole upgrade reports as it goes: fw_upgrader prints it
// (tools/upgrade_printer.h), the simulator records it for its report.
#pragma once

#include <cstdint>
#include <string>

namespace fwtool {

enum class PartitionFate {
    preserved,  // its pre-procedure set mkfs_skip: the writer keeps its content
    written,    // its image was written and its post-procedure ran
    wiped,      // the flash upgrader wiped it ("snapshot")
    refused,    // the plan refused the package for it before anything was written
};

class UpgradeObserver {
public:
    virtual ~UpgradeObserver() = default;

    // A step begins; partition names the partition it writes, or is "".
    virtual void step_begun(int number, const std::string &text, const std::string &partition) = 0;
    // The step ended: 0 done, else the failing call's negative result.
    virtual void step_ended(int number, int result) = 0;
    // The module's progress display on the error stream ended (it ends
    // with a carriage return, not a line).
    virtual void progress_ended() = 0;
    // The registered procedure set, by its row's name.
    virtual void procedure_set(const std::string &name) = 0;
    virtual void partition(const std::string &name, PartitionFate fate) = 0;
    // The preflight judged the plan, reading at most bytes of the package.
    virtual void preflight_read(uint64_t bytes) { (void)bytes; }
    // A boot table ("boot block", "loader table") was written.
    virtual void boot_table_written(const std::string &table) = 0;
    // The step that ends the upgrade, and why it failed.
    virtual void step_failed(int number, const std::string &text, const std::string &why) = 0;
    virtual void completed(int steps) = 0;
    // The upgrade stopped outside any step's failure (out of memory).
    virtual void aborted(const std::string &what) = 0;
};

}  // namespace fwtool
