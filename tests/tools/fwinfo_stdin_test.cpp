// fwinfo - : the package from standard input, spooled to a temporary file
// for the module and removed afterwards.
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

class FwinfoStdin : public testing::Test {
protected:
    void SetUp() override {
        if (::access(fwinfo.c_str(), X_OK) != 0) GTEST_SKIP() << "fwinfo not built (FW_BUILD_TOOLS=OFF)";
        if (std::string why = fwtest::cannot_start(fwinfo); !why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
        fwtest::write_file(dir + "/pkg.bin", fwtest::package_bytes(fwtest::PackageSpec{}));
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

}  // namespace
