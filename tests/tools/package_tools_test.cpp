// SPDX-License-Identifier: MIT
// fwpack and fwinfo, run as the firmware engineers run them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/shell.h"
#include "support/device_root.h"
#include "support/run_program.h"
#include "support/uimage.h"

namespace {

using Outcome = fwtest::ProgramRun;

// Runs a command line with stderr folded into stdout.
Outcome run(const std::string &cmd) { return fwtest::run_program(cmd + " 2>&1"); }

class PackageTools : public testing::Test {
protected:
    void SetUp() override {
        if (::access(fwpack.c_str(), X_OK) != 0 || ::access(fwinfo.c_str(), X_OK) != 0)
            GTEST_SKIP() << "tools not built (FW_BUILD_TOOLS=OFF)";
        for (const std::string *tool : {&fwpack, &fwinfo})
            if (std::string why = fwtest::cannot_start(*tool); !why.empty()) GTEST_SKIP() << why;
    }
    void TearDown() override { fwtest::remove_tree(dir); }

    std::string fwpack = std::string(FW_BINARY_DIR) + "/tools/fwpack";
    std::string fwinfo = std::string(FW_BINARY_DIR) + "/tools/fwinfo";
    std::string dir = fwtest::make_temp_dir("tools");

    std::string image(const std::string &name, size_t size, unsigned seed) {
        std::mt19937 rng(seed);
        std::string s(size, '\0');
        for (auto &c : s) c = static_cast<char>(rng());
        // A kernel is an image as the boot loader takes it, of the same size.
        if (name == "uImage" && size >= 64) s = fwtest::uimage(s.substr(64));
        fwtest::write_file(dir + "/" + name, s);
        return dir + "/" + name;
    }
    std::string q(const std::string &s) { return fw::shell_quote(s.c_str()); }
};

TEST_F(PackageTools, PackedPackageIsReadVerifiedAndReportedSound) {
    const std::string pkg = dir + "/pkg.bin";
    Outcome r = run(fwpack + " -o " + q(pkg) + " --magic KLV3 --user 2.1 --proj ABC --date 20140101 " +
                    q(image("uImage", 300001, 1)) + ":3.10 " + q(image("rootfs", 70000, 2)));
    ASSERT_EQ(r.status, 0) << r.out;

    fw_meta_header h;
    fw_image_entry d[FW_MAX_IMAGES];
    uint32_t n = 0;
    ASSERT_EQ(fw_get_info(pkg.c_str(), &h, d, &n), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(std::string(h.magic, 4), "KLV3");
    EXPECT_EQ(d[0].offset, 112u);
    EXPECT_EQ(d[1].offset, 112u + 300001u);
    EXPECT_STREQ(d[0].img_version, "3.10");
    char full[32];
    ASSERT_EQ(fw_get_ver_full(pkg.c_str(), full, sizeof full), 0);
    EXPECT_STREQ(full, "ABC_DSP_X_20140101");
    {
        fwtest::DeviceRoot root;  // the progress mode's device command is only recorded
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_verify_file(pkg.c_str(), "ABC", 1), 0);
        testing::internal::GetCapturedStderr();
    }

    r = run(fwinfo + " --progress --crc --project ABC " + q(pkg));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("[100]"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("sound package"), std::string::npos) << r.out;
    r = run(fwinfo + " --project ABCD " + q(pkg));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("[PROJECT] Set: ABCD, Fw: ABC"), std::string::npos) << r.out;
}

TEST_F(PackageTools, FlippedImageByteIsReportedWithTheImageIndex) {
    const std::string pkg = dir + "/pkg.bin";
    ASSERT_EQ(run(fwpack + " -o " + q(pkg) + " " + q(image("uImage", 5000, 3)) + " " + q(image("b", 5000, 4))).status,
              0);
    // One byte inside image 1, changed in place by dd.
    ASSERT_EQ(run("printf '\\377' | dd of=" + q(pkg) + " bs=1 seek=" + std::to_string(64 + 48 + 5000 + 17) +
                  " conv=notrunc status=none")
                  .status,
              0);
    // The CRCs are checked with --crc and by progress mode alike; either
    // way the image's row says "wrong".
    for (const char *opts : {" --crc ", " "}) {
        SCOPED_TRACE(opts);
        Outcome r = run(fwinfo + opts + q(pkg));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("1: [IMG-CRC32]"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("0xffffffff ok"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("wrong (computed"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("NOT a sound package"), std::string::npos) << r.out;
    }
    // Markers alone find nothing, and the verdict says what was not checked.
    Outcome r = run(fwinfo + " --no-progress " + q(pkg));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("result     no fault found, CRCs not checked"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sound package"), std::string::npos) << r.out;
}

TEST_F(PackageTools, FwinfoRefusesWhatIsNotARegularFile) {
    const std::string fifo = dir + "/pkg.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO is read as standard input is (FwinfoStdin.ReadsAPackageOnAFifo):
    // one whose writer closes it without a byte is no package, and the
    // tool ends.
    Outcome r = run("{ : > " + q(fifo) + " & timeout 20 " + fwinfo + " " + q(fifo) + "; }");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(fifo + ": 0 bytes, shorter than the 64-byte header"), std::string::npos) << r.out;
    r = run(fwinfo + " " + q(dir));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(dir + ": is a directory"), std::string::npos) << r.out;
}

TEST_F(PackageTools, FwpackRefusesWhatAPackageCannotHold) {
    const std::string pkg = dir + "/pkg.bin";
    const std::string img = image("img", 10, 5);
    std::string sixteen;
    for (int i = 0; i < 16; ++i) sixteen += " " + q(img);
    std::string fifteen = sixteen.substr(0, sixteen.size() - (q(img).size() + 1));

    // A 4 GiB sparse image takes no disk space; its size alone is refused.
    const std::string big = dir + "/big";
    {
        int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, 0xFFFFFFFFll - 112 - 5), 0);
        ::close(fd);
    }
    // What the command line alone gets wrong is a usage error (2); what the
    // files hold is refused (1).
    struct Case {
        std::string args;
        const char *message;
        int status;
    } cases[] = {
        {sixteen, "16 images given, a package holds at most 15", 2},
        {"--user 12345678 " + q(img), "user version \"12345678\" is longer than 7 characters", 2},
        {"--proj 0123456789ABCDEF " + q(img), "longer than 15 characters", 2},
        {"--date 0123456789ABCDEF " + q(img), "longer than 15 characters", 2},
        {"--magic ZEFX " + q(img), "is neither ZEF nor KLV3", 2},
        {q(img) + ":12345678", "version \"12345678\" is longer than 7 characters", 2},
        {q(dir + "/missing"), "missing: No such file or directory", 1},
        {q(big) + " " + q(img), "img: image of 10 bytes at offset 4294967290 would end past the 32-bit", 1},
        {"", "no image given", 2},
    };
    for (const auto &c : cases) {
        Outcome r = run(fwpack + " -o " + q(pkg) + " " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(fwtest::read_file(pkg).size()) << "no package left behind";
    }
    // Fifteen images, the first a kernel the recovery takes.
    Outcome r = run(fwpack + " -o " + q(pkg) + " " + q(image("uImage", 100, 6)) + fifteen.substr(q(img).size() + 1));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(run(fwinfo + " --no-progress " + q(pkg)).status, 0);
}

TEST_F(PackageTools, BothToolsExplainThemselves) {
    for (const std::string &tool : {fwpack, fwinfo}) {
        Outcome r = run(tool + " --help");
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage:"), std::string::npos);
        EXPECT_EQ(run(tool + " --bogus").status, 2);
    }
    Outcome r = run(fwinfo + " " + q(dir + "/none.bin"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("none.bin: No such file or directory"), std::string::npos) << r.out;
}

// A failed verification names its cause on the report's verify line,
// with the progress display shown or not.
TEST_F(PackageTools, FwinfoVerifyLineNamesTheCauseOfAFailure) {
    const std::string pkg = dir + "/pkg.bin";
    ASSERT_EQ(run(fwpack + " -o " + q(pkg) + " --proj ABC " + q(image("a", 5000, 3))).status, 0);
    const std::string good = fwtest::read_file(pkg);
    std::string bad_magic = good, bad_crc = good;
    bad_magic.replace(0, 4, "XXXX");
    bad_crc[64 + 24 + 100] ^= 1;
    const struct {
        std::string bytes;
        const char *options;
        const char *line;
    } rows[] = {
        {bad_magic, "", "verify     FAILED: [MAGIC] Set: ZEF, Fw: XXXX\n"},
        {bad_magic, "--progress", "verify     FAILED: [MAGIC] Set: ZEF, Fw: XXXX\n"},
        {good, "--project K3", "verify     FAILED: [PROJECT] Set: K3, Fw: ABC\n"},
        {bad_crc, "", "verify     FAILED: 0: [IMG-CRC32] Set: 0x"},
        {good, "", "verify     passed\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.options);
        fwtest::write_file(pkg, row.bytes);
        // The report alone: stderr is left out.
        const Outcome r = fwtest::run_program(fwinfo + " " + row.options + " " + q(pkg) + " 2>/dev/null");
        EXPECT_NE(r.out.find(row.line), std::string::npos) << r.out;
    }
}

}  // namespace

namespace {

// fwinfo --json: one array, an object per package, each check with its
// verdict; python3's json module is the reader a script would use.
TEST_F(PackageTools, FwinfoJsonSaysWhichCheckFailedForEachPackage) {
    if (!fwtest::have_program("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string good = dir + "/good.bin", flipped = dir + "/flipped.bin", cut = dir + "/cut.bin";
    ASSERT_EQ(run(fwpack + " -o " + q(good) + " " + q(image("uImage", 5000, 3)) + " " + q(image("b", 700, 4))).status,
              0);
    std::string bytes = fwtest::read_file(good);
    std::string damaged = bytes;
    damaged[64 + 48 + 100] ^= 1;
    fwtest::write_file(flipped, damaged);
    fwtest::write_file(cut, bytes.substr(0, 1000));
    // Each package's result, the failed checks and the image CRC verdicts,
    // as a script reads them.
    const std::string reader =
        "import json,sys\n"
        "for p in json.load(sys.stdin):\n"
        "  failed=[c['check'] for c in p.get('checks',[]) if c['verdict']=='wrong']\n"
        "  crcs=[i['crc_verdict'] for i in p.get('images',[])]\n"
        "  print(p['package'].split('/')[-1], p['sound'], ','.join(failed), ','.join(crcs))\n";
    fwtest::write_file(dir + "/reader.py", reader);
    Outcome r = run(fwinfo + " --json " + q(good) + " " + q(flipped) + " " + q(cut) + " " + q(dir + "/none.bin") +
                    " 2>/dev/null | python3 " + q(dir + "/reader.py"));
    EXPECT_EQ(r.out,
              "good.bin True  ok,ok\n"
              "flipped.bin False verify,recovery wrong,ok\n"
              "cut.bin False end,verify,recovery wrong,wrong\n"
              "none.bin False  \n")
        << r.out;
    // Without the CRCs the verdict says so, in JSON too (for a byte outside
    // the kernel, whose image CRCs the recovery's own check takes).
    const std::string flipped_b = dir + "/flipped-b.bin";
    damaged = bytes;
    damaged[64 + 48 + 5000 + 100] ^= 1;
    fwtest::write_file(flipped_b, damaged);
    r = run(fwinfo + " --json --no-progress " + q(flipped_b) +
            " | python3 -c 'import json,sys; p=json.load(sys.stdin)[0]; "
            "print(p[\"result\"], p[\"images\"][0][\"crc_verdict\"])'");
    EXPECT_EQ(r.out, "no fault found, CRCs not checked not checked\n") << r.out;
}

// Header texts of a file that is no package are printed escaped, so a
// newline or a control byte cannot break the report's lines; the progress
// display stays off a pipe unless asked for.
TEST_F(PackageTools, FwinfoEscapesHeaderBytesAndKeepsProgressOffAPipe) {
    std::string header(64, '\0');
    header.replace(0, 3, "ZEF");
    header.replace(4, 6, "a\nb\x01\\\"");
    header[44] = 1;
    const std::string odd = dir + "/odd.bin";
    fwtest::write_file(odd, header + std::string(24, '\0'));
    Outcome r = run(fwinfo + " " + q(odd));
    EXPECT_NE(r.out.find("ver_user   \"a\\x0ab\\x01\\\\\\x22\"\n"), std::string::npos) << r.out;
    const std::string pkg = dir + "/pkg.bin";
    ASSERT_EQ(run(fwpack + " -o " + q(pkg) + " " + q(image("a", 5000, 3))).status, 0);
    r = run(fwinfo + " " + q(pkg));
    EXPECT_EQ(r.out.find("[PROGRESS]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\r'), std::string::npos) << r.out;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    // Asked for, the display comes, and a line break ends it before the
    // report goes on.
    r = run(fwinfo + " --progress " + q(pkg));
    const size_t last = r.out.rfind("[PROGRESS] : [100] \r");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_EQ(r.out.compare(last + 20, 1, "\n"), 0) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

}  // namespace
