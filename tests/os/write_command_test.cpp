// SPDX-License-Identifier: MIT
// The production Os's command fed on its standard input: every piece
// reaches the command; a command that stops reading early is a failure
// (EPIPE), never a success and never the end of the program by SIGPIPE.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <sys/wait.h>

#include "os/os.h"
#include "os/shell.h"
#include "support/device_root.h"

namespace {

// The Linux implementation, whatever a test installed.
class PassThrough : public fw::Os {
public:
    int mount(const char *, const char *, const char *, unsigned long, const void *) override { return -1; }
    int umount(const char *) override { return -1; }
    int umount2(const char *, int) override { return -1; }
    int system(const char *) override { return -1; }
    void sleep(unsigned) override {}
    void usleep(unsigned long) override {}
    void sync() override {}
    bool local_time(struct tm *) override { return false; }
    int display_request(int, unsigned long, void *) override { return -1; }
};

// Pieces of 64 KiB until bytes are given.
struct Feed {
    explicit Feed(size_t total) : data(64 * 1024, 'f'), left(total) {}
    size_t operator()(const uint8_t **piece) {
        const size_t n = std::min(left, data.size());
        left -= n;
        *piece = reinterpret_cast<const uint8_t *>(data.data());
        return n;
    }
    std::string data;
    size_t left;
};

TEST(WriteCommand, TheCommandGetsEveryPieceOrTheRunFails) {
    const std::string dir = fwtest::make_temp_dir("feed");
    const std::string out = dir + "/out";
    PassThrough os;
    struct Case {
        const char *what;
        std::string command;
        size_t bytes;
        int result;  // 0, or -1 with EPIPE
    };
    const Case cases[] = {
        {"all taken", "cat > " + fw::shell_quote(out.c_str()), 5 * 64 * 1024 + 17, 0},
        {"nothing to take", "cat > " + fw::shell_quote(out.c_str()), 0, 0},
        {"the command stops reading early", "head -c 10 > /dev/null", 8 << 20, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Feed feed(c.bytes);
        errno = 0;
        const int r = os.write_command(c.command.c_str(), std::ref(feed));
        if (c.result == 0) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(fwtest::read_file(out).size(), c.bytes);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(errno, EPIPE);
        }
    }
    // A failing command's status comes back as system() gives it.
    Feed feed(100);
    const int r = os.write_command("cat > /dev/null; exit 3", std::ref(feed));
    ASSERT_TRUE(WIFEXITED(r));
    EXPECT_EQ(WEXITSTATUS(r), 3);
    fwtest::remove_tree(dir);
}

}  // namespace
