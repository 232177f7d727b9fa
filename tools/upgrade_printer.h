// The upgrade's events as fw_upgrader prints them: each step on the output
// stream as it starts, the failing step on the error stream.
#pragma once

#include <cstdio>

#include "tools/upgrade_observer.h"

namespace fwtool {

class UpgradePrinter : public UpgradeObserver {
public:
    UpgradePrinter(FILE *out, FILE *err) : out_(out), err_(err) {}

    void step_begun(int number, const std::string &text, const std::string &partition) override;
    void step_ended(int, int) override {}
    void progress_ended() override;
    void procedure_set(const std::string &name) override;
    void partition(const std::string &name, PartitionFate fate) override;
    void boot_table_written(const std::string &) override {}
    void step_failed(int number, const std::string &text, const std::string &why) override;
    void completed(int steps) override;
    void aborted(const std::string &what) override;

private:
    FILE *out_;
    FILE *err_;
};

}  // namespace fwtool
