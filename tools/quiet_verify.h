// SPDX-License-Identifier: MIT
// The module's verification run from a workstation tool: no device program
// starts (an Os that runs nothing is in force meanwhile), and the progress
// display can be kept off the terminal while the verification's own
// messages are kept for the report.
#pragma once

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "os/unique_fd.h"

namespace fw {
struct VerifyObserver;
}

namespace fwtool {

// Standard error (descriptor 2, so also that of the programs started
// meanwhile) taken from construction until lines() or the destructor gives
// it back; with pass_through it is also shown as it comes.
class StderrCapture {
public:
    explicit StderrCapture(bool pass_through = false);
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    // Gives standard error back and returns what was written meanwhile, a
    // line each (carriage returns end lines too), trailing blanks and
    // blank lines left out, and those starting with drop_prefix as well.
    std::vector<std::string> lines(const char *drop_prefix = nullptr);

private:
    void give_back();

    fw::UniqueFd saved_;
    bool captured_ = false;
    std::thread reader_;
    std::string text_;  // written by the reader until it is joined
};

struct Verification {
    int result = -1;                    // fw_verify_file's
    std::vector<std::string> messages;  // its messages, the progress display left out
};

// Runs fw_verify_file(path, project, progress_mode). With show_progress
// its output goes to stderr as it comes as well; either way its messages
// come back, the progress display left out.
// observer, when given, learns what the verification's read found
// (package/verify.h).
Verification verify_quietly(const char *path, const char *project, int progress_mode, bool show_progress,
                            const fw::VerifyObserver *observer = nullptr);

}  // namespace fwtool
