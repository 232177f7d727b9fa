// SPDX-License-Identifier: MIT
// The upgrade's events in the simulated device's record: the upgrade runs
// in the child, the parent's report reads them back (read_events) instead
// of the lines the upgrader prints. Each event goes on to another observer
// too, so the run is printed as fw_upgrader prints it.
//
//   upgrade_step      NUMBER TEXT PARTITION   (NUMBER "misorder" for a
//   upgrade_failed    NUMBER TEXT WHY          misordered step of a test)
//   upgrade_step_end  NUMBER RESULT
//   upgrade_set       NAME
//   upgrade_partition NAME preserved|written|wiped|refused
//   upgrade_table     TABLE
//   upgrade_preflight BYTES WALL_US        (what it read of the package,
//                                           real microseconds it took)
//   upgrade_complete  STEPS
//   upgrade_aborted   WHAT
#pragma once

#include <cstdint>
#include <string>

#include "sim/run/events.h"
#include "upgrade/upgrade_observer.h"

namespace fwsim {

// The event kinds the report reads.
inline constexpr const char *kUpgradeStep = "upgrade_step";
inline constexpr const char *kUpgradeFailed = "upgrade_failed";
inline constexpr const char *kUpgradePartition = "upgrade_partition";
inline constexpr const char *kUpgradeStepEnd = "upgrade_step_end";
inline constexpr const char *kUpgradePreflight = "upgrade_preflight";

const char *fate_name(fw::upgrade::PartitionFate fate);

class UpgradeRecorder : public fw::upgrade::UpgradeObserver {
public:
    UpgradeRecorder(const std::string &events_path, fw::upgrade::UpgradeObserver &next)
        : events_(events_path), next_(next) {}

    void step_begun(int number, const std::string &text, const std::string &partition) override;
    void step_ended(int number, int result) override;
    void progress_ended() override { next_.progress_ended(); }
    void procedure_set(const std::string &name) override;
    void partition(const std::string &name, fw::upgrade::PartitionFate fate) override;
    void preflight_read(uint64_t bytes) override;
    void boot_table_written(const std::string &table) override;
    void step_failed(int number, const std::string &text, const std::string &why) override;
    void completed(int steps) override;
    void aborted(const std::string &what) override;

    // A step the sequence does not number (a test's misordered step):
    // recorded only, the caller prints it.
    void record_step(const std::string &number, const std::string &text);
    void record_failure(const std::string &number, const std::string &text, const std::string &why);

private:
    void add(const char *kind, const std::vector<std::string> &fields);

    EventWriter events_;
    fw::upgrade::UpgradeObserver &next_;
    uint64_t step_wall_us_ = 0;  // when the last step began, on the real clock
};

}  // namespace fwsim
