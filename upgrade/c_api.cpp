// SPDX-License-Identifier: MIT
// The C edge of the whole upgrade: fw_upgrade_check and fw_upgrade_run
// validate their arguments, turn the observer's calls into
// fw_upgrade_event records for the caller's callback, and never let an
// exception out.
#include <cstddef>
#include <cstring>
#include <string>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "upgrade/upgrade_sequence.h"

namespace fw::upgrade {
namespace {

// The options record as its first version was: a smaller size is refused.
constexpr size_t kOptionsMinimum = offsetof(fw_upgrade_options, flags) + sizeof(unsigned int);
// Flags outside this mask are refused instead of ignored, so a caller that asks for something this
// build lacks learns of it. A new flag has to be added here before call accepts it.
constexpr unsigned int kKnownFlags = FW_UPGRADE_NO_PROGRESS_DISPLAY;

// Spelling out each pair keeps the C values independent of the enum's order. A value outside the
// enum falls through the switch and gives 0.
int fate_value(PartitionFate fate) {
    switch (fate) {
    case PartitionFate::preserved: return FW_UPGRADE_PRESERVED;
    case PartitionFate::written: return FW_UPGRADE_WRITTEN;
    case PartitionFate::wiped: return FW_UPGRADE_WIPED;
    case PartitionFate::refused: return FW_UPGRADE_REFUSED;
    }
    return 0;
}

// Each call becomes one event; nothing when there is no callback.
class CallbackObserver : public UpgradeObserver {
public:
    CallbackObserver(fw_upgrade_callback callback, void *context) : callback_(callback), context_(context) {}

    // Has to exist because the base declares it pure, but sends nothing: step_started below is
    // overridden without forwarding here, so a step's start produces one event, the one with
    // target and bytes.
    void step_begun(int, const std::string &, const std::string &) override {}
    void step_started(const StepInfo &s) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_STEP_BEGUN);
        e.step = s.number;
        // The event only borrows the observer's strings. They are sure to last just until send
        // returns, so a callback that wants to keep a text must copy it; the same holds for every
        // string field filled below.
        e.text = s.text.c_str();
        e.partition = s.partition.c_str();
        e.target = s.target.c_str();
        e.bytes = s.bytes;
        send(e);
    }
    void step_ended(int number, int result) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_STEP_ENDED);
        e.step = number;
        e.result = result;
        send(e);
    }
    void progress(int number, int step_percent, int total_percent) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_PROGRESS);
        e.step = number;
        e.step_percent = step_percent;
        e.total_percent = total_percent;
        send(e);
    }
    void progress_ended() override {}
    void procedure_set(const std::string &name) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_PROCEDURE_SET);
        e.text = name.c_str();
        send(e);
    }
    void partition(const std::string &name, PartitionFate fate) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_PARTITION);
        e.partition = name.c_str();
        e.fate = fate_value(fate);
        send(e);
    }
    void preflight_read(uint64_t bytes) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_PREFLIGHT_READ);
        e.bytes = bytes;
        send(e);
    }
    void planned(const PlannedImage &image) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_PLANNED);
        e.place = image.place;
        e.image = image.index;
        e.partition = image.partition.c_str();
        e.target = image.target.c_str();
        e.writer = image.writer.c_str();
        e.bytes = image.bytes;
        send(e);
    }
    void refused(const std::string &partition, const std::string &cause) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_REFUSAL);
        e.partition = partition.c_str();
        e.cause = cause.c_str();
        send(e);
    }
    void boot_table_written(const std::string &table) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_BOOT_TABLE);
        e.text = table.c_str();
        send(e);
    }
    // The event's result stays 0 here, since this call carries no code; a step's numeric result
    // travels in the step-ended event.
    void step_failed(int number, const std::string &text, const std::string &why) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_FAILURE);
        e.step = number;
        e.text = text.c_str();
        e.cause = why.c_str();
        send(e);
    }
    void completed(int steps) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_COMPLETED);
        // In this event and the would-go-ahead one, step holds the number of steps, not the number
        // of a single step.
        e.step = steps;
        send(e);
    }
    void would_go_ahead(int steps) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_WOULD_GO_AHEAD);
        e.step = steps;
        send(e);
    }
    void aborted(const std::string &what) override {
        fw_upgrade_event e = blank(FW_UPGRADE_EVENT_ABORTED);
        e.cause = what.c_str();
        send(e);
    }

private:
    // Clears the whole record first, so numeric fields an event doesn't use read as 0, then points
    // the strings at "" so a callback can print them without testing for null. The memset must
    // come before the other assignments, or it would erase them.
    static fw_upgrade_event blank(int kind) {
        fw_upgrade_event e;
        std::memset(&e, 0, sizeof e);
        e.size = sizeof e;
        e.kind = kind;
        e.text = e.partition = e.target = e.writer = e.cause = "";
        return e;
    }
    void send(const fw_upgrade_event &e) {
        // Runs the callback synchronously on the upgrade's own thread of control, so the upgrade
        // waits until it returns. Without a callback the upgrade still runs and the caller gets
        // just the return value.
        if (callback_ != nullptr) callback_(&e, context_);
    }

    fw_upgrade_callback callback_;
    void *context_;
};

using Entry = int (*)(const char *, UpgradeObserver &, const Options &);

// Shared body of both C functions, which differ only in entry. Bad arguments return before entry
// is called, so they cause no events.
int call(Entry entry, const char *package, const fw_upgrade_options *options, fw_upgrade_callback callback,
         void *context) {
    if (package == nullptr || package[0] == '\0') return FW_UPGRADE_E_ARGUMENT;
    Options o;
    if (options != nullptr) {
        // The size is tested first, and the short circuit keeps flags from being read out of a
        // record too small to hold it. A larger size is accepted, and whatever follows the fields
        // used here is ignored.
        if (options->size < kOptionsMinimum || (options->flags & ~kKnownFlags) != 0) return FW_UPGRADE_E_OPTIONS;
        o.project = options->project;
        // The flag is negative and the option positive: flags of 0 turn the display on. With null
        // options this line is skipped and the default in Options applies.
        o.progress_display = (options->flags & FW_UPGRADE_NO_PROGRESS_DISPLAY) == 0;
    }
    CallbackObserver observer(callback, context);
    return entry(package, observer, o);
}

}  // namespace
}  // namespace fw::upgrade

extern "C" FW_API int fw_upgrade_check(const char *package, const struct fw_upgrade_options *options,
                                       fw_upgrade_callback callback, void *context) {
    // The argument checks and the observer are inside the lambda too, so c_edge encloses
    // everything that could throw, not just the upgrade.
    return fw::c_edge("fw_upgrade_check", FW_UPGRADE_E_INTERNAL,
                      [&] { return fw::upgrade::call(fw::upgrade::check, package, options, callback, context); });
}

extern "C" FW_API int fw_upgrade_run(const char *package, const struct fw_upgrade_options *options,
                                     fw_upgrade_callback callback, void *context) {
    return fw::c_edge("fw_upgrade_run", FW_UPGRADE_E_INTERNAL,
                      [&] { return fw::upgrade::call(fw::upgrade::run, package, options, callback, context); });
}
