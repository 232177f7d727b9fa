// SPDX-License-Identifier: MIT
// The command runner: echo, log line, result rules, and the real shell.
#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>
#include <string>
#include <sys/stat.h>

#include "fwupgrade.h"
#include "os/shell.h"
#include "support/device_root.h"

namespace {

using fwtest::DeviceRoot;

// Checks run_cmd from both ends: what it shows and logs, and what it makes of the shell's status.
// Each test first builds a DeviceRoot, which supplies the clock, the file tree and the shell. A
// call then formats its line like printf, echoes it to stderr, appends it to /upgrade.txt behind
// this stamp, runs it and returns 0 or -1. Where the status matters, a test sets it through a
// lambda or switches to a real shell before the call.
const char kStamp[] = "Mar 05 14:03:09 : ";

TEST(RunCmdTest, SuccessEchoesLogsAndRunsTheLineOnce) {
    DeviceRoot root;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_cmd("dd if=%s of=%s bs=%dk", "/dev/zero", "/dev/part", 512), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n$ dd if=/dev/zero of=/dev/part bs=512k\n");
    EXPECT_EQ(root.os.commands(), std::vector<std::string>{"dd if=/dev/zero of=/dev/part bs=512k"});
    EXPECT_EQ(root.read("/upgrade.txt"), std::string(kStamp) + "$ dd if=/dev/zero of=/dev/part bs=512k\n");
}

struct StatusCase {
    const char *what;
    int status;        // what system() returns
    int errno_after;   // errno system() leaves (when status is -1)
    int errno_before;  // errno before run_cmd is called
    int expected;
};

// Exit code 1 arrives as wait status 1 << 8 = 256, a failure whatever errno holds. Only a status
// of -1 brings errno into play: ECHILD means the child's status could not be collected and passes
// as 0, while EAGAIN means no shell started and gives -1.
TEST(RunCmdTest, ResultFollowsTheShellStatusNotAStaleErrno) {
    const StatusCase cases[] = {
        {"exit 1", 1 << 8, 0, 0, -1},
        {"exit 1 with a stale ECHILD", 1 << 8, 0, ECHILD, -1},
        {"status not collected", -1, ECHILD, 0, 0},
        {"shell not started", -1, EAGAIN, 0, -1},
    };
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRoot root;
        root.os.shell = [&c](const std::string &) {
            if (c.status == -1) errno = c.errno_after;
            return c.status;
        };
        testing::internal::CaptureStderr();
        // Set last, because building the root and capturing stderr may themselves change errno.
        errno = c.errno_before;
        EXPECT_EQ(run_cmd("false"), c.expected);
        std::string err = testing::internal::GetCapturedStderr();
        // An ordinary exit status is reported as error 0, so a stale ECHILD must not show up in
        // the text. The report is printed even where the result is 0.
        int shown = c.status == -1 ? c.errno_after : 0;
        EXPECT_EQ(err, "\n$ false\nError: false \n       " + std::string(strerror(shown)) + " (error " +
                           std::to_string(shown) + ")\n");
    }
}

TEST(RunCmdTest, LineOf1023CharactersRunsWholeLongerIsRefused) {
    DeviceRoot root;
    std::string fits = "echo " + std::string(1018, 'a');
    ASSERT_EQ(fits.size(), 1023u);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_cmd("%s", fits.c_str()), 0);
    // The extra 'a' makes 1024 characters. The line is refused whole, not cut, so only the first
    // command is recorded.
    EXPECT_EQ(run_cmd("%sa", fits.c_str()), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("run_cmd: command line of 1024 characters is longer than 1023, not run"), std::string::npos);
    EXPECT_EQ(root.os.commands(), std::vector<std::string>{fits});
}

TEST(RunCmdTest, RealShellExitStatus) {
    DeviceRoot root;
    root.os.run_real_shell();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_cmd("exit 0"), 0);
    EXPECT_EQ(run_cmd("exit 3"), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error: exit 3 \n"), std::string::npos);
}

// The device's shell has pipefail, so a pipeline fails when any stage
// fails; Debian's dash has not, and the line runs there as it always did.
TEST(RunCmdTest, FailingPipelineStageFailsTheCommandWhereTheShellHasPipefail) {
    struct ShellCase {
        const char *shell;
        bool has_pipefail;
    };
    const ShellCase shells[] = {{"bash", true}, {"busybox sh", true}, {"dash", false}};
    for (const ShellCase &c : shells) {
        SCOPED_TRACE(c.shell);
        // Looks up the first word only: "busybox sh" becomes "busybox", and "bash" stays whole
        // because find() returns npos.
        if (!fwtest::have_program(std::string(c.shell).substr(0, std::string(c.shell).find(' ')).c_str())) {
            std::printf("skipped: %s is not installed\n", c.shell);
            continue;
        }
        DeviceRoot root;
        root.os.run_real_shell(c.shell);
        testing::internal::CaptureStderr();
        // cat ends with 0 and hides the failure of false unless pipefail is on.
        EXPECT_EQ(run_cmd("false | cat"), c.has_pipefail ? -1 : 0);
        EXPECT_EQ(run_cmd("true | cat"), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        // What is echoed and logged is the command line alone.
        EXPECT_EQ(err.find("pipefail"), std::string::npos) << err;
        EXPECT_EQ(root.read("/upgrade.txt"), std::string(kStamp) + "$ false | cat\n" + kStamp + "$ true | cat\n");
        EXPECT_EQ(root.os.pipefail_lines, 2);
    }
}

// A caller that ignores SIGCHLD must not turn failing commands into
// successes; its disposition is back once the command has run.
TEST(RunCmdTest, IgnoredSigchldStillYieldsTheRealStatus) {
    DeviceRoot root;
    root.os.run_real_shell();
    struct sigaction ignore {
    }, before{}, after{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &before), 0);
    testing::internal::CaptureStderr();
    // While SIGCHLD is ignored the kernel reaps children itself and waiting for one ends in
    // ECHILD, which the status rules count as success; exit 3 would then come back as 0.
    const int failed = run_cmd("exit 3");
    const int succeeded = run_cmd("exit 0");
    testing::internal::GetCapturedStderr();
    ::sigaction(SIGCHLD, &before, &after);
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(succeeded, 0);
    // The restoring sigaction call filled this in, so it holds the disposition run_cmd left
    // behind.
    EXPECT_EQ(after.sa_handler, SIG_IGN) << "the caller's disposition was not restored";
}

TEST(RunCmdTest, HostilePackagePathReachesTheProgramAsOneArgument) {
    DeviceRoot root;
    root.os.run_real_shell();
    // A program that writes its argument count and its first argument.
    std::string tool = root.path("/argv.sh");
    fwtest::write_file(tool, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$0.out\"\n");
    ::chmod(tool.c_str(), 0755);
    std::string canary = root.path("/canary");
    // Each way of breaking out of the word has its own canary, so a stray file tells which one got
    // through: 1 the semicolon, 2 $( ), 3 the backticks, 4.bin the newline.
    std::string name = root.dir() + "/my pkg 'v1' \"x\"; touch " + canary + "1 $(touch " + canary + "2) `touch " +
                       canary + "3`\ntouch " + canary + "4.bin";

    testing::internal::CaptureStderr();
    EXPECT_EQ(run_cmd("%s %s", tool.c_str(), fw::shell_quote(name.c_str()).c_str()), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fwtest::read_file(tool + ".out"), "1|" + name);
    for (const char *n : {"1", "2", "3", "4.bin"}) EXPECT_FALSE(root.exists(std::string("/canary") + n)) << n;
}

}  // namespace
