// SPDX-License-Identifier: MIT
#include "tools/signal_cleanup.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace fwtool {
namespace {

// Each image's scratch copy, the package and the folder, with room to spare.
constexpr int kSlots = 64;
char paths[kSlots][PATH_MAX];
volatile sig_atomic_t in_use[kSlots];
volatile sig_atomic_t used_slots = 0;
volatile pid_t child_pid = 0;

void on_signal(int sig) {
    if (child_pid > 0) ::kill(child_pid, SIGTERM);
    // unlink and rmdir only: both are async-signal-safe; a folder is empty
    // once its files, registered after it, are gone.
    for (int i = used_slots - 1; i >= 0; --i)
        if (in_use[i] && ::unlink(paths[i]) != 0) ::rmdir(paths[i]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void install_signal_cleanup() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&sa.sa_mask, sig);
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) ::sigaction(sig, &sa, nullptr);
}

int remove_on_signal(const std::string &path) {
    const int slot = used_slots;
    if (slot >= kSlots || path.size() >= PATH_MAX) return -1;
    std::memcpy(paths[slot], path.c_str(), path.size() + 1);
    in_use[slot] = 1;
    used_slots = slot + 1;
    return slot;
}

void forget_on_signal(int slot) {
    if (slot >= 0 && slot < kSlots) in_use[slot] = 0;
}

void end_on_signal(pid_t child) { child_pid = child; }

}  // namespace fwtool
