// SPDX-License-Identifier: MIT
// The recovery on a device that trusts a key: a package that is not signed
// by a trusted key is refused as damaged firmware (-3) before anything is
// written, the cause named; a signed one is flashed as always.
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

#include "fwupgrade.h"
#include "recovery/recovery.h"
#include "recovery_device.h"
#include "support/test_key.h"

#ifdef FW_HAVE_SIGNATURES

namespace fwtest {
namespace {

// Sets up a recovery device that trusts one key and belongs to project K3, its package left
// unsigned until sign() is called. The constructor puts only the public half of trusted under
// /etc/fw_keys, so a signature by stranger matches no key there. A test takes a fresh device,
// signs or alters it and passes it to recover(), then compares the result, the recorded calls and
// the error text, and reads the device's files to see what was written.
struct SignedDevice : RecoveryDevice {
    TestKey trusted, stranger;
    SignedDevice() {
        root.write("/etc/fw_keys/release.pub", trusted.public_file());
        root.write("/etc/fw_project", "K3\n");
    }
    std::string pkg() const { return path("/mnt/mmc/pkg.bin"); }
    std::string sig() const { return pkg() + ".minisig"; }
    // Signed as fwpack signs a release of the device's project.
    void sign(const TestKey &key, const std::string &comment =
                                      "timestamp:1\tfile:pkg.bin\thashed\tproject:K3\t"
                                      "security_version:4") const {
        // The signature holds for the package as it stands at this call, so a test that wants a
        // valid one replaces the package before signing, and a test that wants a mismatch replaces
        // it afterwards.
        write_file(sig(), key.sign(pkg(), comment));
    }
};

struct Outcome {
    int result;
    std::vector<std::string> calls;
    std::string err;
};

Outcome recover(SignedDevice &d) {
    std::string arg0 = "fw_recovery", arg1 = "pkg.bin";
    // The arguments live in local strings because argv needs writable characters that last through
    // the call; the closing nullptr is not counted in the 2 passed below.
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    TappedOs os(d.root.os);
    testing::internal::CaptureStderr();
    const int r = fw::recover(2, argv);
    // Ends the capture begun above. gtest allows one stderr capture at a time, so the next run
    // would abort if this one stayed open.
    std::string err = testing::internal::GetCapturedStderr();
    return {r, os.finish(), err};
}

// Position 0 makes rfind test the start of the call only: "system(dd" matches "system(dd if=x)"
// but not the same text inside a logged message.
bool any_starts(const std::vector<std::string> &calls, const std::string &prefix) {
    for (const std::string &c : calls)
        if (c.rfind(prefix, 0) == 0) return true;
    return false;
}

struct RefusalCase {
    const char *what;
    std::function<void(SignedDevice &)> setup;
    const char *cause;  // in fw_check_signature's message
};

// A fresh device has no signature, so each row about another cause signs first; without that it
// would be refused for the missing signature instead.
const RefusalCase kRefusals[] = {
    {"unsigned", [](SignedDevice &) {}, "no signature beside the package"},
    {"signed by a key the device does not trust", [](SignedDevice &d) { d.sign(d.stranger); }, "which is not trusted"},
    {"an image changed and its CRC recomputed, the old signature kept",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         std::string kernel = d.kernel;
         // One flipped bit is enough. The package is then built anew around the changed kernel,
         // which leaves the old signature as the only thing that disagrees.
         kernel[100] ^= 1;
         write_file(d.pkg(), make_package({kernel, noise(100, 2)}, 2));
     },
     "does not match the package"},
    {"the signature file cut",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         const std::string s = read_file(d.sig());
         write_file(d.sig(), s.substr(0, s.size() / 2));
     },
     "not a signature file"},
    {"a garbled signature line",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         std::string s = read_file(d.sig());
         // The first newline ends the comment line, so 5 past it is the fifth character of the
         // signature line. '!' is outside the base64 alphabet, and the line keeps its length.
         s[s.find('\n') + 5] = '!';
         write_file(d.sig(), s);
     },
     "not 74 bytes of base64"},
    {"a key file that is no key",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         // The good release.pub stays beside this file and did sign the package: one unreadable
         // key is enough to refuse.
         d.root.write("/etc/fw_keys/broken.pub", "untrusted comment: x\nnot base64\n");
     },
     "trusted key unreadable"},
    // What "cp release.pub /etc/fw_keys" makes where the folder is missing.
    {"the key file where its folder belongs",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         // The constructor made a folder here, which has to go before a plain file can take its
         // name.
         remove_tree(d.root.path("/etc/fw_keys"));
         d.root.write("/etc/fw_keys", d.trusted.public_file());
     },
     "not a folder"},
    // Validly signed, but not a release this device takes.
    {"signed for another project", [](SignedDevice &d) { d.sign(d.trusted, "project:K4\tsecurity_version:4"); },
     "signed for project K4, not for this device's project K3"},
    {"a trusted comment that names no project", [](SignedDevice &d) { d.sign(d.trusted, "release 7"); },
     "the trusted comment names no project"},
    {"a security version below the device's minimum",
     [](SignedDevice &d) {
         // The default comment carries security_version:4, so a minimum of 5 is the smallest that
         // refuses it.
         d.sign(d.trusted);
         d.root.write("/etc/fw_min_security_version", "5\n");
     },
     "security version 4 is below the device's minimum 5 (/etc/fw_min_security_version)"},
    {"no security version, the device's minimum above 0",
     [](SignedDevice &d) {
         // A comment without a version counts as version 0, which a minimum of 1 already shuts
         // out.
         d.sign(d.trusted, "project:K3");
         d.root.write("/etc/fw_min_security_version", "1\n");
     },
     "security version 0 is below the device's minimum 1"},
    {"a minimum that is no number",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         d.root.write("/etc/fw_min_security_version", "four\n");
     },
     "the device's minimum security version is unreadable"},
    {"a device without a project",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         ::unlink(d.root.path("/etc/fw_project").c_str());
     },
     "the device names no project (/etc/fw_project)"},
    {"a link to nothing at the key path",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         remove_tree(d.root.path("/etc/fw_keys"));
         // A failed ASSERT_EQ returns from this lambda only, not from the test that called it.
         ASSERT_EQ(::symlink("/media/keys", d.root.path("/etc/fw_keys").c_str()), 0);
     },
     "a link to nothing"},
};

TEST(RecoverySignature, APackageNotSignedByATrustedKeyIsRefusedBeforeAnythingIsWritten) {
    for (const RefusalCase &c : kRefusals) {
        SCOPED_TRACE(c.what);
        SignedDevice d;
        c.setup(d);
        const Outcome run = recover(d);
        EXPECT_EQ(run.result, -3);
        EXPECT_NE(run.err.find(std::string("fw_check_signature(): ")), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.cause), std::string::npos) << run.err;
        // Mounted, then refused: no command wrote a partition.
        EXPECT_FALSE(any_starts(run.calls, "write_command(")) << testing::PrintToString(run.calls);
        EXPECT_FALSE(any_starts(run.calls, "system(dd")) << testing::PrintToString(run.calls);
        ASSERT_FALSE(run.calls.empty());
        // The failure text is the third call from the end, with two more calls recorded after it.
        EXPECT_EQ(run.calls[run.calls.size() - 3], "out(fw_check_signature(" + d.pkg() +
                                                       ") failed \nfw_start_recovery(pkg.bin) failed \n"
                                                       "Display Type : 3\n)");
        // Reading the partitions themselves catches a write that the command prefixes above would
        // not match; both must still be all zeros.
        EXPECT_EQ(d.root.read("/dev/uimage"), std::string(kPartitionBytes, '\0'));
        EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), std::string(512, '\0'));
        // The damaged-firmware picture must lie in picture memory byte for byte, so the refusal is
        // also shown on the display.
        const std::string picture = d.root.read("/fw_gui_rimage_damaged_fw.raw");
        EXPECT_EQ(peek(d.root, kPictureMem, picture.size()), picture);
    }
}

TEST(RecoverySignature, APackageSignedByATrustedKeyIsFlashed) {
    SignedDevice d;
    // With two trusted keys on the device, the check has to find the one that made the signature,
    // and the message must name its id.
    d.root.write("/etc/fw_keys/older.pub", d.stranger.public_file());
    d.sign(d.trusted);
    const Outcome run = recover(d);
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.err.find("fw_check_signature(): signed by trusted key " + d.trusted.id() + " \n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(any_starts(run.calls, "write_command(pv -tpreb -s 3000 | dd of=")) << testing::PrintToString(run.calls);
    // Exactly one entry: the kernel was fed once, whole and unchanged.
    EXPECT_EQ(d.root.os.fed, std::vector<std::string>{d.kernel});
}

// The card answers with another package once the checks are done (by
// fault, or by design): the kernel written is the one the checks read,
// with or without trusted keys, and the card is not read for it again.
TEST(RecoverySignature, APackageChangedAfterTheChecksStillFlashesTheCheckedKernel) {
    class SwappingOs : public TappedOs {
    public:
        SwappingOs(fwtest::RecordingOs &inner, std::function<void()> swap) : TappedOs(inner), swap_(std::move(swap)) {}
        // Swaps the card's package just before the first write command is passed on, after the
        // checks and before the kernel's bytes are taken from source. Clearing swap_ keeps it to
        // one swap.
        int write_command(const char *c, const std::function<size_t(const uint8_t **)> &source) override {
            if (swap_) swap_();
            swap_ = nullptr;
            return TappedOs::write_command(c, source);
        }

    private:
        std::function<void()> swap_;
    };
    for (bool keys : {true, false}) {
        SCOPED_TRACE(keys ? "trusted key" : "no key");
        SignedDevice d;
        d.sign(d.trusted);
        // Only the key file goes; the folder stays empty and the signature stays beside the
        // package.
        if (!keys) std::remove(d.path("/etc/fw_keys/release.pub").c_str());
        // 64 bytes of header and 2936 of noise make 3000, the size the flash command above gives
        // to pv, so length alone cannot tell this kernel from the real one.
        const std::string forged = uimage(noise(3000 - 64, 77));
        std::string arg0 = "fw_recovery", arg1 = "pkg.bin";
        char *argv[] = {arg0.data(), arg1.data(), nullptr};
        int r;
        {
            SwappingOs os(d.root.os, [&] {
                d.root.write("/mnt/mmc/pkg.bin", make_package({forged, noise(100, 2)}, 2));
            });
            testing::internal::CaptureStderr();
            r = fw::recover(2, argv);
            testing::internal::GetCapturedStderr();
            os.finish();
        }
        EXPECT_EQ(r, 0);
        // An empty list fails too, so a run that never reached the write, and so never swapped,
        // cannot pass.
        EXPECT_EQ(d.root.os.fed, std::vector<std::string>{d.kernel});
    }
}

// The minimum rises to the package's version only once the kernel is
// written; a run that fails at the write keeps it, and a lower version
// never lowers it.
TEST(RecoverySignature, TheMinimumRisesOnlyAfterASuccessfulFlash) {
    // The package is always version 4. A minimum above that has no row here, as it is refused
    // before the flash.
    struct Case {
        const char *what;
        const char *before;  // the file's text, nullptr for none
        bool write_fails;
        int result;
        const char *after;
    } cases[] = {
        {"no minimum yet", nullptr, false, 0, "4\n"},
        {"a lower minimum", "2\n", false, 0, "4\n"},
        {"the same minimum", "4\n", false, 0, "4\n"},
        {"the kernel write fails", "2\n", true, -5, "2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SignedDevice d;
        if (c.before) d.root.write("/etc/fw_min_security_version", c.before);
        d.sign(d.trusted);
        // Matches the start of the kernel's flash command, so the checks pass and the run fails at
        // the write with -5.
        if (c.write_fails) d.root.os.fail_commands("pv -tpreb", 1);
        const Outcome run = recover(d);
        EXPECT_EQ(run.result, c.result) << run.err;
        EXPECT_EQ(d.root.read("/etc/fw_min_security_version"), c.after ? c.after : "");
    }
}

TEST(RecoverySignature, AGoodSignatureExcusesNoEntryFault) {
    SignedDevice d;
    // A package without images, replaced before signing so that the signature itself is good.
    write_file(d.pkg(), make_package({}, 0));
    d.sign(d.trusted);
    const Outcome run = recover(d);
    // A bad signature gives -3 as well, so only the missing message below shows that the entries
    // were what refused it.
    EXPECT_EQ(run.result, -3);
    EXPECT_EQ(run.err.find("fw_check_signature"), std::string::npos) << "refused before the signature is read";
}

}  // namespace
}  // namespace fwtest

#endif  // FW_HAVE_SIGNATURES
