/* SPDX-License-Identifier: MIT */
/* A program with a variable of its own named progress, linked against the
 * shared library: the library's definition is taken over by the program's
 * (the rule in fwupgrade.h says not to do this), and the accessor still
 * gives the library's value. Usage: test_c_global_names DIR, a directory
 * the test may use as a device root. */
#define _POSIX_C_SOURCE 200809L
#include "fwupgrade.h"

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

/* The program's own progress, with a meaning of its own. */
int progress = -7;

static void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

int main(int argc, char **argv) {
    unsigned char package[64 + 24 + 1000];
    char path[4096];
    FILE *out;
    int failures = 0;
    size_t i;

    if (argc != 2) {
        puts("usage: test_c_global_names DIR");
        return 2;
    }
    mkdir(argv[1], 0755);
    if (fw_set_root(argv[1]) != 0) {
        printf("%s: cannot be the device root\n", argv[1]);
        return 1;
    }
    /* One image of 1000 bytes right behind the directory. */
    memset(package, 0, sizeof package);
    memcpy(package, "ZEF", 4);
    put32(package + 44, 1);
    for (i = 0; i < 1000; ++i) package[88 + i] = (unsigned char)(i * 7);
    put32(package + 64, 1000);
    put32(package + 68, fw_crc32(0xFFFFFFFFu, package + 88, 1000));
    put32(package + 72, 88);
    put32(package + 76, 0xFFFFFFFFu);
    snprintf(path, sizeof path, "%s/pkg.bin", argv[1]);
    out = fopen(path, "wb");
    if (out == NULL || fwrite(package, 1, sizeof package, out) != sizeof package || fclose(out) != 0) {
        printf("%s: cannot be written\n", path);
        return 1;
    }

    if (progress != -7) {
        puts("the program's progress does not hold its own initial value");
        failures++;
    }
    if (fw_progress() != 0) {
        printf("fw_progress() is %d before any verification\n", fw_progress());
        failures++;
    }
    if (fw_verify_file(path, NULL, 1) != 0) {
        puts("the package did not verify");
        failures++;
    }
    if (fw_progress() != 100) {
        printf("fw_progress() is %d after a whole verification\n", fw_progress());
        failures++;
    }
    /* The program's use of its variable does not change the library's. */
    progress = -7;
    if (fw_progress() != 100) {
        printf("fw_progress() follows the program's progress (%d)\n", fw_progress());
        failures++;
    }
    if (fw_package_stream() != NULL) {
        puts("a package stream is left after the verification");
        failures++;
    }
    if (fw_log_on_flash() != 0) {
        puts("fw_log_on_flash() is set at start");
        failures++;
    }
    set_log_on_flash();
    if (fw_log_on_flash() != 1) {
        puts("fw_log_on_flash() does not follow set_log_on_flash()");
        failures++;
    }
    clear_log_on_flash();
    if (fw_user_upgrade() != 0) {
        puts("fw_user_upgrade() is set at start");
        failures++;
    }
    if (fw_is_mounted("ext4", "/nonexistent") != -1) {
        puts("fw_is_mounted read a mount table the root lacks");
        failures++;
    }
    if (fw_run_cmd("true") != 0) {
        puts("fw_run_cmd(\"true\") failed");
        failures++;
    }
    remove(path);
    fw_set_root(NULL);
    return failures == 0 ? 0 : 1;
}
