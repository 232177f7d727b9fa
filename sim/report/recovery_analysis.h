// SPDX-License-Identifier: MIT
// What the recovery report says, computed once from the run's inputs: the
// package as the readers see it, the card's copy under the upgrader's
// verification and CRCs, what the program asked of the device and what
// each partition holds afterwards. The text and JSON reports
// (sim/report/report.h) render it and read nothing themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "sim/report/report.h"
#include "sim/report/tables_report.h"

namespace fwsim {

struct PartitionState {
    bool changed = false;
    uint64_t file_size = 0;  // as found afterwards
    // "uImage" against image 0 of the package.
    enum class Kernel { not_compared, larger_than_partition, equal, differs } kernel = Kernel::not_compared;
    bool snapshot = false;       // the "snapshot" partition: its first MiB was looked at
    bool snapshot_zero = false;  // and is all zero
};

struct DisplayRequest {
    bool made = false;
    std::string request;  // the request number as recorded
    size_t bytes = 0;     // the record's length
    bool sound = false;   // line 2880, 720 x 480, one buffer
};

struct RecoveryAnalysis {
    // The package given to fwsim, read with the module's readers.
    bool package_read = false;
    uint32_t image_count = 0;
    fw_image_entry kernel{};  // image 0
    // The card's copy under the upgrader's verification: "" when it
    // passes, else its first failure message as the device sees it.
    std::string verify_failure;
    // When it fails and the recovery flashed its kernel all the same:
    // what the device now holds ("" nothing to say), and whether that
    // kernel fails its own CRC.
    std::string kernel_warning;
    bool kernel_failed_crc = false;
    // How the run ended on the virtual clock.
    bool rebooted = false;
    uint64_t reboot_us = 0, end_us = 0;
    // What the program asked of the device, in order, repeats folded.
    std::vector<std::string> actions;
    bool log_present = false;  // "/upgrade.txt" in RAM
    int logged_commands = 0;
    std::vector<PartitionState> partitions;  // in the device's order
    TablesReport tables;                     // the device's boot tables before and after, as its row describes them
    DisplayRequest display;
};

RecoveryAnalysis analyse_recovery(const ReportInput &in);

}  // namespace fwsim
