// The recovery program's entry, callable from the simulator as well as
// from main().
#pragma once

namespace fw {

// The whole program: checks the argument, runs the recovery sequence, shows
// the error picture on failure and reboots ("reboot -f" through the Os
// seam). Never returns: after the reboot request it spins until the reboot
// ends the process (the simulator's Os ends it).
[[noreturn]] void recovery_main(int argc, char **argv);

}  // namespace fw
