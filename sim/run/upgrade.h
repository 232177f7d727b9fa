// SPDX-License-Identifier: MIT
// The report after a simulated upgrade (fwsim upgrade): how the upgrade
// sequence ended, what became of each partition, the boot tables field by
// field, where the upgrade log ended up and whether the NAND rules held.
#pragma once

#include <string>
#include <vector>

#include "sim/devices/device.h"
#include "sim/report/inspect.h"
#include "sim/report/tables_report.h"
#include "sim/run/events.h"

namespace fwsim {

struct PartitionOutcome {
    std::string name;
    bool changed = false;
    std::string fate;  // "written", "preserved (mkfs_skip)", "wiped", "refused", "not touched"
};

// What the preflight cost: the step's time on the virtual clock and on the
// real one, the commands it ran and what it read of the package.
struct PreflightCost {
    bool ran = false;
    uint64_t virtual_us = 0, wall_us = 0, bytes_read = 0;
    int commands = 0;
};

struct UpgradeOutcome {
    bool completed = false;
    bool power_cut = false;  // a --cut failed the power before the run ended (failure says where)
    std::string failure;     // the sequence's failing step, as the device shows it, or ""
    // When the verification refused the package: the module's lines that
    // say why ("[SIGNATURE] ...", "[PROJECT] ..."), and, when the package
    // is made for another simulated layout's project, that layout.
    std::string cause, hint;
    std::vector<std::string> steps;  // the sequence's steps, "[N] text"
    std::vector<PartitionOutcome> partitions;
    std::string log_path;                       // where the upgrade log ended up (device path)
    std::string log_where;                      // in words
    std::vector<std::string> nand_rule_broken;  // what the tools said refusing a page programmed twice
    std::vector<std::string> short_records;     // boot table records shorter than what was written
    PreflightCost preflight;
    std::vector<std::string> mounted;  // mounted at the end, as the mount table says
    TablesReport tables;               // the boot tables before and after, as the device's row describes them
};

struct UpgradeReportInput {
    const Device *dev = nullptr;
    std::string package, argument, misorder;
    bool project_compared = false;  // the verification compared the project
    std::string project;            // with this one
    bool root_kept = false;
    DeviceView before, after;
    std::vector<Event> events;   // the Os's, the upgrade's and the tools' record (sim/run/events.h)
    std::string exit_note;       // how the child ended
    std::string program_stderr;  // what the child printed there
    bool exited = false;
    int status = -1;
};

UpgradeOutcome judge_upgrade(const UpgradeReportInput &in);
// How the run ended when the upgrade did not complete, in the report's
// words ("" when it completed): the failing step, a power cut, the
// upgrader's end. cause and hint (when given) take the verification's
// refusal and the layout a package of another project is for; without
// cause, the failure ends with the refusal's lines.
std::string upgrade_failure(const UpgradeReportInput &in, std::string *cause = nullptr, std::string *hint = nullptr);
// The report rendered from the outcome and the power section
// (sim/report/upgrade_report.cpp).
struct PowerReport;
std::string compose_upgrade_report(const UpgradeReportInput &in, const UpgradeOutcome &o, const PowerReport &power);
std::string upgrade_report_json(const UpgradeReportInput &in, const UpgradeOutcome &o, const PowerReport &power);

// The package's image for an image name of the device's /etc/imagetab
// ("" when it carries none).
std::string package_image(const Device &dev, const std::string &package, const std::string &image_name);
// The same image as the device writes it: decompressed by the device's gzip
// or lzop where its partition's column 5 of "/etc/parttab" says GZIP or
// LZO ("" when it does not decompress); as stored otherwise.
std::string written_image(const Device &dev, const std::string &package, const std::string &image_name);
// True when the outcome has the partition's content changed.
bool partition_changed(const UpgradeOutcome &outcome, const std::string &partition);

// The misordered sequences a test can ask for, "" for none; false for an
// unknown name.
bool known_misorder(const std::string &name);

// The child's body of an upgrade run: the card mounted as the device's
// system leaves it, then the sequence (or a misordered one) for the
// device's project (nullptr: none compared). Never returns.
[[noreturn]] void upgrade_child(const Device &dev, const std::string &package, const std::string &misorder,
                                const char *project);

}  // namespace fwsim
