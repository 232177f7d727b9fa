// SPDX-License-Identifier: MIT
// Runs a program as a user would, through the shell, and keeps what it
// printed: for the tests of the command-line tools.
#pragma once

#include <string>

namespace fwtest {

struct ProgramRun {
    int status;       // exit status; -1 when the shell did not exit normally
    std::string out;  // standard output (redirect stderr in the line to keep it too)
};

// Runs command_line with /bin/sh and waits for it.
ProgramRun run_program(const std::string &command_line);

}  // namespace fwtest
