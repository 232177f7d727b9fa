// SPDX-License-Identifier: MIT
// Scratch files that must not outlive fwpack when it is ended by SIGINT,
// SIGTERM or SIGPIPE (an interrupted run, a closed pipe after "-o -"): the
// handler removes every path still registered, last registered first,
// ends the compressor that is running, and the process then dies of the
// signal as it would have. A run that returns removes its files itself.
#pragma once

#include <string>
#include <sys/types.h>

namespace fwtool {

// Installs the handlers; before anything is registered.
void install_signal_cleanup();
// Registers a file or folder, before it is made; the slot to forget it by,
// -1 when the table is full (a run of at most 15 images never fills it).
int remove_on_signal(const std::string &path);
// The path is gone or in place: no longer the handler's.
void forget_on_signal(int slot);
// The child process to end with the run (0: none).
void end_on_signal(pid_t child);

}  // namespace fwtool
