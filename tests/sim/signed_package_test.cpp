// SPDX-License-Identifier: MIT
// A simulated device that trusts a key (fwsim --trust), on both layouts:
// packages signed by Debian's minisign are recovered and upgraded; an
// unsigned, wrongly signed or forged package is refused by the recovery
// and by the upgrade with nothing written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "sim/devices/device.h"
#include "sim/devices/layout.h"
#include "sim_fixture.h"

namespace {

const fwsim::LayoutRow *const kEmmc = simtest::layout("emmc");
const fwsim::LayoutRow *const kNand = simtest::layout("nand");

using simtest::Outcome;

int sh(const std::string &line) { return std::system(("sh -c '" + line + "' </dev/null >/dev/null 2>&1").c_str()); }

class SignedPackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!simtest::have_program("minisign")) GTEST_SKIP() << "minisign is not installed";
        if (!simtest::have_program("pv") || !simtest::have_program("dd")) GTEST_SKIP() << "pv or dd is not installed";
        if (std::string why = simtest::cannot_start_programs(); !why.empty()) GTEST_SKIP() << why;
#ifndef FW_HAVE_SIGNATURES
        if (!without_signatures) GTEST_SKIP() << "built without signatures (FW_SIGNATURES=OFF)";
#endif
        work = fwtest::make_temp_dir("signed");
        // The device's key and a stranger's.
        for (const char *k : {"trusted", "stranger"})
            ASSERT_EQ(sh("cd " + work + " && minisign -G -W -f -p " + k + ".pub -s " + k + ".key"), 0);
    }
    void TearDown() override {
        if (!work.empty() && std::getenv("FWTEST_KEEP") == nullptr) fwtest::remove_tree(work);
    }

public:
    // A kernel-only package for the layout, in the order of its image table,
    // made for the layout's project.
    std::string package(const fwsim::LayoutRow *layout, uint32_t seed = 1) {
        fwtest::write_file(work + "/uImage", fwtest::uimage(simtest::noise(300 * 1024 + 17 - 64, seed)));
        fwtest::write_file(work + "/manifest", "uImage uImage 1.0 none\n");
        fwtest::write_file(work + "/imagetab", layout->imagetab);
        project = layout->project;
        const std::string out = work + "/pkg.bin";
        const Outcome r = simtest::run(simtest::kFwpack, {"-o", out, "--proj", project, "--manifest",
                                                          work + "/manifest", "--imagetab", work + "/imagetab"});
        EXPECT_EQ(r.status, 0) << r.output;
        return out;
    }
    std::string project;  // the project of the last package made
    // Signed by minisign with the fields fwpack writes: the layout's project,
    // security version 3; comment replaces them.
    void sign(const std::string &pkg, const char *key, std::string comment = "") {
        if (comment.empty()) comment = "release\\tproject:" + project + "\\tsecurity_version:3";
        ASSERT_EQ(sh("minisign -S -s " + work + "/" + key + ".key -m " + pkg + " -t \"$(printf \"" + comment + "\")\""),
                  0);
    }
    std::vector<std::string> extra;  // further fwsim options (--min-version N, --fault F)
    bool trust = true;               // the device trusts the key "trusted"
    // fwsim COMMAND on a device of the layout that trusts the key; the JSON
    // report in json.
    Outcome fwsim(const std::string &command, const fwsim::LayoutRow *layout, const std::string &pkg,
                  std::string &json) {
        const std::string report = work + "/report.json";
        ::unlink(report.c_str());
        std::vector<std::string> args = {command, "--layout", layout->name, "--json", report};
        if (trust) args.insert(args.end(), {"--trust", work + "/trusted.pub"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(pkg);
        const Outcome r = simtest::run(simtest::kFwsim, args);
        json = fwtest::read_file(report);
        return r;
    }
    static bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

    std::string work;
    // Set by the test that runs in a build without signatures.
    bool without_signatures = false;
};

const fwsim::LayoutRow *const kLayouts[] = {kEmmc, kNand};
const char *const kCommands[] = {"recovery", "upgrade"};

TEST_F(SignedPackageTest, APackageSignedByMinisignWithATrustedKeyIsRecoveredAndUpgraded) {
    for (const fwsim::LayoutRow *layout : kLayouts) {
        const std::string pkg = package(layout);
        sign(pkg, "trusted");
        for (const char *command : kCommands) {
            SCOPED_TRACE(std::string(command) + " on " + layout->name);
            std::string json;
            const Outcome r = fwsim(command, layout, pkg, json);
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_TRUE(has(json, "\"changed\": true")) << "the kernel was written";
        }
    }
}

struct Refusal {
    const char *what;
    // Leaves the package (signed as it was made, by the trusted key) as the case wants it.
    std::function<void(SignedPackageTest &, const std::string &pkg, const fwsim::LayoutRow *)> damage;
    const char *cause;  // in the device's message
};

const Refusal kRefusals[] = {
    {"unsigned",
     [](SignedPackageTest &, const std::string &pkg, const fwsim::LayoutRow *) {
         ::unlink((pkg + ".minisig").c_str());
     },
     "no signature beside the package"},
    {"signed by a key the device does not trust",
     [](SignedPackageTest &t, const std::string &pkg, const fwsim::LayoutRow *) { t.sign(pkg, "stranger"); },
     "which is not trusted"},
    {"an image changed and its CRC recomputed, the old signature kept",
     [](SignedPackageTest &t, const std::string &pkg, const fwsim::LayoutRow *layout) {
         // fwpack removes the old signature of a package it makes again
         // unsigned: the old one is put back, as a forger would.
         const std::string old_signature = fwtest::read_file(pkg + ".minisig");
         t.package(layout, 99);
         fwtest::write_file(pkg + ".minisig", old_signature);
     },
     "does not match the package"},
    {"the signature file cut",
     [](SignedPackageTest &, const std::string &pkg, const fwsim::LayoutRow *) {
         const std::string s = fwtest::read_file(pkg + ".minisig");
         fwtest::write_file(pkg + ".minisig", s.substr(0, s.size() / 2));
     },
     "not a signature file"},
    {"a garbled signature line",
     [](SignedPackageTest &, const std::string &pkg, const fwsim::LayoutRow *) {
         std::string s = fwtest::read_file(pkg + ".minisig");
         s[s.find('\n') + 10] = '*';
         fwtest::write_file(pkg + ".minisig", s);
     },
     "not 74 bytes of base64"},
    // Validly signed, but not a release the device takes.
    {"signed for another project",
     [](SignedPackageTest &t, const std::string &pkg, const fwsim::LayoutRow *) {
         t.sign(pkg, "trusted", "project:OTHER\\tsecurity_version:3");
     },
     "signed for project OTHER, not for this device's project"},
    {"signed with a comment that names no project",
     [](SignedPackageTest &t, const std::string &pkg, const fwsim::LayoutRow *) {
         t.sign(pkg, "trusted", "release 7");
     },
     "the trusted comment names no project"},
    {"a security version below the device's minimum",
     [](SignedPackageTest &t, const std::string &, const fwsim::LayoutRow *) {
         t.extra = {"--min-version", "4"};
     },
     "security version 3 is below the device's minimum 4 (/etc/fw_min_security_version)"},
};

TEST_F(SignedPackageTest, AnUnsignedWronglySignedOrForgedPackageIsRefusedWithNothingWritten) {
    for (const Refusal &c : kRefusals) {
        for (const fwsim::LayoutRow *layout : kLayouts) {
            const std::string pkg = package(layout);
            sign(pkg, "trusted");
            extra.clear();
            c.damage(*this, pkg, layout);
            for (const char *command : kCommands) {
                SCOPED_TRACE(std::string(c.what) + ": " + command + " on " + layout->name);
                std::string json;
                const Outcome r = fwsim(command, layout, pkg, json);
                EXPECT_EQ(r.status, 1) << r.output;
                EXPECT_TRUE(has(r.output, c.cause)) << r.output;
                ASSERT_FALSE(json.empty()) << r.output;
                EXPECT_FALSE(has(json, "\"changed\": true")) << json;
                // The cause as the module printed it, in the report's
                // result and in the JSON document.
                if (std::string(command) == "recovery") {
                    EXPECT_TRUE(has(r.output, "fw_check_signature(): ")) << r.output;
                    EXPECT_TRUE(has(r.output, "-3: recovery failed (fw_check_signature(): ")) << r.output;
                    EXPECT_TRUE(has(json, "\"code\": -3")) << json;
                    EXPECT_TRUE(has(json, "\"message\": \"fw_check_signature(): ")) << json;
                    EXPECT_TRUE(has(json, "\"picture_type\": 3")) << json;
                } else {
                    EXPECT_TRUE(has(r.output, "[SIGNATURE] ")) << r.output;
                    EXPECT_TRUE(has(r.output, "step 1 (verify")) << r.output;
                    EXPECT_TRUE(has(r.output, "\ncause       [SIGNATURE] ")) << r.output;
                    EXPECT_TRUE(has(json, "\"cause\": \"[SIGNATURE] ")) << json;
                }
                EXPECT_TRUE(has(json, c.cause)) << json;
            }
        }
    }
}

// Signed as they stand, by the trusted key: the upgrade still refuses a
// wrong CRC at its verification and a kernel too long for its partition at
// its preflight.
TEST_F(SignedPackageTest, AGoodSignatureExcusesNoWrongCrcAndNoFailedPreflight) {
    std::string pkg = package(kEmmc);
    std::string bytes = fwtest::read_file(pkg);
    bytes[bytes.size() - 5] ^= 1;
    fwtest::write_file(pkg, bytes);
    sign(pkg, "trusted");
    std::string json;
    Outcome r = fwsim("upgrade", kEmmc, pkg, json);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "[IMG-CRC32]")) << r.output;
    EXPECT_FALSE(has(r.output, "[SIGNATURE]")) << r.output;

    fwtest::write_file(work + "/uImage", fwtest::uimage(simtest::noise(17 * 1024 * 1024 - 64, 3)));
    ASSERT_EQ(simtest::run(simtest::kFwpack, {"-o", pkg, "--proj", project, "--manifest", work + "/manifest",
                                              "--imagetab", work + "/imagetab"})
                  .status,
              0);
    sign(pkg, "trusted");
    r = fwsim("upgrade", kEmmc, pkg, json);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_TRUE(has(r.output, "step 3 (preflight")) << r.output;
    EXPECT_FALSE(has(json, "\"changed\": true")) << json;
}

// The minimum rises to the package's security version after a run that
// succeeded, never after one that failed or lost its power, and the reports
// say so.
TEST_F(SignedPackageTest, TheMinimumRisesOnlyAfterASuccessfulRecoveryOrUpgrade) {
    for (const fwsim::LayoutRow *layout : kLayouts) {
        const std::string pkg = package(layout);
        sign(pkg, "trusted");
        for (const char *command : kCommands) {
            struct Case {
                std::vector<std::string> options;
                int status;
                const char *after;
            } cases[] = {
                {{"--min-version", "2"}, 0, "\"after\": 3\n"},
                {{"--min-version", "3"}, 0, "\"after\": 3\n"},
                {{"--min-version", "2", "--fault", "fail=" + std::string(layout->find("uImage")->node)},
                 1,
                 "\"after\": 2\n"},
                {{"--min-version", "2", "--cut", "1"}, 1, "\"after\": 2\n"},
            };
            for (const Case &c : cases) {
                SCOPED_TRACE(std::string(command) + " on " + layout->name + " with " + c.options.back());
                extra = c.options;
                std::string json;
                const Outcome r = fwsim(command, layout, pkg, json);
                EXPECT_EQ(r.status, c.status) << r.output;
                EXPECT_TRUE(has(json, "\"before\": " + extra[1] + ",")) << json;
                EXPECT_TRUE(has(json, c.after)) << json;
                EXPECT_TRUE(has(json, "\"project\": \"" + project + "\"")) << json;
                EXPECT_TRUE(has(r.output, "minimum security version /etc/fw_min_security_version: before " + extra[1]))
                    << r.output;
            }
        }
    }
    extra.clear();
}

#ifndef FW_HAVE_SIGNATURES
class SignedPackageWithoutSignatures : public SignedPackageTest {
public:
    SignedPackageWithoutSignatures() { without_signatures = true; }
};

TEST_F(SignedPackageWithoutSignatures, ABuildWithoutSignaturesRefusesEvenAGoodSignatureOnADeviceWithKeys) {
    for (const fwsim::LayoutRow *layout : kLayouts) {
        const std::string pkg = package(layout);
        sign(pkg, "trusted");
        for (const char *command : kCommands) {
            SCOPED_TRACE(std::string(command) + " on " + layout->name);
            std::string json;
            const Outcome r = fwsim(command, layout, pkg, json);
            EXPECT_EQ(r.status, 1) << r.output;
            EXPECT_TRUE(has(r.output, "this build cannot check signatures")) << r.output;
            EXPECT_FALSE(has(json, "\"changed\": true")) << json;
        }
    }
}
#endif

TEST_F(SignedPackageTest, TrustWithoutAKeyOrWithTwoKeysOfOneNameIsRefused) {
    const std::string pkg = package(kEmmc);
    Outcome r = simtest::run(simtest::kFwsim, {"recovery", pkg, "--trust"});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(has(r.output, "fwsim: --trust needs a value")) << r.output;
    ::mkdir((work + "/other").c_str(), 0755);
    fwtest::write_file(work + "/other/trusted.pub", fwtest::read_file(work + "/stranger.pub"));
    r = simtest::run(simtest::kFwsim,
                     {"upgrade", "--trust", work + "/trusted.pub", "--trust", work + "/other/trusted.pub", pkg});
    EXPECT_EQ(r.status, 2) << r.output;
    EXPECT_TRUE(has(r.output, "--trust: two keys named trusted.pub")) << r.output;
}

TEST_F(SignedPackageTest, ADeviceThatTrustsNoKeyIgnoresASignatureBesideThePackage) {
    for (const fwsim::LayoutRow *layout : kLayouts) {
        const std::string pkg = package(layout);
        sign(pkg, "stranger");
        for (const char *command : kCommands) {
            SCOPED_TRACE(std::string(command) + " on " + layout->name);
            const Outcome r = simtest::run(simtest::kFwsim, {command, "--layout", layout->name, pkg});
            EXPECT_EQ(r.status, 0) << r.output;
            EXPECT_FALSE(has(r.output, "signature")) << r.output;
        }
    }
}

}  // namespace

namespace {

// The bytes the device's kernel partition ("uImage" in its table) begins
// with, under a kept device root.
std::string kernel_partition_start(const std::string &root, size_t bytes) {
    const std::string table = fwtest::read_file(root + "/etc/parttab");
    for (size_t at = 0; at < table.size();) {
        const size_t end = std::min(table.find('\n', at), table.size());
        const std::string line = table.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 7, "uImage ") != 0) continue;
        const size_t from = 7, to = line.find(' ', from);
        return fwtest::read_file(line.substr(from, to - from)).substr(0, bytes);
    }
    return "";
}

// A card that answers with another package once the checks are done (the
// other package's kernel is as sound, but not the one checked or signed):
// the recovery writes the kernel its checks read and kept, the upgrade
// fails at the write that meets other bytes and wipes what it wrote. On
// neither layout, with or without a trusted key, is the other kernel on
// the device after a run.
TEST_F(SignedPackageTest, APackageChangedAfterTheChecksIsNeverWrittenAsASuccess) {
    for (const fwsim::LayoutRow *layout : kLayouts) {
        const std::string other = work + "/other.bin";
        fwtest::write_file(other, fwtest::read_file(package(layout, 99)));
        const std::string other_kernel = fwtest::uimage(simtest::noise(300 * 1024 + 17 - 64, 99));
        const std::string pkg = package(layout, 1);
        const std::string kernel = fwtest::uimage(simtest::noise(300 * 1024 + 17 - 64, 1));
        sign(pkg, "trusted");
        for (bool keys : {true, false}) {
            trust = keys;
            for (const char *command : kCommands) {
                SCOPED_TRACE(std::string(command) + " on " + layout->name + (keys ? ", trusted key" : ", no key"));
                const std::string root = work + "/device-" + layout->name + "-" + command + (keys ? "-k" : "");
                extra = {"--root", root, "--fault", "swap-package=" + other};
                std::string json;
                const Outcome r = fwsim(command, layout, pkg, json);
                const std::string start = kernel_partition_start(root, kernel.size());
                EXPECT_NE(start, other_kernel) << "the other package's kernel is on the device";
                if (std::string(command) == "recovery") {
                    EXPECT_EQ(r.status, 0) << r.output;
                    EXPECT_TRUE(start == kernel) << "the checked kernel is written";
                } else {
                    EXPECT_EQ(r.status, 1) << r.output;
                    EXPECT_TRUE(has(r.output, "is not the image that was checked")) << r.output;
                    EXPECT_TRUE(has(r.output, keys ? "Poly1305" : "CRC-32")) << r.output;
                    // Wiped: no image header for the boot loader to start.
                    const std::string head = start.substr(0, 64);
                    EXPECT_TRUE(head == std::string(64, '\0') || head == std::string(64, '\xFF')) << "not wiped";
                }
            }
        }
        trust = true;
        extra.clear();
    }
}

}  // namespace
