/* SPDX-License-Identifier: MIT */
/* A program of someone else's that uses the installed module from C. */
#include <fwupgrade.h>

#include <stdio.h>
#include <string.h>

#if !defined(_FILE_OFFSET_BITS) || _FILE_OFFSET_BITS != 64
#error "the module's flags must bring _FILE_OFFSET_BITS=64"
#endif

int main(void) {
    int failures = 0;
    if (strcmp(fw_version(), FWUPGRADE_VERSION_STRING) != 0) {
        printf("library %s, header %s\n", fw_version(), FWUPGRADE_VERSION_STRING);
        failures++;
    }
    if (sizeof(fw_meta_header) != 64 || sizeof(fw_image_entry) != 24) {
        puts("record sizes");
        failures++;
    }
    /* The package CRC of "123456789": its register, no final inversion. */
    if (fw_crc32(0xFFFFFFFFu, "123456789", 9) != 0x340BC6D9u) {
        puts("CRC");
        failures++;
    }
    /* C++ inside: needs the C++ runtime when linked statically. */
    if (fw_set_root("/nonexistent/fwupgrade/consumer") != -1) {
        puts("fw_set_root");
        failures++;
    }
    if (failures == 0) printf("fwupgrade %s\n", fw_version());
    return failures ? 1 : 0;
}
