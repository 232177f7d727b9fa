// SPDX-License-Identifier: MIT
// The upgrade's events as fw_upgrader prints them: each step on the output
// stream as it starts, the failing step on the error stream; for a check
// also the plan and the verdict.
#pragma once

#include <cstdio>

#include "upgrade/upgrade_observer.h"

namespace fwtool {

class UpgradePrinter : public fw::upgrade::UpgradeObserver {
public:
    // show_plan: print each planned image (fw_upgrader --check).
    UpgradePrinter(FILE *out, FILE *err, bool show_plan = false) : out_(out), err_(err), show_plan_(show_plan) {}

    void step_begun(int number, const std::string &text, const std::string &partition) override;
    void step_ended(int, int) override {}
    void progress_ended() override;
    void procedure_set(const std::string &name) override;
    void partition(const std::string &name, fw::upgrade::PartitionFate fate) override;
    void planned(const fw::upgrade::PlannedImage &image) override;
    void boot_table_written(const std::string &) override {}
    void step_failed(int number, const std::string &text, const std::string &why) override;
    void completed(int steps) override;
    void would_go_ahead(int steps) override;
    void aborted(const std::string &what) override;

private:
    FILE *out_;
    FILE *err_;
    bool show_plan_;
};

// The whole upgrade printed as fw_upgrader prints it: each step on out as
// it starts, the first failure on err naming the step and the partition.
// project, when given, is the device's project: a package of another is
// refused by the verification. 0 when the whole upgrade was done, 1
// otherwise.
int run_upgrade(const char *package, FILE *out, FILE *err, const char *project = nullptr);

}  // namespace fwtool
