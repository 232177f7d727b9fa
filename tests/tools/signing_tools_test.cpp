// SPDX-License-Identifier: MIT
// fwpack --sign and fwinfo --key, both ways with Debian's minisign: our
// signatures pass minisign -V, minisign's pass fwinfo --key.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "os/shell.h"
#include "support/device_root.h"
#include "support/run_program.h"
#include "support/uimage.h"

namespace {

using Outcome = fwtest::ProgramRun;

// Signs packages with fwpack and with minisign in a temporary directory made for each test, and
// has each tool judge the other's signatures. SetUp makes the key pairs a and b, without
// passwords, and a kernel image; pack() then builds pkg.bin from that image. Steps within a test
// build on the files earlier steps left, so their order matters. run() puts the command in braces
// so that the redirections cover a whole "cd && tool" chain, and gives it an empty stdin so that a
// password prompt cannot wait on a terminal.
Outcome run(const std::string &cmd) { return fwtest::run_program("{ " + cmd + "; } </dev/null 2>&1"); }
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// googletest makes a new fixture object for each test, so the directory and the keys are never
// shared between tests.
class SigningTools : public testing::Test {
protected:
    // A skip or a failed assertion here returns at once and the test body does not run. The cheap
    // checks for the tools come before any key is made.
    void SetUp() override {
        if (::access(fwpack.c_str(), X_OK) != 0 || ::access(fwinfo.c_str(), X_OK) != 0)
            GTEST_SKIP() << "tools not built (FW_BUILD_TOOLS=OFF)";
        for (const std::string *tool : {&fwpack, &fwinfo})
            if (std::string why = fwtest::cannot_start(*tool); !why.empty()) GTEST_SKIP() << why;
        if (!fwtest::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
#ifndef FW_HAVE_SIGNATURES
        // In a build without signatures this skips the tests of the plain fixture and lets through
        // only a fixture that has set the flag.
        if (!without_signatures) GTEST_SKIP() << "built without signatures (FW_SIGNATURES=OFF)";
#endif
        // -W makes keys without a password, so signing with them asks for nothing.
        for (const char *k : {"a", "b"})
            ASSERT_EQ(run("cd " + q(dir) + " && minisign -G -W -f -p " + k + ".pub -s " + k + ".key").status, 0);
        // The fixed seed gives the same kernel bytes on each run.
        std::mt19937 rng(5);
        // The 64 bytes left off are the header fwtest::uimage puts in front, so the file is 200003
        // bytes long.
        std::string kernel(200003 - 64, '\0');
        for (auto &c : kernel) c = static_cast<char>(rng());
        fwtest::write_file(dir + "/uImage", fwtest::uimage(kernel));
    }
    // This runs after a skipped or failed SetUp too, so the directory is removed in those cases as
    // well.
    void TearDown() override { fwtest::remove_tree(dir); }

    std::string q(const std::string &s) const { return fw::shell_quote(s.c_str()); }
    // The path comes back already quoted for the shell, so it must not go through q() again or be
    // passed to a file call.
    std::string key(const char *name, const char *kind) const { return q(dir + "/" + name + "." + kind); }
    // The options go into the command line unquoted, so one string can hold several; callers quote
    // what needs it. fwpack is started after the cd, so its path must be absolute.
    Outcome pack(const std::string &options) const {
        return run("cd " + q(dir) + " && " + fwpack + " -o pkg.bin " + options + " uImage:1.0");
    }
    // True for a directory as well as for a file.
    bool exists(const std::string &name) const { return ::access((dir + "/" + name).c_str(), F_OK) == 0; }

    std::string fwpack = std::string(FW_BINARY_DIR) + "/tools/fwpack";
    std::string fwinfo = std::string(FW_BINARY_DIR) + "/tools/fwinfo";
    // Must stay declared before pkg, whose initializer uses it.
    std::string dir = fwtest::make_temp_dir("signing");
    std::string pkg = dir + "/pkg.bin";
    // Set by the test that runs in a build without signatures.
    bool without_signatures = false;
};

#ifndef FW_HAVE_SIGNATURES
class SigningToolsWithoutSignatures : public SigningTools {
public:
    // Set in the constructor because SetUp reads the flag before the test body starts.
    SigningToolsWithoutSignatures() { without_signatures = true; }
};

TEST_F(SigningToolsWithoutSignatures, ABuildWithoutSignaturesNeitherSignsNorPassesASignature) {
    Outcome r = pack("--sign " + key("a", "key"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "this build has no signature support")) << r.out;
    EXPECT_FALSE(exists("pkg.bin"));
    ASSERT_EQ(pack("").status, 0);
    // minisign supplies a real signature, so fwinfo's refusal comes from the build and not from a
    // missing or damaged file.
    ASSERT_EQ(run("minisign -S -s " + key("a", "key") + " -m " + q(pkg)).status, 0);
    r = run(fwinfo + " --key " + key("a", "pub") + " " + q(pkg));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "signature  UNSUPPORTED: this build has no signature support")) << r.out;
}
#endif

TEST_F(SigningTools, FwpackSignaturesPassMinisignWithMinisignsTrustedComment) {
    Outcome r = pack("--sign " + key("a", "key") + " --proj K3");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "pkg.bin.minisig: signed by key ")) << r.out;
    // Neither temporary name may be left once both files are in place.
    EXPECT_FALSE(exists("pkg.bin.minisig.tmp"));
    EXPECT_FALSE(exists("pkg.bin.tmp"));
    // The release's fields follow minisign's own, and minisign reads them
    // back as the one line it signed.
    r = run("cd " + q(dir) + " && SOURCE_DATE_EPOCH=1700000000 " + fwpack +
            " -o pkg.bin --proj K3 --security-version 7 --sign a.key uImage");
    ASSERT_EQ(r.status, 0) << r.out;
    // minisign finds the signature by itself, as the package's name with ".minisig" added.
    r = run("minisign -V -p " + key("a", "pub") + " -m " + q(pkg));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(
        has(r.out, "Trusted comment: timestamp:1700000000\tfile:pkg.bin\thashed\tproject:K3\tsecurity_version:7\n"))
        << r.out;
    // fwinfo shows the comment escaped as the package's own texts, and the release it names.
    r = run(fwinfo + " --key " + key("a", "pub") + " " + q(pkg));
    EXPECT_EQ(r.status, 0) << r.out;
    // The tabs between the fields come out as \x09, which keeps the comment on one line of the
    // report.
    EXPECT_TRUE(has(r.out,
                    "comment    \"timestamp:1700000000\\x09file:pkg.bin\\x09hashed\\x09project:K3\\x09"
                    "security_version:7\"\nrelease    project K3, security version 7\n"))
        << r.out;
    // In JSON the project is a string and the security version a bare number, so the quotes are
    // part of the check.
    r = run(fwinfo + " --json --key " + key("a", "pub") + " " + q(pkg));
    EXPECT_TRUE(has(r.out, "\"project\": \"K3\"")) << r.out;
    EXPECT_TRUE(has(r.out, "\"security_version\": 7")) << r.out;
    // Without --proj the comment names no project, and fwpack says what a device does with it.
    r = run("cd " + q(dir) + " && SOURCE_DATE_EPOCH=1700000000 " + fwpack + " -o pkg.bin --sign a.key uImage 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "names no project (no --proj): a device that trusts keys refuses it")) << r.out;
    r = run("minisign -V -p " + key("a", "pub") + " -m " + q(pkg));
    // With no --security-version given, the field is still written, as 0.
    EXPECT_TRUE(has(r.out, "Trusted comment: timestamp:1700000000\tfile:pkg.bin\thashed\tsecurity_version:0\n"))
        << r.out;
    // What no device would take is refused before anything is written.
    struct Bad {
        const char *options;
        const char *says;
    } bad[] = {
        {"--proj K3 --security-version 4294967296", "is not a decimal number from 0 to 4294967295"},
        {"--proj K3 --security-version -1", "is not a decimal number"},
        {"--proj K3 --security-version 2 --trusted-comment x", "write \"security_version:N\" into the comment"},
        {"--proj 'K 3'", "holds a blank"},
        {"--trusted-comment 'project:K3\tproject:K4'", "names a project twice"},
    };
    // 4294967296 is one more than a 32-bit number can hold. Each of these is a fault of the
    // command line, so the status is 2 and not 1.
    for (const Bad &b : bad) {
        r = pack("--sign " + key("a", "key") + " " + b.options);
        EXPECT_EQ(r.status, 2) << b.options << "\n" << r.out;
        EXPECT_TRUE(has(r.out, b.says)) << b.options << "\n" << r.out;
    }

    // A comment given by hand replaces the default fields altogether. The single quotes are for
    // the shell and let the double quotes reach fwpack.
    ASSERT_EQ(pack("--sign " + key("a", "key") + " --trusted-comment 'release 7 \"rc\"'").status, 0);
    r = run("minisign -V -p " + key("a", "pub") + " -m " + q(pkg));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Trusted comment: release 7 \"rc\"\n")) << r.out;
    // Key b is a sound key that did not sign this package, so the signature has to fail under it.
    EXPECT_NE(run("minisign -V -p " + key("b", "pub") + " -m " + q(pkg)).status, 0) << "not by another key";
}

// minisign's encrypted keys cost a 1 GiB password derivation: one right
// password, one wrong.
TEST_F(SigningTools, AnEncryptedKeyTakesItsPasswordFromAFileOrTheEnvironmentAndAWrongOneWritesNothing) {
    // minisign asks for a new password twice, hence two lines. The pipe takes the place of the
    // empty stdin run() gives.
    ASSERT_EQ(run("cd " + q(dir) + " && printf \"s3cret\\ns3cret\\n\" | minisign -G -f -p e.pub -s e.key").status, 0);
    // The file ends in a newline that is not part of the password, so signing works only if fwpack
    // leaves it out.
    fwtest::write_file(dir + "/password", "s3cret\n");
    Outcome r = pack("--sign " + key("e", "key") + " --password-file " + q(dir + "/password"));
    // Too little memory for the key derivation is a limit of the machine, so the test is skipped
    // and not failed.
    if (r.status != 0 && has(r.out, "out of memory")) GTEST_SKIP() << r.out;
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(has(r.out, "s3cret")) << r.out;
    EXPECT_EQ(run("minisign -V -q -p " + key("e", "pub") + " -m " + q(pkg)).status, 0);

    ::unlink(pkg.c_str());
    ::unlink((pkg + ".minisig").c_str());
    // The package and signature of the first run were removed above, so any file found below was
    // written by this one.
    r = run("cd " + q(dir) + " && FW_PW=wrong " + fwpack + " -o pkg.bin --sign e.key --password-env FW_PW uImage");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "e.key: the secret key's checksum does not match (a wrong password")) << r.out;
    // The error text itself holds the word "wrong", so the search is for the password at the end
    // of a line.
    EXPECT_FALSE(has(r.out, "wrong\n")) << r.out;
    for (const char *name : {"pkg.bin", "pkg.bin.tmp", "pkg.bin.minisig", "pkg.bin.minisig.tmp"})
        EXPECT_FALSE(exists(name)) << name;
}

TEST_F(SigningTools, FwinfoKeyJudgesMinisignsSignatures) {
    ASSERT_EQ(pack("").status, 0);
    const std::string sig = pkg + ".minisig";
    // An assertion that fails in here leaves only the lambda; the calling test goes on.
    auto minisign_sign = [&](const char *k, const char *flags) {
        ASSERT_EQ(run("minisign -S " + std::string(flags) + " -s " + key(k, "key") + " -m " + q(pkg) +
                      " -t 'made by minisign'")
                      .status,
                  0);
    };
    // The prepare functions run in the loop, not when the table is built, and each puts the
    // signature file into the state its row needs.
    struct Case {
        const char *what;
        std::function<void()> prepare;
        int status;
        const char *says;
    } cases[] = {
        {"prehashed, by the key", [&] { minisign_sign("a", ""); }, 0, "signature  valid, by key "},
        // Shown as the device judges it: refused.
        {"legacy, by the key", [&] { minisign_sign("a", "-l"); }, 1,
         "a legacy signature (\"Ed\", made by minisign -l), which the device refuses"},
        {"by a key not given",
         [&] {
             // Key c is made here and never passed to fwinfo, so its signature is genuine but its
             // signer is unknown.
             ASSERT_EQ(run("cd " + q(dir) + " && minisign -G -W -f -p c.pub -s c.key").status, 0);
             minisign_sign("c", "");
         },
         1, "which is not trusted"},
        {"none", [&] { ::unlink(sig.c_str()); }, 1, "signature  MISSING: "},
        {"garbled",
         [&] {
             minisign_sign("a", "");
             std::string s = fwtest::read_file(sig);
             // The first line is the untrusted comment. Its newline plus 3 is the third character
             // of the base64 line below, and '#' is no base64 character.
             s[s.find('\n') + 3] = '#';
             fwtest::write_file(sig, s);
         },
         1, "not 74 bytes of base64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Key b is given first although a signs, so the valid row also shows that a key that does
        // not match does not end the search.
        const Outcome r = run(fwinfo + " --key " + key("b", "pub") + " --key " + key("a", "pub") + " " + q(pkg));
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
    }
    // The last row left a garbled signature, so the package is signed again before the JSON report
    // is read.
    minisign_sign("a", "");
    // The key is new on each run and its id cannot be known beforehand, so only its presence is
    // checked.
    const Outcome r = run(fwinfo + " --json --key " + key("a", "pub") + " " + q(pkg) +
                          " | python3 -c 'import json,sys; s=json.load(sys.stdin)[0][\"signature\"]; "
                          "print(s[\"verdict\"], s[\"trusted_comment\"], len(s[\"key_id\"]) > 0)'");
    EXPECT_EQ(r.out, "valid made by minisign True\n");
}

// Key files are read only when they are regular files of a key's size: a
// folder, a FIFO (which would block a plain open) or a device node (which
// would be read without end) is refused in words, by either tool.
TEST_F(SigningTools, KeysThatAreNoRegularFileOfAKeysSizeAreRefusedInWords) {
    // The package carries a good signature by a, so a refusal below comes from the key file.
    ASSERT_EQ(pack("--sign " + key("a", "key")).status, 0);
    ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    // The file begins with a complete, usable key, so only its size can be the reason to refuse
    // it.
    fwtest::write_file(dir + "/big.pub", fwtest::read_file(dir + "/a.pub") + std::string(5000, '#'));
    // "big.pub: 5" is the start of the size in the message: 5000 bytes plus a short key file gives
    // a number that begins with 5, whatever the key file's exact length.
    struct Case {
        const char *name, *says;
    } cases[] = {
        {"folder", "folder: not a regular file (a directory)"},
        {"fifo", "fifo: not a regular file (a FIFO)"},
        {"big.pub", "big.pub: 5"},
        {"zero", "zero: not a regular file (a character device)"},
    };
    // The same node as /dev/zero, made here; where nodes cannot be made
    // that case is left out.
    const bool have_zero = ::mknod((dir + "/zero").c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0;
    for (const Case &c : cases) {
        if (std::string(c.name) == "zero" && !have_zero) continue;
        SCOPED_TRACE(c.name);
        Outcome r = run(fwinfo + " --key " + q(dir + "/" + c.name) + " " + q(pkg));
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        // The words open the key file's first line, so finding them would mean that the file's
        // content was printed.
        EXPECT_FALSE(has(r.out, "untrusted comment")) << r.out;
        // The same file is now given as the secret key. The refusal must say the same and leave no
        // package.
        r = run("cd " + q(dir) + " && " + fwpack + " -o other.bin --sign " + c.name + " uImage");
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        EXPECT_FALSE(exists("other.bin"));
    }
    EXPECT_TRUE(has(run(fwinfo + " --key " + q(dir + "/big.pub") + " " + q(pkg)).out,
                    "longer than such a file can be (at most 4096)"));
}

// What fwpack signs, minisign reads back: the longest comment it takes, a
// default comment from an output name with a newline in it; an unsigned
// repack leaves no signature of the old package beside the new one.
TEST_F(SigningTools, FwpacksSignaturesStayReadableByMinisignAndNeverGoStale) {
    // 8173 bytes is the longest comment accepted. The same text with one more "c", 8174 bytes, is
    // a usage error further down.
    const std::string longest(8173, 'c');
    Outcome r = pack("--sign " + key("a", "key") + " --trusted-comment " + longest);
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("minisign -V -p " + key("a", "pub") + " -m " + q(pkg));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(has(r.out, "Trusted comment: " + longest + "\n"));
    r = pack("--sign " + key("a", "key") + " --trusted-comment " + longest + "c");
    EXPECT_EQ(r.status, 2) << r.out;
    EXPECT_TRUE(has(r.out, "longer than 8173 bytes (minisign's limit)")) << r.out;

    // A raw newline in the name would split the one-line trusted comment. It is written as the
    // four characters \x0a, so minisign still reads a single line.
    const std::string odd = dir + "/two\nlines.bin";
    r = run("cd " + q(dir) + " && SOURCE_DATE_EPOCH=1700000000 " + fwpack + " -o " + q(odd) + " --sign a.key uImage");
    ASSERT_EQ(r.status, 0) << r.out;
    r = run("minisign -V -p " + key("a", "pub") + " -m " + q(odd));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(
        has(r.out, "Trusted comment: timestamp:1700000000\tfile:two\\x0alines.bin\thashed\tsecurity_version:0\n"))
        << r.out;

    // The signature from the 8173-byte signing must still be there, or its absence after the
    // unsigned repack would prove nothing.
    ASSERT_TRUE(exists("pkg.bin.minisig"));
    r = pack("");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(exists("pkg.bin.minisig")) << "a signature of the earlier package stayed beside the new one";
    EXPECT_TRUE(exists("pkg.bin"));
    // An earlier signature that is one of the inputs is not removed: refused.
    fwtest::write_file(dir + "/pkg.bin.minisig", "kept");
    // Here the stale signature's name is also an input image, so removing it would destroy what
    // the user asked to pack. The text "kept" shows the file was left as it was.
    r = run("cd " + q(dir) + " && " + fwpack + " -o pkg.bin uImage pkg.bin.minisig");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(fwtest::read_file(dir + "/pkg.bin.minisig"), "kept");
}

TEST_F(SigningTools, SigningOptionsTheCommandLineGetsWrongAreUsageErrors) {
    // Some rows name a password file that does not exist. The combination is refused with 2, ahead
    // of any error about the file itself.
    const std::string options[] = {
        "--sign a.key -o -",
        "--trusted-comment x",
        "--password-file pw",
        "--sign a.key --password-file pw --password-env PW",
        "--sign a.key --trusted-comment \"$(printf \"two\\nlines\")\"",
    };
    for (const std::string &o : options) {
        SCOPED_TRACE(o);
        // The row's options come after "-o pkg.bin", so "-o -" in the first row replaces the
        // output name with standard output, which has no place beside it for a signature file.
        const Outcome r = run("cd " + q(dir) + " && " + fwpack + " -o pkg.bin uImage " + o);
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_TRUE(has(r.out, "Try 'fwpack --help'.")) << r.out;
        EXPECT_FALSE(exists("pkg.bin"));
    }
    // --key is the last argument and so has no value to take.
    const Outcome r = run(fwinfo + " --key");
    EXPECT_EQ(r.status, 2) << r.out;
}

TEST_F(SigningTools, ASignatureThatCannotBeWrittenLeavesNeitherFile) {
    // A directory under the signature's name makes that file impossible to write, while pkg.bin
    // alone could be written.
    ASSERT_EQ(::mkdir((pkg + ".minisig").c_str(), 0755), 0);
    Outcome r = pack("--sign " + key("a", "key"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "pkg.bin.minisig: the output exists and is a directory")) << r.out;
    // The package must not be left without its signature, so it is missing too.
    EXPECT_FALSE(exists("pkg.bin"));
    // The directory still stands in the signature's place, yet the message names the missing key
    // file.
    r = pack("--sign " + key("missing", "key"));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(has(r.out, "missing.key: No such file or directory")) << r.out;
    EXPECT_FALSE(exists("pkg.bin"));
}

}  // namespace
