// SPDX-License-Identifier: MIT
// The recovery program's entry, callable from the simulator as well as
// from main().
#pragma once

namespace fw {

// The whole program: checks the argument, runs the recovery sequence, shows
// the error picture on failure and reboots ("reboot -f" through the Os
// seam). Never returns: after the reboot request it spins until the reboot
// ends the process (the simulator's Os ends it). The one exit without a
// reboot is "--help" or "--version" as the first argument: the text is
// printed and the process exits with status 0, nothing else done.
[[noreturn]] void recovery_main(int argc, char **argv);

// The recovery sequence's results (fw_start_recovery): 0 or one negative
// code per cause. A failure's code is also the number of the error picture
// shown (fw_show_gui_image(-code)), and the usage text lists them.
enum RecoveryResult : int {
    kRecovered = 0,         // the kernel flashed
    kNoPackagePath = -1,    // no package path given (or the sequence threw)
    kCardUnavailable = -2,  // the card's device never appeared, or it did not mount
    kPackageRefused = -3,   // header, kernel entry or kernel image unusable, or not signed by a trusted key
    kPackageMissing = -4,   // no such package file
    kFlashFailed = -5,      // the flash step failed
};

// Returned by recover() when the argument was refused before the sequence ran.
inline constexpr int kArgumentRefused = 1;
// Returned by recover() when it printed the usage or the version text and
// did nothing else: no Os call, no device file.
inline constexpr int kInfoShown = 2;

// Everything recovery_main does before the reboot: the argument checks, the
// recovery sequence and, on its failure, the error picture and the pause.
// Returns the sequence's result, kArgumentRefused or kInfoShown.
int recover(int argc, char **argv);

}  // namespace fw
