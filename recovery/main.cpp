// fw_recovery: the recovery-mode firmware upgrader.
#include <cstdio>

#include "fwupgrade.h"

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    std::fprintf(stderr, "fw_recovery: the recovery sequence is not built yet\n");
    return 1;
}
