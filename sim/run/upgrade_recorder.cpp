// SPDX-License-Identifier: MIT
#include "sim/run/upgrade_recorder.h"

#include <chrono>

#include "os/os.h"
#include "sim/run/sim_os.h"

namespace fwsim {

// The returned word goes into the record as a field of the partition event. A value outside the
// four cases yields "".
const char *fate_name(fw::upgrade::PartitionFate fate) {
    switch (fate) {
    case fw::upgrade::PartitionFate::preserved: return "preserved";
    case fw::upgrade::PartitionFate::written: return "written";
    case fw::upgrade::PartitionFate::wiped: return "wiped";
    case fw::upgrade::PartitionFate::refused: return "refused";
    }
    return "";
}

// Outside a simulated run the cast gives null and the event is stamped 0.
void UpgradeRecorder::add(const char *kind, const std::vector<std::string> &fields) {
    // On the device's virtual clock when the simulator's Os is in force.
    const SimOs *sim = dynamic_cast<const SimOs *>(&fw::os());
    events_.add(kind, sim ? sim->now_us() : 0, fields);
}

namespace {

// A steady clock counts from an arbitrary start, so only the difference of two readings means
// anything.
uint64_t wall_us() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

void UpgradeRecorder::step_begun(int number, const std::string &text, const std::string &partition) {
    // Kept for preflight_read, which measures from here to its own call.
    step_wall_us_ = wall_us();
    add(kUpgradeStep, {std::to_string(number), text, partition});
    next_.step_begun(number, text, partition);
}

void UpgradeRecorder::step_ended(int number, int result) {
    add(kUpgradeStepEnd, {std::to_string(number), std::to_string(result)});
    next_.step_ended(number, result);
}

void UpgradeRecorder::procedure_set(const std::string &name) {
    add("upgrade_set", {name});
    next_.procedure_set(name);
}

void UpgradeRecorder::partition(const std::string &name, fw::upgrade::PartitionFate fate) {
    add(kUpgradePartition, {name, fate_name(fate)});
    next_.partition(name, fate);
}

void UpgradeRecorder::preflight_read(uint64_t bytes) {
    // The elapsed time counts from the most recent step_begun: begun at 5000000 and reported at
    // 5012000 records 12000. The step must therefore have begun first, or the whole clock reading
    // would be recorded.
    add(kUpgradePreflight, {std::to_string(bytes), std::to_string(wall_us() - step_wall_us_)});
    next_.preflight_read(bytes);
}

void UpgradeRecorder::boot_table_written(const std::string &table) {
    add("upgrade_table", {table});
    next_.boot_table_written(table);
}

void UpgradeRecorder::step_failed(int number, const std::string &text, const std::string &why) {
    // Sharing record_failure keeps numbered and misordered failures in the same three-field
    // layout.
    record_failure(std::to_string(number), text, why);
    next_.step_failed(number, text, why);
}

void UpgradeRecorder::completed(int steps) {
    add("upgrade_complete", {std::to_string(steps)});
    next_.completed(steps);
}

void UpgradeRecorder::aborted(const std::string &what) {
    add("upgrade_aborted", {what});
    next_.aborted(what);
}

void UpgradeRecorder::record_step(const std::string &number, const std::string &text) {
    // The empty third field stands where step_begun puts the partition, so both kinds of step
    // event have the same number of fields.
    add(kUpgradeStep, {number, text, ""});
}

void UpgradeRecorder::record_failure(const std::string &number, const std::string &text, const std::string &why) {
    add(kUpgradeFailed, {number, text, why});
}

}  // namespace fwsim
