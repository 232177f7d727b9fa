// SPDX-License-Identifier: MIT
// Texts of a package and its file name in fwinfo's report and JSON: valid
// UTF-8 as it is, control bytes and other bytes escaped one documented way
// (docs/json.md), the raw bytes in hex beside each header text.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "os/shell.h"
#include "support/device_root.h"
#include "support/package_bytes.h"
#include "support/run_program.h"

namespace {

class FwinfoText : public testing::Test {
protected:
    void SetUp() override {
        if (::access(fwinfo.c_str(), X_OK) != 0) GTEST_SKIP() << "fwinfo not built (FW_BUILD_TOOLS=OFF)";
        if (std::string why = fwtest::cannot_start(fwinfo); !why.empty()) GTEST_SKIP() << why;
        fwtest::PackageSpec spec;
        spec.ver_user = "caf\xc3\xa9";       // UTF-8
        spec.ver_proj = "\x1b]0;owned\x07";  // a terminal title sequence
        spec.ver_date = std::string(
            "\xff\xfe"
            "24",
            4);  // no UTF-8
        fwtest::write_file(pkg, fwtest::package_bytes(spec));
    }
    void TearDown() override { fwtest::remove_tree(dir); }
    std::string q(const std::string &s) const { return fw::shell_quote(s.c_str()); }

    std::string fwinfo = std::string(FW_BINARY_DIR) + "/tools/fwinfo";
    std::string dir = fwtest::make_temp_dir("fwinfo-text");
    std::string pkg = dir + "/odd\xff.bin";
};

TEST_F(FwinfoText, ReportShowsUtf8AsItIsAndEscapesTheRest) {
    const fwtest::ProgramRun r = fwtest::run_program(fwinfo + " --project ABC " + q(pkg) + " 2>&1");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << "an escape byte reached the terminal";
    EXPECT_NE(r.out.find("package    " + dir + "/odd\\xff.bin ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ver_user   \"caf\xc3\xa9\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ver_proj   \"\\x1b]0;owned\\x07\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ver_date   \"\\xff\\xfe24\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[PROJECT] Set: ABC, Fw: \\x1b]0;owned\\x07"), std::string::npos) << r.out;
}

// python3's json module reads the document; the texts decode to what they
// are, and the hex members give back the bytes that are not text.
TEST_F(FwinfoText, JsonKeepsTextAsTextAndGivesTheBytesInHex) {
    if (!fwtest::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string reader =
        "import json,sys\n"
        "p=json.load(sys.stdin)[0]; h=p['header']\n"
        "print(h['ver_user']=='caf\\u00e9', h['ver_user_hex']=='636166c3a9')\n"
        "print(h['ver_proj']=='\\x1b]0;owned\\x07', h['ver_proj_hex']=='1b5d303b6f776e656407')\n"
        "print(h['ver_date']=='\\ufffd\\ufffd24', bytes.fromhex(h['ver_date_hex'])==b'\\xff\\xfe24')\n"
        "print(p['package'].endswith('odd\\ufffd.bin'), bytes.fromhex(p['package_hex']).endswith(b'odd\\xff.bin'))\n"
        "print(p['images'][0]['version'], p['images'][0]['version_hex'])\n";
    fwtest::write_file(dir + "/reader.py", reader);
    const fwtest::ProgramRun r =
        fwtest::run_program(fwinfo + " --json " + q(pkg) + " 2>/dev/null | python3 " + q(dir + "/reader.py"));
    EXPECT_EQ(r.out, "True True\nTrue True\nTrue True\nTrue True\nv0 7630\n");
    // Raw control bytes never appear inside the document.
    const std::string json = fwtest::run_program(fwinfo + " --json " + q(pkg) + " 2>/dev/null").out;
    EXPECT_EQ(json.find('\x1b'), std::string::npos);
    EXPECT_NE(json.find("\"ver_proj\": \"\\u001b]0;owned\\u0007\""), std::string::npos) << json;
}

}  // namespace
