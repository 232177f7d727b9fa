// SPDX-License-Identifier: MIT
// fwinfo - : the package from standard input, spooled to a temporary file
// for the module and removed afterwards; a FIFO the same way; and every
// package read once.
#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "os/shell.h"
#include "support/device_root.h"
#include "support/package_bytes.h"
#include "support/run_program.h"

namespace {

#ifdef FW_HAVE_SIGNATURES
constexpr bool kSignatures = true;
#else
constexpr bool kSignatures = false;
#endif

class FwinfoStdin : public testing::Test {
protected:
    void SetUp() override {
        if (::access(fwinfo.c_str(), X_OK) != 0) GTEST_SKIP() << "fwinfo not built (FW_BUILD_TOOLS=OFF)";
        if (std::string why = fwtest::cannot_start(fwinfo); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
        fwtest::PackageSpec spec;
        spec.images = {fwtest::uimage("kernel image bytes")};
        fwtest::write_file(dir + "/pkg.bin", fwtest::package_bytes(spec));
    }
    void TearDown() override { fwtest::remove_tree(dir); }
    std::string q(const std::string &s) const { return fw::shell_quote(s.c_str()); }
    bool tmp_is_empty() const {
        DIR *d = ::opendir(tmp.c_str());
        int n = 0;
        while (const dirent *e = d ? ::readdir(d) : nullptr) n += e->d_name[0] != '.';
        if (d) ::closedir(d);
        return n == 0;
    }

    std::string fwinfo = std::string(FW_BINARY_DIR) + "/tools/fwinfo";
    std::string dir = fwtest::make_temp_dir("fwinfo-stdin");
    std::string tmp = dir + "/tmp";
};

TEST_F(FwinfoStdin, ReadsThePackageFromStandardInputAndLeavesNothingBehind) {
    const std::string env = "TMPDIR=" + q(tmp) + " ";
    fwtest::ProgramRun r = fwtest::run_program("cat " + q(dir + "/pkg.bin") + " | " + env + fwinfo + " - 2>&1");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("package    standard input ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result     sound package"), std::string::npos) << r.out;
    EXPECT_TRUE(tmp_is_empty());
    // With other packages, and as JSON.
    r = fwtest::run_program(env + fwinfo + " --json " + q(dir + "/pkg.bin") + " - < " + q(dir + "/pkg.bin") +
                            " 2>/dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"package\": \"standard input\""), std::string::npos) << r.out;
    EXPECT_TRUE(tmp_is_empty());
    // An empty standard input is no package; "-" twice is a usage error.
    r = fwtest::run_program(env + fwinfo + " - </dev/null 2>&1");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("fwinfo: standard input: 0 bytes, shorter than the 64-byte header"), std::string::npos)
        << r.out;
    EXPECT_EQ(fwtest::run_program(env + fwinfo + " - - </dev/null 2>/dev/null").status, 2);
    EXPECT_TRUE(tmp_is_empty());
}

// A package on a FIFO can be read once only: fwinfo spools it as it does
// standard input, and names it as given.
TEST_F(FwinfoStdin, ReadsAPackageOnAFifo) {
    const std::string fifo = dir + "/pkg.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fwtest::ProgramRun r =
        fwtest::run_program("cat " + q(dir + "/pkg.bin") + " > " + q(fifo) + " & TMPDIR=" + q(tmp) + " " + fwinfo +
                            " " + q(fifo) + " 2>&1; wait");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("package    " + fifo + " ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("result     sound package"), std::string::npos) << r.out;
    EXPECT_TRUE(tmp_is_empty());
    // --key finds the signature beside the FIFO, and names it there.
    if (!kSignatures) GTEST_SKIP() << "this build checks no signatures (FW_SIGNATURES off)";
    if (!fwtest::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
    ASSERT_EQ(fwtest::run_program("cd " + q(dir) + " && minisign -G -W -f -p k.pub -s k.key >/dev/null 2>&1").status,
              0);
    const std::string with_key = "cat " + q(dir + "/pkg.bin") + " > " + q(fifo) + " & TMPDIR=" + q(tmp) + " " + fwinfo +
                                 " --key " + q(dir + "/k.pub") + " " + q(fifo) + " 2>&1; wait";
    fwtest::ProgramRun k = fwtest::run_program(with_key);
    EXPECT_NE(k.out.find("signature  MISSING: " + fifo + ".minisig: no signature beside the package"),
              std::string::npos)
        << k.out;
    ASSERT_EQ(fwtest::run_program("cd " + q(dir) +
                                  " && minisign -S -s k.key -m pkg.bin >/dev/null 2>&1 && "
                                  "mv pkg.bin.minisig pkg.fifo.minisig")
                  .status,
              0);
    k = fwtest::run_program(with_key);
    EXPECT_NE(k.out.find("signature  valid, by key "), std::string::npos) << k.out;
    EXPECT_TRUE(tmp_is_empty());
}

// fwinfo reads a package once, for its own checks, the module's
// verification and, with --key, the signature: the bytes it read (the
// kernel's count of what a process and its waited-for children read)
// stay below one and a half times the package.
TEST_F(FwinfoStdin, ReadsEachPackageOnce) {
    if (fwtest::run_program("test -r /proc/$$/io").status != 0) GTEST_SKIP() << "no /proc/PID/io here";
    fwtest::PackageSpec spec;
    spec.images = {fwtest::uimage(fwtest::noise((3 << 20) - 64, 1)), fwtest::noise(1 << 20, 2)};
    const std::string pkg = dir + "/big.bin";
    const std::string bytes = fwtest::package_bytes(spec);
    fwtest::write_file(pkg, bytes);
    const bool have_minisign = kSignatures && fwtest::have_program("minisign");
    if (have_minisign) {
        ASSERT_EQ(fwtest::run_program("cd " + q(dir) +
                                      " && minisign -G -W -f -p k.pub -s k.key >/dev/null 2>&1 && "
                                      "minisign -S -s k.key -m big.bin >/dev/null 2>&1")
                      .status,
                  0);
    }
    const char *const runs[] = {"", "--crc", "--key k.pub"};
    for (const char *options : runs) {
        if (std::string(options).find("--key") != std::string::npos && !have_minisign) continue;
        SCOPED_TRACE(options);
        const fwtest::ProgramRun r = fwtest::run_program("cd " + q(dir) + " && " + fwinfo + " " + options +
                                                         " big.bin > report 2>&1; echo $?; "
                                                         "sed -n 's/^rchar: //p' /proc/$$/io");
        const std::string report = fwtest::read_file(dir + "/report");
        ASSERT_EQ(r.out.compare(0, 2, "0\n"), 0) << r.out << report;
        const unsigned long long read = std::stoull(r.out.substr(2));
        EXPECT_GE(read, bytes.size()) << report;
        EXPECT_LT(read, bytes.size() * 3 / 2)
            << "fwinfo read " << read << " bytes of a " << bytes.size() << "-byte package\n"
            << report;
        if (std::string(options).find("--key") != std::string::npos) {
            EXPECT_NE(report.find("signature  valid, by key "), std::string::npos) << report;
        }
    }
}

}  // namespace
