/* SPDX-License-Identifier: MIT */
/* upgrade_user: a device team's upgrader as the module's C interface
 * serves it, and the first user of fw_upgrade_check and fw_upgrade_run.
 * C11 and fwupgrade.h only.
 *
 *   upgrade_user                 the calls that need no device: argument
 *                                and options checks, a missing package
 *   upgrade_user ROOT PACKAGE    on the device laid out under ROOT: check
 *                                (it would go ahead), then the whole upgrade
 *
 * Each call's events are kept and asserted: their order, the step numbers,
 * each begun step ended, the plan before the verdict, the progress reaching
 * 100 %. Exit status 0 when every assertion holds, 1 otherwise, naming
 * each one that failed. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fwupgrade.h"

/* What one call reported. The strings of an event hold only during the
 * callback: what is kept is copied. */
struct record {
    char kinds[512]; /* one letter per event, in order (see letter()) */
    int count;
    int open_step;    /* the step begun and not yet ended, 0 when none */
    int last_step;    /* the number of the last step begun */
    int misnumbered;  /* steps not numbered 1, 2, 3, ... or ended out of turn */
    int failed_steps; /* STEP_ENDED with a negative result */
    int planned;      /* PLANNED events */
    char last_planned[64];
    int last_total; /* PROGRESS: the last total_percent */
    int kernel_written;
    int steps_reported; /* COMPLETED or WOULD_GO_AHEAD: its step count */
    char cause[1024];   /* the first REFUSAL's or FAILURE's cause */
};

static char letter(int kind) {
    switch (kind) {
    case FW_UPGRADE_EVENT_STEP_BEGUN: return 'B';
    case FW_UPGRADE_EVENT_STEP_ENDED: return 'E';
    case FW_UPGRADE_EVENT_PROGRESS: return '%';
    case FW_UPGRADE_EVENT_PARTITION: return 'p';
    case FW_UPGRADE_EVENT_PROCEDURE_SET: return 's';
    case FW_UPGRADE_EVENT_PREFLIGHT_READ: return 'r';
    case FW_UPGRADE_EVENT_PLANNED: return 'l';
    case FW_UPGRADE_EVENT_BOOT_TABLE: return 't';
    case FW_UPGRADE_EVENT_REFUSAL: return 'R';
    case FW_UPGRADE_EVENT_FAILURE: return 'F';
    case FW_UPGRADE_EVENT_COMPLETED: return 'C';
    case FW_UPGRADE_EVENT_WOULD_GO_AHEAD: return 'G';
    case FW_UPGRADE_EVENT_ABORTED: return 'A';
    }
    return '?';
}

static void on_event(const struct fw_upgrade_event *e, void *context) {
    struct record *r = context;
    if (r->count < (int)sizeof r->kinds - 1) r->kinds[r->count] = letter(e->kind);
    r->count++;
    switch (e->kind) {
    case FW_UPGRADE_EVENT_STEP_BEGUN:
        if (r->open_step != 0 || e->step != r->last_step + 1) r->misnumbered++;
        r->open_step = r->last_step = e->step;
        printf("step %d: %s%s%s\n", e->step, e->text, e->target[0] ? " -> " : "", e->target);
        break;
    case FW_UPGRADE_EVENT_STEP_ENDED:
        if (e->step != r->open_step) r->misnumbered++;
        if (e->result < 0) r->failed_steps++;
        r->open_step = 0;
        break;
    case FW_UPGRADE_EVENT_PROGRESS:
        if (e->step_percent != 100 || e->total_percent < r->last_total || e->total_percent > 100) r->misnumbered++;
        r->last_total = e->total_percent;
        break;
    case FW_UPGRADE_EVENT_PLANNED:
        r->planned++;
        if (e->place != r->planned) r->misnumbered++;
        snprintf(r->last_planned, sizeof r->last_planned, "%s", e->partition);
        printf("  plan %d: %s (%llu bytes) into %s by %s\n", e->place, e->partition, (unsigned long long)e->bytes,
               e->target, e->writer);
        break;
    case FW_UPGRADE_EVENT_PARTITION:
        if (strcmp(e->partition, "uImage") == 0 && e->fate == FW_UPGRADE_WRITTEN) r->kernel_written = 1;
        break;
    case FW_UPGRADE_EVENT_REFUSAL:
    case FW_UPGRADE_EVENT_FAILURE:
        if (r->cause[0] == '\0') snprintf(r->cause, sizeof r->cause, "%s", e->cause);
        break;
    case FW_UPGRADE_EVENT_COMPLETED:
    case FW_UPGRADE_EVENT_WOULD_GO_AHEAD: r->steps_reported = e->step; break;
    }
}

static int failures;

static void expect(int holds, const char *what) {
    if (holds) return;
    printf("FAILED: %s\n", what);
    failures++;
}

/* The calls that need no device. */
static void without_device(void) {
    struct fw_upgrade_options options = FW_UPGRADE_OPTIONS_INIT;
    struct record r;

    expect(fw_upgrade_check(NULL, NULL, NULL, NULL) == FW_UPGRADE_E_ARGUMENT, "a NULL package is an argument error");
    expect(fw_upgrade_run("", NULL, NULL, NULL) == FW_UPGRADE_E_ARGUMENT, "an empty package is an argument error");
    options.size = sizeof options.size;
    expect(fw_upgrade_check("pkg.bin", &options, NULL, NULL) == FW_UPGRADE_E_OPTIONS,
           "an options record too small is refused");
    options.size = sizeof options;
    options.flags = 0x80000000u;
    expect(fw_upgrade_run("pkg.bin", &options, NULL, NULL) == FW_UPGRADE_E_OPTIONS, "an unknown flag is refused");

    /* A package that is not there: refused in the verification's step,
     * with its cause, and nothing written. */
    options.flags = FW_UPGRADE_NO_PROGRESS_DISPLAY;
    memset(&r, 0, sizeof r);
    expect(fw_upgrade_check("/nonexistent/pkg.bin", &options, on_event, &r) == FW_UPGRADE_E_PACKAGE,
           "a missing package is refused as a package");
    expect(strcmp(r.kinds, "BRFE") == 0, "a missing package: step begun, refusal, failure, step ended");
    expect(strstr(r.cause, "/nonexistent/pkg.bin") != NULL, "the refusal names the package");
    expect(r.failed_steps == 1, "the verification's step ended failed");
    /* No callback: the same result. */
    expect(fw_upgrade_run("/nonexistent/pkg.bin", &options, NULL, NULL) == FW_UPGRADE_E_PACKAGE,
           "without a callback the result is the same");
}

/* check, then the whole upgrade, on the device under root. */
static void on_device(const char *root, const char *package) {
    struct fw_upgrade_options options = FW_UPGRADE_OPTIONS_INIT;
    struct record check, run;
    char expected[512];
    int at = 0;

    if (fw_set_root(root) != 0) {
        expect(0, "the device root is a directory");
        return;
    }
    /* A device of another project refuses the package in the verification. */
    memset(&check, 0, sizeof check);
    options.project = "another project";
    options.flags = FW_UPGRADE_NO_PROGRESS_DISPLAY;
    expect(fw_upgrade_check(package, &options, on_event, &check) == FW_UPGRADE_E_PACKAGE,
           "a package of another project is refused");
    expect(strcmp(check.kinds, "BRFE") == 0, "another project: step begun, refusal, failure, step ended");
    options = (struct fw_upgrade_options)FW_UPGRADE_OPTIONS_INIT;

    memset(&check, 0, sizeof check);
    expect(fw_upgrade_check(package, NULL, on_event, &check) == FW_UPGRADE_OK, "the check says it would go ahead");
    printf("check: %s\n", check.kinds);
    /* Verification, the procedure set, then the preflight's step with the
     * plan in it, and the verdict after three steps. */
    at += snprintf(expected + at, sizeof expected - at, "BE%%BsE%%B");
    for (int i = 0; i < check.planned && at < (int)sizeof expected - 8; ++i) expected[at++] = 'l';
    snprintf(expected + at, sizeof expected - at, "rE%%G");
    expect(strcmp(check.kinds, expected) == 0, "the check's events come in their order");
    expect(check.planned >= 2, "the plan holds the images and the kernel");
    expect(strcmp(check.last_planned, "uImage") == 0, "the kernel is the plan's last image");
    expect(check.steps_reported == 3 && check.misnumbered == 0, "the check's steps are numbered 1 to 3");
    expect(check.failed_steps == 0 && check.cause[0] == '\0', "the check reports no refusal");

    memset(&run, 0, sizeof run);
    options.flags = FW_UPGRADE_NO_PROGRESS_DISPLAY;
    expect(fw_upgrade_run(package, &options, on_event, &run) == FW_UPGRADE_OK, "the whole upgrade was done");
    printf("run: %s\n", run.kinds);
    if (run.cause[0] != '\0') printf("cause: %s\n", run.cause);
    expect(strncmp(run.kinds, "BE%BsE%B", 8) == 0, "the run begins with the verification and the procedure set");
    expect(strchr(run.kinds, 'C') == run.kinds + strlen(run.kinds) - 1, "the run ends with its completion");
    expect(strchr(run.kinds, 't') != NULL, "a boot table was written");
    expect(run.kernel_written, "the kernel was written");
    expect(run.open_step == 0 && run.misnumbered == 0, "every step was begun and ended in turn");
    expect(run.steps_reported == run.last_step && run.last_step > 3, "the completion counts the steps");
    expect(run.last_total == 100, "the progress reached 100 % of the planned bytes");
    expect(run.failed_steps == 0, "no step failed");
}

int main(int argc, char **argv) {
    failures = 0;
    if (argc == 3) {
        on_device(argv[1], argv[2]);
    } else if (argc == 1) {
        /* Every fixed path under a directory of its own. */
        const char *tmp = getenv("TMPDIR");
        char dir[512];
        snprintf(dir, sizeof dir, "%s/upgrade-user-XXXXXX", tmp && tmp[0] ? tmp : "/tmp");
        char *root = mkdtemp(dir);
        if (root == NULL || fw_set_root(root) != 0) {
            puts("FAILED: no scratch device root");
            return 1;
        }
        without_device();
        fw_set_root(NULL);
        rmdir(root);
    } else {
        fputs("usage: upgrade_user [ROOT PACKAGE]\n", stderr);
        return 2;
    }
    printf("%s\n", failures == 0 ? "fwupgrade upgrade interface: all assertions hold" : "assertions failed");
    return failures == 0 ? 0 : 1;
}
