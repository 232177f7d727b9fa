// SPDX-License-Identifier: MIT
#include "tools/upgrade_printer.h"

#include <cinttypes>

#include "upgrade/upgrade_sequence.h"

namespace fwtool {

using fw::upgrade::PartitionFate;

void UpgradePrinter::step_begun(int number, const std::string &text, const std::string &) {
    std::fprintf(out_, "fw_upgrader: [%d] %s\n", number, text.c_str());
    // Flushed at once, so that the line shows before the step's long work starts and stands ahead
    // of whatever the step prints elsewhere, also when the output is a pipe or a file.
    std::fflush(out_);
}

// The display ends with a carriage return, so without this line end the next message would be
// written over it. It goes to the error stream because the display is there.
void UpgradePrinter::progress_ended() { std::fputc('\n', err_); }

void UpgradePrinter::procedure_set(const std::string &name) {
    std::fprintf(out_, "fw_upgrader:     %s procedure set\n", name.c_str());
}

void UpgradePrinter::partition(const std::string &name, PartitionFate fate) {
    // The other fates print nothing here.
    if (fate == PartitionFate::preserved)
        std::fprintf(out_, "fw_upgrader:     %s is preserved (mkfs_skip)\n", name.c_str());
}

void UpgradePrinter::planned(const fw::upgrade::PlannedImage &image) {
    if (!show_plan_) return;
    std::fprintf(out_, "fw_upgrader:     plan %d: %s: image %d (%" PRIu64 " bytes) into %s, writer %s\n", image.place,
                 image.partition.c_str(), image.index, image.bytes, image.target.c_str(), image.writer.c_str());
}

void UpgradePrinter::step_failed(int number, const std::string &text, const std::string &why) {
    // Whatever the step printed comes before its failure.
    std::fflush(out_);
    // The number and text are those step_begun printed, so the two lines can be matched even when
    // the streams are kept apart.
    std::fprintf(err_, "fw_upgrader: step %d (%s) failed: %s\n", number, text.c_str(), why.c_str());
    std::fflush(err_);
}

void UpgradePrinter::completed(int steps) { std::fprintf(out_, "fw_upgrader: upgrade complete: %d steps\n", steps); }

void UpgradePrinter::would_go_ahead(int steps) {
    std::fprintf(out_, "fw_upgrader: check passed: the upgrade would go ahead (%d steps checked, nothing written)\n",
                 steps);
}

void UpgradePrinter::aborted(const std::string &what) { std::fprintf(err_, "fw_upgrader: %s\n", what.c_str()); }

int run_upgrade(const char *package, FILE *out, FILE *err, const char *project) {
    // The constructor's default leaves show_plan_ false, so planned() prints nothing in this run.
    UpgradePrinter printer(out, err);
    return fw::upgrade::run_upgrade(package, printer, project);
}

}  // namespace fwtool
