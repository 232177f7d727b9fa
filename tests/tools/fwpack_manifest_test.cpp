// SPDX-License-Identifier: MIT
// fwpack with a manifest as a user runs it: malformed lines refused with
// their place, compressed images that are the same bytes on every run (the
// real gzip and lzop), and no scratch file left behind by a refusal or by
// a signal.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "os/shell.h"
#include "support/device_root.h"
#include "support/run_program.h"

namespace {

class FwpackManifest : public testing::Test {
protected:
    void SetUp() override {
        if (::access(fwpack.c_str(), X_OK) != 0) GTEST_SKIP() << "fwpack not built (FW_BUILD_TOOLS=OFF)";
        if (std::string why = fwtest::cannot_start(fwpack); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(::mkdir(scratch().c_str(), 0700), 0);
    }
    void TearDown() override { fwtest::remove_tree(dir); }

    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string q(const std::string &s) const { return fw::shell_quote(s.c_str()); }
    // Where fwpack makes its scratch folder (TMPDIR).
    std::string scratch() const { return path("tmp"); }
    // fwpack in the test's directory with its own TMPDIR; stderr kept apart.
    fwtest::ProgramRun fwpack_run(const std::string &args, const std::string &env = "") {
        return fwtest::run_program("cd " + q(dir) + " && " + env + " TMPDIR=" + q(scratch()) + " " + fwpack + " " +
                                   args + " 2>" + q(path("stderr")));
    }
    std::string err() const { return fwtest::read_file(path("stderr")); }
    std::vector<std::string> left_in(const std::string &folder) const {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(folder.c_str())) {
            while (const dirent *e = ::readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            ::closedir(d);
        }
        return names;
    }

    std::string fwpack = std::string(FW_BINARY_DIR) + "/tools/fwpack";
    std::string dir = fwtest::make_temp_dir("fwpack-manifest");
};

TEST_F(FwpackManifest, MalformedLinesAreRefusedWithFileAndLine) {
    fwtest::write_file(path("a.img"), fwtest::noise(100, 1));
    const struct {
        const char *manifest;
        const char *message;
        const char *options = "";
    } rows[] = {
        {"uImage\n", "m:1: NAME FILE [VERSION [none|gzip|lzo]] expected, 1 word given"},
        {"# header\n\nuImage a.img\nrom # no file\n",
         "m:4: NAME FILE [VERSION [none|gzip|lzo]] expected, 1 word given"},
        {"uImage a.img 1.0 gzip more\n", "m:1: NAME FILE [VERSION [none|gzip|lzo]] expected, 5 words given"},
        {"uImage a.img 1.0 bzip2\n", "m:1: compression \"bzip2\" is none of none, gzip, lzo"},
        {"uImage a.img\nuImage a.img\n", "m:2: image uImage is named twice"},
        {"# nothing\n", "m:1: no image named"},
        {"uImage a.img\nrom missing.img\n", "m:2: ./missing.img: No such file or directory"},
        {"uImage a.img 12345678\n", "m:1: ./a.img: version \"12345678\" is longer than 7 characters"},
        {"uImage a.img\nrom missing.img 1.0 gzip\n", "m:2: ./missing.img: No such file or directory"},
        // The device's table lists no such image.
        {"uImage a.img\nextra a.img\n", "m:2: image extra is not in tab", "--imagetab tab"},
    };
    fwtest::write_file(path("tab"), "uImage\nrom\n");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.manifest);
        fwtest::write_file(path("m"), row.manifest);
        const fwtest::ProgramRun r = fwpack_run(std::string("-o x.bin --manifest m ") + row.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(err(), std::string("fwpack: ") + row.message + "\n");
        EXPECT_EQ(::access(path("x.bin").c_str(), F_OK), -1);
        EXPECT_TRUE(left_in(scratch()).empty()) << "scratch folder left behind";
    }
}

// Without --imagetab the images keep the manifest's order, and entry 0 is
// what the recovery flashes as the kernel: a manifest whose names say
// otherwise is refused at the line that does, not packed in a wrong order.
TEST_F(FwpackManifest, WithoutAnImageTableTheKernelMustComeFirst) {
    fwtest::write_file(path("a.img"), fwtest::noise(100, 1));
    fwtest::write_file(path("b.img"), fwtest::noise(50, 2));
    const std::string hint =
        "; without --imagetab the images keep the manifest's order: name uImage on the "
        "first line, or give the device's image table with --imagetab\n";
    const struct {
        const char *manifest;
        std::string message;  // "" when it is packed
    } rows[] = {
        {"uImage a.img\nrom.bin b.img\n", ""},
        {"# kernel last\nrom.bin b.img\nuImage a.img\n",
         "fwpack: m:3: image uImage (the kernel, which the recovery flashes from entry 0) would be entry 1" + hint},
        {"rom.bin b.img\n",
         "fwpack: m:1: image rom.bin would be entry 0, which the recovery flashes as the kernel (uImage)" + hint},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.manifest);
        fwtest::write_file(path("m"), row.manifest);
        const fwtest::ProgramRun r = fwpack_run("-o x.bin --manifest m");
        EXPECT_EQ(r.status, row.message.empty() ? 0 : 1);
        if (!row.message.empty()) {
            EXPECT_EQ(err(), row.message);
        }
        EXPECT_EQ(::access(path("x.bin").c_str(), F_OK) == 0, row.message.empty());
        ::unlink(path("x.bin").c_str());
    }
    // With the device's table the same manifest takes the table's order.
    fwtest::write_file(path("m"), "rom.bin b.img\nuImage a.img\n");
    fwtest::write_file(path("tab"), "uImage\nrom.bin\n");
    EXPECT_EQ(fwpack_run("-o x.bin --manifest m --imagetab tab").status, 0) << err();
}

// The listing names the user's files, never the scratch copies that
// compressed images and empty entries are packed from.
TEST_F(FwpackManifest, ListingShowsTheUsersFiles) {
    if (!fwtest::have_program("gzip")) GTEST_SKIP() << "gzip is not installed";
    fwtest::write_file(path("a.img"), fwtest::noise(100, 1));
    fwtest::write_file(path("b.img"), fwtest::noise(50, 2));
    fwtest::write_file(path("m"), "uImage a.img\nrom b.img 1.0 gzip\n");
    fwtest::write_file(path("tab"), "uImage\nboot\nrom\n");
    const fwtest::ProgramRun r = fwpack_run("-o x.bin --manifest m --imagetab tab");
    ASSERT_EQ(r.status, 0) << err();
    EXPECT_EQ(r.out.find(scratch()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   0 uImage           ./a.img\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   1 boot             (empty: not in the manifest)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("   2 rom              ./b.img (gzip)\n"), std::string::npos) << r.out;
}

// "-" as the manifest or the image table is standard input; the
// manifest's files are then taken from the working directory.
TEST_F(FwpackManifest, ManifestOrImageTableFromStandardInput) {
    fwtest::write_file(path("a.img"), fwtest::noise(100, 1));
    fwtest::write_file(path("b.img"), fwtest::noise(50, 2));
    fwtest::write_file(path("m"), "rom b.img\nuImage a.img 1.0\n");
    fwtest::write_file(path("tab"), "uImage\nboot\nrom\n");
    ASSERT_EQ(fwpack_run("-o file.bin --manifest m --imagetab tab").status, 0) << err();
    const std::string expected = fwtest::read_file(path("file.bin"));
    ASSERT_EQ(expected.size(), 64u + 3 * 24 + 150);
    for (const char *args :
         {"-o manifest.bin --manifest - --imagetab tab < m", "-o tab.bin --manifest m --imagetab - < tab"}) {
        SCOPED_TRACE(args);
        ASSERT_EQ(fwpack_run(args).status, 0) << err();
        const std::string out = std::string(args).substr(3, std::string(args).find(' ', 3) - 3);
        EXPECT_TRUE(fwtest::read_file(path(out)) == expected);
    }
    fwtest::write_file(path("bad"), "rom\n");
    EXPECT_EQ(fwpack_run("-o x.bin --manifest - < bad").status, 1);
    EXPECT_EQ(err(), "fwpack: standard input:1: NAME FILE [VERSION [none|gzip|lzo]] expected, 1 word given\n");
    EXPECT_EQ(fwpack_run("-o x.bin --manifest - --imagetab - < m").status, 2);
}

// The same manifest packed twice, the images touched in between: the same
// package, byte for byte; the real tools unpack each image to its bytes.
TEST_F(FwpackManifest, CompressedImagesAreTheSameBytesOnEveryRun) {
    if (!fwtest::have_program("gzip") || !fwtest::have_program("lzop")) GTEST_SKIP() << "gzip or lzop missing";
    const std::string kernel = fwtest::noise(200000, 3), rootfs = fwtest::noise(50000, 4);
    fwtest::write_file(path("uImage"), kernel);
    fwtest::write_file(path("rootfs.img"), rootfs);
    fwtest::write_file(path("m"), "uImage uImage 4.19 gzip\nrootfs rootfs.img 1.0 lzo\n");
    ASSERT_EQ(fwpack_run("-o one.bin --manifest m").status, 0) << err();
    ASSERT_EQ(
        fwtest::run_program("touch -d '2030-01-02 03:04:05' " + q(path("uImage")) + " " + q(path("rootfs.img"))).status,
        0);
    ASSERT_EQ(fwpack_run("-o two.bin --manifest m").status, 0) << err();
    const std::string one = fwtest::read_file(path("one.bin"));
    EXPECT_TRUE(one == fwtest::read_file(path("two.bin"))) << "the packages differ";

    // SOURCE_DATE_EPOCH is the time lzop's header holds; gzip holds none.
    ASSERT_EQ(fwpack_run("-o epoch.bin --manifest m", "SOURCE_DATE_EPOCH=1700000000").status, 0) << err();
    const std::string epoch = fwtest::read_file(path("epoch.bin"));
    const uint32_t size0 = fwtest::le32_at(epoch, 64), off0 = fwtest::le32_at(epoch, 64 + 8);
    const uint32_t size1 = fwtest::le32_at(epoch, 88), off1 = fwtest::le32_at(epoch, 88 + 8);
    fwtest::write_file(path("0.gz"), epoch.substr(off0, size0));
    fwtest::write_file(path("1.lzo"), epoch.substr(off1, size1));
    EXPECT_EQ(fwtest::read_file(path("0.gz")).substr(4, 4), std::string(4, '\0')) << "gzip stored a time";
    EXPECT_TRUE(fwtest::run_program("gzip -dc " + q(path("0.gz"))).out == kernel);
    EXPECT_TRUE(fwtest::run_program("lzop -dc " + q(path("1.lzo"))).out == rootfs);
    EXPECT_EQ(fwtest::run_program("lzop -t " + q(path("1.lzo")) + " 2>&1").status, 0) << "header checksum";
    // The header's time, big-endian after the magic, versions, method,
    // level, flags and mode.
    EXPECT_EQ(fwtest::run_program("od -An -tx1 -j25 -N4 " + q(path("1.lzo"))).out, " 65 53 f1 00\n");
    EXPECT_EQ(fwpack_run("-o bad.bin --manifest m", "SOURCE_DATE_EPOCH=soon").status, 1);
    EXPECT_NE(err().find("SOURCE_DATE_EPOCH \"soon\" is not a number of seconds"), std::string::npos) << err();
    EXPECT_TRUE(left_in(scratch()).empty());
}

// fwpack ended by a signal while it writes the package to a pipe that
// nobody reads (or that is closed): its scratch folder and the package in
// it are gone, and it dies of that signal.
TEST_F(FwpackManifest, ScratchFilesAreRemovedWhenASignalEndsTheRun) {
    fwtest::write_file(path("uImage"), fwtest::noise(4 << 20, 5));
    for (int sig : {SIGINT, SIGTERM, SIGPIPE}) {
        SCOPED_TRACE(sig);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(pipe_fds[1], STDOUT_FILENO);
            ::close(pipe_fds[0]);
            ::close(pipe_fds[1]);
            int null_fd = ::open("/dev/null", O_WRONLY);
            ::dup2(null_fd, STDERR_FILENO);
            ::setenv("TMPDIR", scratch().c_str(), 1);
            // The test's own SIGPIPE disposition is not the tool's.
            ::signal(SIGPIPE, SIG_DFL);
            ::execl(fwpack.c_str(), "fwpack", "-o", "-", path("uImage").c_str(), static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipe_fds[1]);
        // The first bytes mean the package is whole in the scratch folder
        // and being copied out; the full pipe then holds fwpack up.
        char c;
        ASSERT_EQ(::read(pipe_fds[0], &c, 1), 1);
        EXPECT_EQ(left_in(scratch()).size(), 1u);
        if (sig == SIGPIPE)
            ::close(pipe_fds[0]);
        else
            ::kill(pid, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (sig != SIGPIPE) ::close(pipe_fds[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(left_in(scratch()).empty()) << left_in(scratch()).front();
    }
}

// The package's OUT.tmp of an interrupted run goes as well.
TEST_F(FwpackManifest, TheTemporaryOutputIsRemovedWhenASignalEndsTheRun) {
    // A sparse image takes no disk space to make; copying it takes long
    // enough to be caught at it.
    const std::string big = path("big.img");
    {
        const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 1ll << 30), 0);
        ::close(fd);
    }
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
        ::setenv("TMPDIR", scratch().c_str(), 1);
        ::execl(fwpack.c_str(), "fwpack", "-o", path("pkg.bin").c_str(), big.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    bool caught = false;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (::access(path("pkg.bin.tmp").c_str(), F_OK) == 0) {
            ::kill(pid, SIGINT);
            caught = true;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            break;
        }
        ::usleep(200);
    }
    if (!caught || WIFEXITED(status)) GTEST_SKIP() << "fwpack finished before it could be interrupted";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(::access(path("pkg.bin.tmp").c_str(), F_OK), -1) << "pkg.bin.tmp left behind";
    EXPECT_EQ(::access(path("pkg.bin").c_str(), F_OK), -1);
    EXPECT_TRUE(left_in(scratch()).empty());
}

}  // namespace
