/* SPDX-License-Identifier: MIT */
/*
 * fwupgrade: the firmware-upgrade module of the recovery upgrader.
 *
 * This is the module's whole public interface, in C: the shared records,
 * the constants and every exported function and variable. It compiles as
 * C and as C++. Every function returns 0 (or a non-negative count) on
 * success and a negative value on failure unless its comment says
 * otherwise; nothing throws across this interface.
 *
 * Not reentrant: the module keeps process-wide state without locks (the
 * package stream fp and progress of a verification, the upgrade log's
 * log_on_flash, the boot tables' copies, the registered procedure set,
 * the board register mapping, the device root). Call verification, the
 * procedures and the table readers from one thread at a time; none of
 * them may run on two threads at once.
 */
#ifndef FWUPGRADE_H
#define FWUPGRADE_H

#include <stdint.h>
#include <stdio.h>

/* The version of this interface. The build takes the project's version
 * from these lines, so they are the one place to change it. */
#define FWUPGRADE_VERSION_MAJOR 0
#define FWUPGRADE_VERSION_MINOR 2
#define FWUPGRADE_VERSION_PATCH 0
#define FWUPGRADE_VERSION_STRING "0.2.0"

#if defined(FW_BUILDING)
#define FW_API __attribute__((visibility("default")))
#else
#define FW_API
#endif

#if defined(__GNUC__)
#define FW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define FW_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Version                                                             */
/* ------------------------------------------------------------------ */

/* The library's own version text, as FWUPGRADE_VERSION_STRING read when
 * it was built: a program can compare it with the header it was compiled
 * against. Never NULL. */
FW_API const char *fw_version(void);

/* ------------------------------------------------------------------ */
/* Device root                                                         */
/* ------------------------------------------------------------------ */

/* Puts dir in front of every fixed device path ("/etc/parttab",
 * "/proc/mounts", "/dev/mem", ...), also inside command lines. NULL or ""
 * restores the production root (no prefix). Returns 0, or -1 when dir is
 * not an existing directory or is too long (nothing changes then). */
FW_API int fw_set_root(const char *dir);

/* ------------------------------------------------------------------ */
/* Partition table                                                     */
/* ------------------------------------------------------------------ */

#define PART_INFO_CAPACITY 20

/* fs_type values: index into the operation tables. */
#define FS_TYPE_RAW 0
#define FS_TYPE_EXT4 1
#define FS_TYPE_MTD 2
#define FS_TYPE_UBIFS 3

/* compress_type values. */
#define COMPRESS_NONE 0
#define COMPRESS_GZIP 1
#define COMPRESS_LZO 2

/* One line of "/etc/parttab". Strings are heap copies owned by the record
 * and released by free_part_info; fs_opt and mount_point may be NULL. */
typedef struct {
    char *name;
    char *dev_path;
    int32_t col2_num;
    char *img_name;
    int32_t col4_num;
    int32_t compress_type;
    int32_t mkfs_skip;
    int32_t fs_type;
    char *fs_opt;
    char *mount_point;
} part_info;

/* Splits one line of stream into white-space separated fields; a field
 * starting with '#' ends the line. Returns the number of fields (0..max)
 * or -1 at end of file. */
FW_API int split_fields(FILE *stream, char *buffer, int size, char **fields, int max);
FW_API int fw_get_part_info_with_pit(const char *path, part_info *parts, uint32_t *count);
FW_API int fw_get_part_info(part_info *parts, uint32_t *count);
FW_API int free_part_info(part_info *parts, uint32_t count);

/* ------------------------------------------------------------------ */
/* Image table and display settings                                    */
/* ------------------------------------------------------------------ */

FW_API int fw_get_image_info_with_fit(const char *path, char **names, uint32_t *count);
FW_API int fw_get_image_info(char **names, uint32_t *count);
FW_API int fw_get_image_num(const char *name, int32_t *index);
FW_API int fw_get_gui_info(int32_t *size);

/* ------------------------------------------------------------------ */
/* Command runner and upgrade log                                      */
/* ------------------------------------------------------------------ */

/* Formats a shell command line, echoes it on stderr, logs it and runs it.
 * 0 when the command succeeded, -1 otherwise (also for a line longer
 * than 1023 characters, which is never run). */
FW_API int run_cmd(const char *fmt, ...) FW_PRINTF(1, 2);
/* Appends one time-stamped message to the upgrade log. */
FW_API int write_log(const char *fmt, ...) FW_PRINTF(1, 2);
/* Writes the message to stderr, then does what write_log does. */
FW_API int print_log(const char *fmt, ...) FW_PRINTF(1, 2);
FW_API void set_log_on_flash(void);
FW_API void clear_log_on_flash(void);
/* 0: log lines go to "/upgrade.txt"; else to "/mnt/root/fw/log/upgrade.txt". */
FW_API extern int log_on_flash;

/* ------------------------------------------------------------------ */
/* Firmware package                                                    */
/* ------------------------------------------------------------------ */

#define FW_MAX_IMAGES 15

/* The 64-byte package header; integers little-endian in the file. */
typedef struct {
    char magic[4];
    char ver_user[8];
    char ver_proj[16];
    char ver_date[16];
    uint32_t num_image;
    uint8_t reserved[16];
} fw_meta_header;

/* One 24-byte image directory entry. */
typedef struct {
    uint32_t size;
    uint32_t crc32;
    uint32_t offset;
    uint32_t magic;
    char img_version[8];
} fw_image_entry;

FW_API int fw_get_info(const char *path, fw_meta_header *header, fw_image_entry *images, uint32_t *num_image);
FW_API int fw_get_meta_header(const char *path, fw_meta_header *header);
FW_API int fw_get_ver_user(const char *path, char *buf, uint32_t size);
FW_API int fw_get_ver_proj(const char *path, char *buf, uint32_t size);
FW_API int fw_get_ver_date(const char *path, char *buf, uint32_t size);
FW_API int fw_get_ver_full(const char *path, char *buf, uint32_t size);

/* Verifies a package: header, magic, project (when given), per-image
 * markers and, in progress mode, CRCs. 0 when sound, -1 otherwise.
 * A path without '/' is a file on the SD card (/mnt/mmc/PATH).
 * Without progress mode no command is run. In progress mode (progress_mode
 * non-zero) it first runs one shell command, "micom_updater progress 1"
 * (the device's microcontroller updater, which shows the progress), through
 * /bin/sh; its result is not looked at, so where the command does not exist
 * (a workstation) the shell's "sh: 1: micom_updater: not found" on stderr
 * is all that happens. It then starts the progress thread (progress_trace),
 * which prints "[PROGRESS] : [NN] \r" (a carriage return ends each
 * update) to stderr and sets progress as the file is read. Messages naming what failed go to stderr. */
FW_API int fw_verify_file(const char *path, const char *project, int progress_mode);

/* Package signatures: a detached signature "PATH.minisig" beside the
 * package, in minisign's format (prehashed "ED"; legacy "Ed" signatures,
 * over the whole file, are refused as FW_SIG_INVALID), checked
 * against the public keys the device trusts: every file in
 * FW_TRUSTED_KEY_DIR (under the device root) not starting with '.', each a
 * minisign public key file. A device with nothing at that path, or with
 * the directory empty, trusts no key and nothing is checked; anything else
 * there (a file, a link to nothing, a directory that cannot be read)
 * refuses every package with FW_SIG_BAD_KEY. */
#define FW_TRUSTED_KEY_DIR "/etc/fw_keys/"
#define FW_SIG_VALID 0          /* signed by a trusted key, trusted comment intact */
#define FW_SIG_NO_TRUSTED_KEY 1 /* the device trusts no key: behave as without signatures */
#define FW_SIG_INVALID (-1)     /* signature unreadable, garbled, by an untrusted key, or not matching */
#define FW_SIG_MISSING (-2)     /* no "PATH.minisig" */
#define FW_SIG_BAD_KEY (-3)     /* the key path is no readable directory, or a file in it is no key */
#define FW_SIG_UNSUPPORTED (-4) /* keys are installed but this build has no signature support */
/* Checks the package's signature (a bare name is a file on the SD card,
 * as for fw_verify_file) and returns one of the FW_SIG_ values, with a
 * message on stderr naming the file and the cause. Reads the key directory
 * and the signature file, then, for a signature by a trusted key, the
 * whole package (hashed as it is read, never held in memory). A valid
 * signature counts only for a package whose trusted comment names the
 * device's project ("/etc/fw_project" under the device root) and a
 * security version at or above "/etc/fw_min_security_version" (missing:
 * 0); otherwise FW_SIG_INVALID (docs/signing.md). The recovery and
 * fw_upgrade_run raise that minimum to the package's security version
 * once their install succeeded. */
FW_API int fw_check_signature(const char *path);
/* Reflected CRC-32 (0xEDB88320) register update, no inversion. */
FW_API uint32_t fw_crc32(uint32_t crc, const void *buf, int len);
/* CRC register (started at 0xFFFFFFFF) over up to count bytes of stream. */
FW_API uint32_t fw_crc32_stream(FILE *stream, uint32_t count);
/* Body of the progress thread; arg points to the 32-bit file size. */
FW_API void *progress_trace(void *arg);
FW_API extern const uint32_t fw_crc32_table[256];
FW_API extern int progress;
FW_API extern int stop_progress_trace;
FW_API extern FILE *fp;

/* ------------------------------------------------------------------ */
/* Partition operations                                                */
/* ------------------------------------------------------------------ */

/* path: the package, by the readers' rule: a name without '/' is the file
 * /mnt/mmc/NAME on the SD card. The module reads the image from it once and
 * writes it to the writer's standard input, taking its digest on the way;
 * the write fails, and is wiped from the partition, unless the digest is
 * the one the last checked read of the package in this process took
 * (fw_verify_file in progress mode, the signature check), or, without one,
 * the entry's crc32. */
typedef int (*mkfs_func_t)(part_info *part, fw_image_entry *image, const char *path);
typedef int (*mount_func_t)(part_info *part, unsigned long flags);
typedef int (*umount_func_t)(part_info *part);

FW_API int fw_mkfs_part(part_info *part, fw_image_entry *image, const char *path);
FW_API int fw_mount_part(part_info *part, unsigned long flags);
FW_API int fw_umount_part(part_info *part);
/* 1 when "/proc/mounts" lists a filesystem of type at mount_point, 0 when
 * not, -1 when the mount table cannot be opened. */
FW_API int is_mounted(const char *type, const char *mount_point);
FW_API int fw_mount_by_path(const char *path, unsigned long flags);
FW_API int fw_umount_by_path(const char *path);

FW_API int fw_mkfs_raw(part_info *part, fw_image_entry *image, const char *path);
FW_API int fw_mkfs_mtd(part_info *part, fw_image_entry *image, const char *path);
FW_API int fw_mkfs_ext4(part_info *part, fw_image_entry *image, const char *path);
FW_API int fw_mount_ext4(part_info *part, unsigned long flags);
FW_API int fw_umount_ext4(part_info *part);
FW_API int fw_mkfs_ubifs(part_info *part, fw_image_entry *image, const char *path);
FW_API int fw_mount_mtd_ubifs(part_info *part, unsigned long flags);
FW_API int fw_umount_mtd_ubifs(part_info *part);

/* ------------------------------------------------------------------ */
/* eMMC boot image information block                                   */
/* ------------------------------------------------------------------ */

typedef struct {
    uint32_t start_block;
    uint32_t block_count;
    uint32_t mem_addr;
    char name[20];
} img_info_entry;

/* Sector 0 of "/dev/mmcblk0boot0"; integers little-endian on the device. */
typedef struct {
    uint32_t vector[64];
    char signature[8];
    char board_tag[12];
    char revision[8];
    uint32_t entry_count;
    img_info_entry entries[4];
    uint8_t kept[32];
    uint8_t upgrade_mode;
    uint8_t tail[63];
} img_info_block;

FW_API int read_img_info(img_info_block *block);
FW_API int write_img_info(const img_info_block *block);
FW_API int fw_emmc_flash_preproc(void);
FW_API int fw_emmc_flash_postproc(fw_image_entry *images);
FW_API extern const uint32_t pre_vector_data[64];
FW_API extern int user_upgrade;

/* ------------------------------------------------------------------ */
/* Board and boot loader version checks                                */
/* ------------------------------------------------------------------ */

/* 0 when img_name is "bootloader.bin" and the device's boot loader
 * version (line 5 of "/etc/version.info") begins with version; 1 when the
 * question does not apply or cannot be answered; else non-zero. */
FW_API int check_bootloader_version(const char *img_name, const char *version);
/* The hardware board version word, or -1 when "/dev/mem" cannot be opened
 * or mapped. The register mapping lives until the process ends. */
FW_API int32_t read_body_board_version(void);
/* "VER_TB1" .. "VER_PR1" for 0..7, "VER_UNKNOWN" otherwise. */
FW_API const char *board_version_name(int32_t number);
/* 0 when the hardware board version equals the one of "/etc/bd.conf",
 * 1 when they differ or the file cannot be opened. */
FW_API int check_board_version(void);

/* ------------------------------------------------------------------ */
/* Platform procedures: the record, the dispatchers, the registration  */
/* ------------------------------------------------------------------ */

/* One platform's five upgrade procedures, in slot order. */
typedef struct {
    int (*flash_upgrader)(const char *path, fw_image_entry *image);
    int (*mkfs_preproc)(part_info *part, fw_image_entry *image);
    int (*mkfs_postproc)(part_info *part, fw_image_entry *image);
    int (*flash_preproc)(void);
    int (*flash_postproc)(fw_image_entry *images);
} fw_proc_ops;

/* The registered set; NULL until fw_init_proc_plugin succeeds. */
FW_API extern fw_proc_ops *fw_proc_current;

/* Each calls the registered set's procedure and returns its result, or -1
 * when no set is registered or the slot is empty. */
FW_API int fw_proc_flash_upgrader(const char *path, fw_image_entry *image);
FW_API int fw_proc_mkfs_preproc(part_info *part, fw_image_entry *image);
FW_API int fw_proc_mkfs_postproc(part_info *part, fw_image_entry *image);
FW_API int fw_proc_flash_preproc(void);
FW_API int fw_proc_flash_postproc(fw_image_entry *images);

/* Registers the eMMC set ("platform" partition ext4) or the MTD set
 * (ubifs). 0, or -1 with the earlier registration left in force. */
FW_API int fw_init_proc_plugin(void);

/* ------------------------------------------------------------------ */
/* eMMC upgrade procedures                                             */
/* ------------------------------------------------------------------ */

/* 0: the "snapshot" partition is preserved; else it is written. Set by
 * the upgrader program. */
FW_API extern int ss_upgrade;
FW_API int fw_emmc_mkfs_preproc(part_info *part, fw_image_entry *image);
FW_API int fw_emmc_mkfs_postproc(part_info *part, fw_image_entry *image);
FW_API int fw_emmc_flash_upgrader(const char *path, fw_image_entry *image);

/* ------------------------------------------------------------------ */
/* MTD boot loader image table and MTD upgrade procedures              */
/* ------------------------------------------------------------------ */

/* The first 512 bytes of page 63 of "/dev/mtd0"; words little-endian on
 * flash. Bytes 512 to 2047 of the page are written as 0xFF. */
typedef struct {
    uint8_t head[4];            /* 0: kept as read */
    uint8_t zero_a[8];          /* 4 */
    uint32_t ipl_image_size;    /* 12 */
    uint8_t fixed_a[8];         /* 16: 01 00 00 00 00 00 20 70 */
    uint32_t pnlbl_image_size;  /* 24 */
    uint8_t fixed_b[8];         /* 28: 59 00 00 00 C0 7F 00 C0 */
    uint32_t kernel_image_size; /* 36 */
    uint8_t kept[468];          /* 40: kept as read */
    uint32_t tail_word;         /* 508 */
} bld_img_tbl;

/* Loads the table from page 63 into the module's copy. 0 or -1. */
FW_API int fw_mtd_flash_preproc(void);
/* Aligns the sizes, sets the fixed bytes and writes the table to page 63
 * (the directory is ignored). 0 also when no table is loaded. */
FW_API int fw_mtd_flash_postproc(fw_image_entry *images);
FW_API int fw_mtd_get_bld_tail(int32_t *tail);
FW_API int fw_mtd_set_bld_tail(int32_t tail);
FW_API int fw_mtd_mkfs_preproc(part_info *part, fw_image_entry *image);
FW_API int fw_mtd_mkfs_postproc(part_info *part, fw_image_entry *image);
FW_API int fw_mtd_flash_upgrader(const char *path, fw_image_entry *image);

/* ------------------------------------------------------------------ */
/* Recovery driver                                                     */
/* ------------------------------------------------------------------ */

/* The recovery sequence. 0 flashed; -1 no path; -2 card not found or not
 * mountable; -3 package header, directory or kernel entry unusable, or, on
 * a device that trusts keys (FW_TRUSTED_KEY_DIR), the package not signed by
 * one of them (any fw_check_signature result but FW_SIG_VALID and
 * FW_SIG_NO_TRUSTED_KEY); -4 package not found; -5 the flash step failed. */
FW_API int fw_start_recovery(const char *path);
FW_API int map_phys(int fd, uint32_t addr, uint32_t len, void **ptr, void **base);
FW_API uint32_t read_phys_word(uint32_t addr);
FW_API int read_wait_pin(void);
FW_API int fw_show_gui_image(unsigned int type);
FW_API extern const char *gui_file[6];
FW_API int fw_flash_upgrader(const char *path, fw_image_entry *images);

/* ------------------------------------------------------------------ */
/* Whole upgrade                                                       */
/* ------------------------------------------------------------------ */

/* A whole upgrade from a package, as the device's normal upgrader runs
 * it: the verification, the procedure set, the plan and its preflight,
 * then every partition the package carries, the kernel and the boot
 * tables, in the module's safe order. fw_upgrade_check stops after the
 * preflight and writes nothing; fw_upgrade_run goes on. Both report as
 * they go through the callback (docs/api.md has an example). */

/* Their results: 0 or one of these. Refused values mean nothing was
 * written; only FW_UPGRADE_E_STEP may leave the device half upgraded. */
#define FW_UPGRADE_OK 0
#define FW_UPGRADE_E_ARGUMENT (-1) /* package NULL or "" */
#define FW_UPGRADE_E_OPTIONS (-2)  /* options->size too small, or unknown flags */
#define FW_UPGRADE_E_PACKAGE (-3)  /* refused: not a sound package, of another project, or unreadable */
#define FW_UPGRADE_E_DEVICE (-4)   /* refused: the device's tables unreadable, or no procedure set fits */
#define FW_UPGRADE_E_REFUSED (-5)  /* refused: the plan or the preflight (an image that does not fit) */
#define FW_UPGRADE_E_STEP (-6)     /* a step after the preflight failed: storage may have changed */
#define FW_UPGRADE_E_INTERNAL (-7) /* out of memory or another fault inside; the cause is on stderr */

/* What an event reports. */
enum fw_upgrade_event_kind {
    FW_UPGRADE_EVENT_STEP_BEGUN = 1,      /* step, text, partition, target, bytes */
    FW_UPGRADE_EVENT_STEP_ENDED = 2,      /* step, result (0 done, else negative) */
    FW_UPGRADE_EVENT_PROGRESS = 3,        /* step, step_percent, total_percent (after each step) */
    FW_UPGRADE_EVENT_PARTITION = 4,       /* partition, fate */
    FW_UPGRADE_EVENT_PROCEDURE_SET = 5,   /* text: the set's name */
    FW_UPGRADE_EVENT_PREFLIGHT_READ = 6,  /* bytes: what the preflight read of the package, at most */
    FW_UPGRADE_EVENT_PLANNED = 7,         /* place, image, partition, target, writer, bytes */
    FW_UPGRADE_EVENT_BOOT_TABLE = 8,      /* text: the boot table written ("boot block") */
    FW_UPGRADE_EVENT_REFUSAL = 9,         /* partition ("" when none), cause: nothing was written */
    FW_UPGRADE_EVENT_FAILURE = 10,        /* step, text, cause: the step that ends the upgrade */
    FW_UPGRADE_EVENT_COMPLETED = 11,      /* step: the number of steps; the whole upgrade was done */
    FW_UPGRADE_EVENT_WOULD_GO_AHEAD = 12, /* check only: step: the steps checked */
    FW_UPGRADE_EVENT_ABORTED = 13         /* cause: stopped outside any step (out of memory) */
};

/* A partition's fate in FW_UPGRADE_EVENT_PARTITION. */
enum fw_upgrade_fate {
    FW_UPGRADE_PRESERVED = 1, /* its pre-procedure kept its content (mkfs_skip) */
    FW_UPGRADE_WRITTEN = 2,   /* its image was written */
    FW_UPGRADE_WIPED = 3,     /* wiped ("snapshot") */
    FW_UPGRADE_REFUSED = 4    /* the package was refused for it; nothing was written */
};

/* One event. Fields an event kind does not use are 0 or "" (never NULL).
 * The record and its strings belong to the module and hold only during
 * the callback: copy what you keep. */
struct fw_upgrade_event {
    size_t size;           /* sizeof(struct fw_upgrade_event) of the library */
    int kind;              /* enum fw_upgrade_event_kind */
    int step;              /* the step's number, from 1 */
    const char *text;      /* the step's text, the set's or the table's name */
    const char *partition; /* the partition's name */
    const char *target;    /* the storage it changes: a device path */
    const char *writer;    /* PLANNED: the partition type's writer ("ext4", "raw", ...) */
    const char *cause;     /* REFUSAL, FAILURE, ABORTED: why, in words */
    uint64_t bytes;        /* image bytes (STEP_BEGUN, PLANNED), package bytes (PREFLIGHT_READ) */
    int place;             /* PLANNED: its place in the order, from 1 */
    int image;             /* PLANNED: its entry in the package directory */
    int fate;              /* PARTITION: enum fw_upgrade_fate */
    int step_percent;      /* PROGRESS: of the step */
    int total_percent;     /* PROGRESS: of the planned images' bytes */
    int result;            /* STEP_ENDED: 0 or the step's negative result */
};

/* Called for each event, on the calling thread, in order. */
typedef void (*fw_upgrade_callback)(const struct fw_upgrade_event *event, void *context);

/* Verification without the progress display on stderr. */
#define FW_UPGRADE_NO_PROGRESS_DISPLAY 0x1u

/* The options. Set size to sizeof(struct fw_upgrade_options): fields
 * added later go at the end, and a caller built against this header
 * keeps its meaning. NULL options: the defaults (FW_UPGRADE_OPTIONS_INIT). */
struct fw_upgrade_options {
    size_t size;
    const char *project; /* the device's project: a package of another is refused; NULL compares none */
    unsigned int flags;  /* FW_UPGRADE_NO_PROGRESS_DISPLAY, or 0 */
};
#define FW_UPGRADE_OPTIONS_INIT \
    { sizeof(struct fw_upgrade_options), NULL, 0u }

/* The verification, the procedure set (registered as fw_init_proc_plugin
 * does), the plan (each image as a PLANNED event) and the preflight;
 * writes no storage (only the preflight's scratch files under /tmp). 0 when
 * the upgrade would go ahead, else a negative FW_UPGRADE_E_* value with the
 * causes as REFUSAL and FAILURE events. callback may be NULL. */
FW_API int fw_upgrade_check(const char *package, const struct fw_upgrade_options *options, fw_upgrade_callback callback,
                            void *context);

/* The whole upgrade: what fw_upgrade_check does, then every write. 0 when
 * the whole upgrade was done, else a negative FW_UPGRADE_E_* value.
 * package: a path; a bare name is a file on the SD card (/mnt/mmc). */
FW_API int fw_upgrade_run(const char *package, const struct fw_upgrade_options *options, fw_upgrade_callback callback,
                          void *context);

/* ------------------------------------------------------------------ */
/* Global names                                                        */
/* ------------------------------------------------------------------ */

/* These names of the module are the device's interface and are exported
 * as they are, without a prefix:
 *
 *   variables  progress, fp, log_on_flash, user_upgrade,
 *              stop_progress_trace, gui_file, ss_upgrade, pre_vector_data
 *   functions  run_cmd, write_log, print_log, split_fields, is_mounted,
 *              progress_trace, set_log_on_flash, clear_log_on_flash,
 *              read_img_info, write_img_info, map_phys, read_phys_word,
 *              read_wait_pin, free_part_info, board_version_name,
 *              check_board_version, check_bootloader_version,
 *              read_body_board_version
 *
 * The rule: a program that links the module must not define any of these
 * names itself. With the shared library its definition takes the
 * module's over, so the module writes into the program's variable or
 * calls the program's function; with the static library the link fails
 * on the duplicate. A program reads the module's values through the
 * accessors below instead of naming the variables; fw_progress() and
 * fw_package_stream() give the module's own values even where a program
 * has broken the rule. */

/* The verification's progress, 0 to 100, as the module published it last:
 * the value of progress. */
FW_API int fw_progress(void);
/* The package stream of the verification in progress (fp), or NULL when
 * none is running. */
FW_API FILE *fw_package_stream(void);
/* log_on_flash as the upgrade log goes by it: 0 for the log in RAM. The
 * variable is the switch itself (a program may set it), so this reads it. */
FW_API int fw_log_on_flash(void);
/* user_upgrade: the boot block's upgrade mode as read_img_info last read
 * it (the value of the variable). */
FW_API int fw_user_upgrade(void);
/* run_cmd, write_log, split_fields and is_mounted under the module's
 * prefix: the same functions, with the same results. */
FW_API int fw_run_cmd(const char *fmt, ...) FW_PRINTF(1, 2);
FW_API int fw_write_log(const char *fmt, ...) FW_PRINTF(1, 2);
FW_API int fw_split_fields(FILE *stream, char *buffer, int size, char **fields, int max);
FW_API int fw_is_mounted(const char *type, const char *mount_point);

#ifdef __cplusplus
}
#endif

#endif /* FWUPGRADE_H */
