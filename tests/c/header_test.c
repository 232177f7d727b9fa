/* SPDX-License-Identifier: MIT */
/* The public header, used from C: the records have their sizes and the
 * functions link. */
#include "fwupgrade.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

/* Runs the checks in sequence, printing a line and adding to one failure count for each that does
   not hold, so a single run reports them all. Compile-time layout comes first, then calls that
   must be refused with -1, then constant tables and the version. No procedure set is registered
   here, and the dispatcher checks depend on that. The exit status is 1 when the count is above
   zero. */
int main(void) {
    part_info parts[PART_INFO_CAPACITY];
    fw_image_entry dir[FW_MAX_IMAGES];
    fw_meta_header header;
    img_info_block block;
    /* Goes in as the capacity of parts, in records and not in bytes. */
    uint32_t count = PART_INFO_CAPACITY;
    int failures = 0;

    memset(parts, 0, sizeof parts);
    if (sizeof header != 64) {
        puts("fw_meta_header is not 64 bytes");
        failures++;
    }
    if (sizeof dir[0] != 24) {
        puts("fw_image_entry is not 24 bytes");
        failures++;
    }
    if (sizeof block != 512) {
        puts("img_info_block is not 512 bytes");
        failures++;
    }
    /* The total size alone would not show a field moved inside the block. An offset of 448 leaves
       64 bytes up to the end at 512. */
    if (offsetof(img_info_block, upgrade_mode) != 448) {
        puts("upgrade_mode is not at 448");
        failures++;
    }
    if (offsetof(fw_meta_header, num_image) != 44) {
        puts("num_image is not at 44");
        failures++;
    }
    if (fw_set_root("/nonexistent/dir/for/c/test") != -1) {
        puts("fw_set_root accepted a missing dir");
        failures++;
    }
    if (fw_get_part_info_with_pit("/nonexistent/parttab", parts, &count) != -1) {
        puts("missing table read");
        failures++;
    }
    if (fw_mkfs_part(NULL, NULL, NULL) != -1) {
        puts("null entry dispatched");
        failures++;
    }
    /* The starting value is neither zero nor all ones, so a hidden reset or a final inversion
       would show: inverting 0x12345678 would give 0xEDCBA987. */
    if (fw_crc32(0x12345678u, "", 0) != 0x12345678u) {
        puts("an empty buffer changed the CRC register");
        failures++;
    }
    /* This is the entry of the bit-reflected CRC-32 table. A table for the other bit order has
       0x04C11DB7 here. */
    if (fw_crc32_table[1] != 0x77073096u) {
        puts("CRC table entry 1 is wrong");
        failures++;
    }
    if (pre_vector_data[0] != 0xEA000007u) {
        puts("vector word 0 is wrong");
        failures++;
    }
    /* The null test must come first, since the second operand reads through the pointer. */
    if (gui_file[0] == NULL || gui_file[0][0] != '\0') {
        puts("display type 0 has a picture");
        failures++;
    }
    if (fw_show_gui_image(0) != -1) {
        puts("display type 0 was shown");
        failures++;
    }
    if (fw_get_info(NULL, &header, dir, &count) != -1) {
        puts("a null package path was read");
        failures++;
    }
    /* Nothing is registered: every dispatcher refuses. */
    if (fw_proc_current != NULL) {
        puts("a procedure set is registered at start");
        failures++;
    }
    if (fw_proc_flash_upgrader("pkg.bin", &dir[0]) != -1) {
        puts("flash_upgrader dispatched");
        failures++;
    }
    if (fw_proc_mkfs_preproc(&parts[0], &dir[0]) != -1) {
        puts("mkfs_preproc dispatched");
        failures++;
    }
    if (fw_proc_mkfs_postproc(&parts[0], &dir[0]) != -1) {
        puts("mkfs_postproc dispatched");
        failures++;
    }
    if (fw_proc_flash_preproc() != -1) {
        puts("flash_preproc dispatched");
        failures++;
    }
    if (fw_proc_flash_postproc(dir) != -1) {
        puts("flash_postproc dispatched");
        failures++;
    }
    if (ss_upgrade != 0) {
        puts("ss_upgrade is not 0 at start");
        failures++;
    }
    if (sizeof(bld_img_tbl) != 512) {
        puts("bld_img_tbl is not 512 bytes");
        failures++;
    }
    if (strcmp(board_version_name(6), "VER_PV4") != 0) {
        puts("board version 6 is not VER_PV4");
        failures++;
    }
    (void)log_on_flash;
    (void)progress;
    (void)stop_progress_trace;
    (void)fp;
    (void)user_upgrade;
    (void)sizeof(mkfs_func_t);
    /* Compares the string compiled in from the header with the one the linked library returns, so
       a mismatched pair is noticed. */
    if (fw_version() == NULL || strcmp(fw_version(), FWUPGRADE_VERSION_STRING) != 0) {
        puts("the library's version is not the header's");
        failures++;
    }
    if (failures == 0) puts("C interface: all checks hold");
    return failures ? 1 : 0;
}
