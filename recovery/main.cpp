// SPDX-License-Identifier: MIT
// fw_recovery: the recovery-mode firmware upgrader.
#include "recovery/recovery.h"

int main(int argc, char **argv) { fw::recovery_main(argc, argv); }
