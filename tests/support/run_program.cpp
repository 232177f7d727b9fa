// SPDX-License-Identifier: MIT
#include "support/run_program.h"

#include <cstdio>
#include <sys/wait.h>

namespace fwtest {

// Drains the command's output until end of file before pclose collects its wait status; a failed
// popen or an abnormal end leaves status -1.
ProgramRun run_program(const std::string &command_line) {
    ProgramRun r{-1, ""};
    FILE *p = ::popen(command_line.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace fwtest
