// SPDX-License-Identifier: MIT
// A recording Os for component tests: every call is noted in order, and
// results are scripted (a mount that fails with ENOENT five times, a
// command that exits 1, ...). Sleeps take no time. With FWTEST_COMMAND_LOG
// set, every command line is also appended to that file, each ended by a
// NUL byte: the dialect check reads all the lines the suites issue.
#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "os/os.h"

namespace fwtest {

struct Result {
    int value;
    int error;  // errno to leave behind when value is negative
};

class RecordingOs : public fw::Os {
public:
    RecordingOs();

    // Everything called, in order, e.g. "mount(/dev/a, /mnt/x, ext4, 0xc00, )",
    // "umount(/mnt/x)", "umount2(/mnt/x, 2)", "system(ls)", "sleep(1)",
    // "usleep(100000)", "sync()", "display(0x4028740f)".
    std::vector<std::string> calls;

    // Scripted results, taken from the front; when empty the call succeeds.
    std::deque<Result> mount_results, umount_results, umount2_results;

    // Decides a shell command's wait status (given the line without the
    // runner's pipefail option); by default every command succeeds (0)
    // without running. See fail_commands and run_real_shell.
    std::function<int(const std::string &)> shell;
    // Commands containing pattern exit with status (wait status code << 8).
    void fail_commands(const std::string &pattern, int exit_code = 1);
    // Hand every command to the real /bin/sh, or to shell_program
    // ("bash", "busybox sh") as "shell_program -c LINE".
    void run_real_shell(const char *shell_program = nullptr);

    // The clock for log stamps; clock_ok = false makes the conversion fail.
    struct tm clock {};
    bool clock_ok = true;

    std::function<int(int fd, unsigned long request, void *arg)> display;

    // How many command lines came behind the runner's pipefail option
    // (which calls and commands() leave out).
    int pipefail_lines = 0;

    // What a read command prints (given the line as shell sees it); by
    // default nothing. Its status comes from shell like any command's.
    // Under run_real_shell the line really runs and its output is read.
    std::function<std::string(const std::string &)> output;

    // Only the shell command lines (system's, read_command's and
    // write_command's), in order.
    std::vector<std::string> commands() const;

    int mount(const char *source, const char *target, const char *type, unsigned long flags, const void *data) override;
    int umount(const char *target) override;
    int umount2(const char *target, int flags) override;
    int system(const char *command) override;
    // Noted as "read_command(LINE)".
    int read_command(const char *command, const std::function<void(const uint8_t *, size_t)> &sink) override;
    // Noted as "write_command(LINE)". What the module feeds is taken whole
    // (into fed, unless the real shell runs the line and reads it).
    int write_command(const char *command, const std::function<size_t(const uint8_t **)> &source) override;
    // Every write_command's standard input, in order.
    std::vector<std::string> fed;
    void sleep(unsigned seconds) override;
    void usleep(unsigned long microseconds) override;
    void sync() override;
    bool local_time(struct tm *out) override;
    int display_request(int fd, unsigned long request, void *arg) override;

private:
    bool last_had_pipefail_ = false;
    bool real_shell_ = false;
    std::string real_program_;
    std::string note_line(const char *call, const char *command);
    static int take(std::deque<Result> &results);
};

}  // namespace fwtest
