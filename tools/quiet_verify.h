// The module's verification run from a workstation tool: no device program
// starts (an Os that runs nothing is in force meanwhile), and the progress
// display can be kept off the terminal while the verification's own
// messages are kept for the report.
#pragma once

#include <string>
#include <vector>

namespace fwtool {

struct Verification {
    int result = -1;                    // fw_verify_file's
    std::vector<std::string> messages;  // its messages, the progress display left out
};

// Runs fw_verify_file(path, project, progress_mode). With show_progress
// its output goes to stderr as it comes; without, it is kept, and only the
// messages come back.
Verification verify_quietly(const char *path, const char *project, int progress_mode, bool show_progress);

}  // namespace fwtool
