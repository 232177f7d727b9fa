// SPDX-License-Identifier: MIT
// fwpack's output: "-o -" writes the package to standard output, an output
// that is one of the inputs or an existing non-regular file is refused and
// left as it was, and usage errors are one line and a pointer to --help.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/shell.h"
#include "support/device_root.h"
#include "support/run_program.h"

namespace {

// Drives the built fwpack as a child process through the shell and judges it by exit status,
// standard output and standard error, which Outcome carries back. The fixture fills a temporary
// directory with two images and a manifest; fwpack_run enters that directory and passes the
// command to run, which sends standard error to a file there and reads it back afterwards. Status
// 1 stands for a refused run and 2 for a usage error, so the tests compare exact numbers. The
// table of refusals rebuilds the directory for each row, while the standard output test compares
// against a package written to a file first.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs a command line; standard output and standard error apart.
Outcome run(const std::string &cmd, const std::string &err_file) {
    // The redirection is appended to the end of the text, so in a chain such as "cd DIR && fwpack
    // ..." it covers the last command only.
    const fwtest::ProgramRun r = fwtest::run_program(cmd + " 2>" + fw::shell_quote(err_file.c_str()));
    return {r.status, r.out, fwtest::read_file(err_file)};
}

class FwpackOutput : public testing::Test {
protected:
    void SetUp() override {
        if (::access(fwpack.c_str(), X_OK) != 0) GTEST_SKIP() << "fwpack not built (FW_BUILD_TOOLS=OFF)";
        // The two sizes matter beyond this function: the expected package size of 3812 bytes is
        // derived from them.
        fwtest::write_file(path("a.img"), fwtest::noise(3000, 1));
        fwtest::write_file(path("b.img"), fwtest::noise(700, 2));
        // The same two images in the same order as on the command lines below, with version 1.0 on
        // the first, so both ways of naming them give a package of the same size.
        fwtest::write_file(path("manifest"), "uImage a.img 1.0\nrom b.img\n");
    }
    void TearDown() override { fwtest::remove_tree(dir); }

    std::string path(const std::string &name) const { return dir + "/" + name; }
    std::string q(const std::string &name) const { return fw::shell_quote(path(name).c_str()); }
    // fwpack run in the test's directory, so arguments may be bare names;
    // one that waited on a FIFO would be stopped.
    Outcome fwpack_run(const std::string &args) {
        // The arguments go to the shell unquoted, so that one string can hold several words. A run
        // stopped by timeout ends with timeout's own status, 124, which matches none of the
        // expected 0, 1 or 2 and so fails the test instead of hanging it.
        return run("cd " + fw::shell_quote(dir.c_str()) + " && timeout 20 " + fwpack + " " + args, path("stderr"));
    }

    std::string fwpack = std::string(FW_BINARY_DIR) + "/tools/fwpack";
    // Made when the fixture is constructed, before SetUp writes into it; googletest constructs a
    // new fixture for each test.
    std::string dir = fwtest::make_temp_dir("fwpack-out");
};

// An output that must not be written: the run fails with exit status 1 and
// one line naming the output and the reason, and every file stays as it was.
struct Refusal {
    const char *what;
    std::function<void(const std::string &dir)> prepare;  // made in the test directory
    const char *args;
    const char *message;
};

TEST_F(FwpackOutput, OutputsThatWouldDestroySomethingAreRefused) {
    // Each message starts with the path at fault, which is OUT or OUT.tmp: "-o pkg" is refused
    // over pkg.tmp. The input is named as fwpack received it, so the hard link row expects b.img
    // and not hard, while an image taken from the manifest appears as ./b.img. The links have
    // names of their own, so comparing the paths as text would not find these clashes.
    const Refusal rows[] = {
        {"the output is an image", nullptr, "-o a.img a.img b.img",
         "a.img: the output would overwrite the input a.img"},
        {"the same image by another spelling", nullptr, "-o ./b.img a.img b.img",
         "./b.img: the output would overwrite the input b.img"},
        {"a hard link of an image", [](const std::string &d) { ::link((d + "/b.img").c_str(), (d + "/hard").c_str()); },
         "-o hard a.img b.img", "hard: the output would overwrite the input b.img"},
        {"a symbolic link to an image", [](const std::string &d) { ::symlink("a.img", (d + "/soft").c_str()); },
         "-o soft a.img b.img", "soft: the output would overwrite the input a.img"},
        {"the temporary name is an image",
         [](const std::string &d) { fwtest::write_file((d + "/pkg.tmp"), fwtest::noise(50, 3)); },
         "-o pkg a.img pkg.tmp", "pkg.tmp: the output's temporary file would overwrite the input pkg.tmp"},
        {"the output is the manifest", nullptr, "-o manifest --manifest manifest",
         "manifest: the output would overwrite the input manifest"},
        {"an image the manifest names", nullptr, "-o b.img --manifest manifest",
         "b.img: the output would overwrite the input ./b.img"},
        {"a FIFO", [](const std::string &d) { ::mkfifo((d + "/fifo").c_str(), 0600); }, "-o fifo a.img",
         "fifo: the output exists and is a FIFO"},
        {"a directory", [](const std::string &d) { ::mkdir((d + "/sub").c_str(), 0700); }, "-o sub a.img",
         "sub: the output exists and is a directory"},
        {"a directory at the temporary name", [](const std::string &d) { ::mkdir((d + "/pkg.tmp").c_str(), 0700); },
         "-o pkg a.img", "pkg.tmp: the output's temporary file exists and is a directory"},
    };
    for (const Refusal &row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh directory per row keeps one row's links, FIFO or pkg.tmp from changing the
        // result of the next. TearDown removes the directory itself, so it has to be made again
        // before SetUp can write the images.
        TearDown();
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        SetUp();
        if (row.prepare) row.prepare(dir);
        // Read after prepare and before the run, so that a difference found below comes from
        // fwpack.
        const std::string a = fwtest::read_file(path("a.img")), b = fwtest::read_file(path("b.img"));
        const std::string manifest = fwtest::read_file(path("manifest"));
        const Outcome r = fwpack_run(row.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, std::string("fwpack: ") + row.message + "\n");
        EXPECT_EQ(fwtest::read_file(path("a.img")), a);
        EXPECT_EQ(fwtest::read_file(path("b.img")), b);
        EXPECT_EQ(fwtest::read_file(path("manifest")), manifest);
        EXPECT_FALSE(fwtest::read_file(path("pkg")).size()) << "no package left behind";
        struct stat st;
        // Just one row makes a FIFO; in the others stat fails and the type is not looked at. The
        // same holds for sub below.
        if (::stat(path("fifo").c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        if (::stat(path("sub").c_str(), &st) == 0) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
        }
    }
}

TEST_F(FwpackOutput, DashWritesThePackageToStandardOutput) {
    struct Row {
        const char *what;
        const char *file_args;
        const char *stdout_args;
        const char *summary;
    } rows[] = {
        {"images", "-o pkg.bin --proj P a.img:1.0 b.img", "-o - --proj P a.img:1.0 b.img",
         "standard output: 2 images, 3812 bytes\n"},
        {"a manifest", "-o pkg.bin --manifest manifest", "--manifest manifest -o -",
         "standard output: 2 images, 3812 bytes\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(fwpack_run(row.file_args).status, 0);
        const std::string expected = fwtest::read_file(path("pkg.bin"));
        // 64 bytes of header, two image entries of 24 bytes and the images: 64 + 48 + 3000 + 700 =
        // 3812. A change to the image sizes in SetUp must be carried over here and to the
        // summaries in the table.
        ASSERT_EQ(expected.size(), 3812u);
        ::unlink(path("pkg.bin").c_str());
        const Outcome r = fwpack_run(row.stdout_args);
        EXPECT_EQ(r.status, 0) << r.err;
        // Byte for byte the package; what the tool says goes to standard error.
        EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes on standard output";
        EXPECT_NE(r.err.find(row.summary), std::string::npos) << r.err;
        // If "-" were taken as an ordinary file name, the package would land in a file of that
        // name, by way of OUT.tmp, which would be "-.tmp".
        EXPECT_EQ(::access(path("-").c_str(), F_OK), -1) << "no file named -";
        EXPECT_EQ(::access(path("-.tmp").c_str(), F_OK), -1) << "no file named -.tmp";
    }
    // A refused run writes nothing to standard output.
    const Outcome r = fwpack_run("-o - a.img missing.img");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "fwpack: missing.img: No such file or directory\n");
}

TEST_F(FwpackOutput, UsageErrorsAreOneLineAndAPointerToHelp) {
    // No file named tab exists here, yet the expected complaint is about the combination of
    // options: usage is checked before files are opened. Messages leave out the "fwpack: " prefix
    // and the pointer to help, which the loop adds.
    const struct {
        const char *args;
        const char *message;
    } rows[] = {
        {"--bogus -o pkg a.img", "unknown option --bogus"},
        {"a.img", "no output file given (-o OUT)"},
        {"-o", "-o needs a value"},
        {"-o pkg --imagetab tab a.img", "--imagetab goes with --manifest"},
        {"-o pkg --manifest manifest a.img", "images come either from --manifest or from the command line"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args);
        const Outcome r = fwpack_run(row.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("fwpack: ") + row.message + "\nTry 'fwpack --help'.\n");
    }
}

TEST_F(FwpackOutput, HelpGivesTheExitStatusesAndVersionOneLine) {
    Outcome r = fwpack_run("--help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Exit status: 0 package written, 1 refused or an I/O error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2 usage error."), std::string::npos) << r.out;
    r = fwpack_run("--version");
    EXPECT_EQ(r.status, 0);
    // The macro must expand to a string literal, because it is joined to its neighbours at compile
    // time. The comparison covers the whole output, so an extra line fails it.
    EXPECT_EQ(r.out, "fwpack (fwupgrade) " FWUPGRADE_VERSION_STRING "\n");
}

}  // namespace
