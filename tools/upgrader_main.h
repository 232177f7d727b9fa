// SPDX-License-Identifier: MIT
// fw_upgrader's whole program, apart from its main so that a test can run
// it on a simulated device in-process (the program takes no device root).
#pragma once

namespace fwtool {

// fw_upgrader with argv as its command line; its exit status.
int upgrader_main(int argc, char **argv);

}  // namespace fwtool
