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

struct SignedDevice : RecoveryDevice {
    TestKey trusted, stranger;
    SignedDevice() { root.write("/etc/fw_keys/release.pub", trusted.public_file()); }
    std::string pkg() const { return path("/mnt/mmc/pkg.bin"); }
    std::string sig() const { return pkg() + ".minisig"; }
    void sign(const TestKey &key) const { write_file(sig(), key.sign(pkg())); }
};

struct Outcome {
    int result;
    std::vector<std::string> calls;
    std::string err;
};

Outcome recover(SignedDevice &d) {
    std::string arg0 = "fw_recovery", arg1 = "pkg.bin";
    char *argv[] = {arg0.data(), arg1.data(), nullptr};
    TappedOs os(d.root.os);
    testing::internal::CaptureStderr();
    const int r = fw::recover(2, argv);
    std::string err = testing::internal::GetCapturedStderr();
    return {r, os.finish(), err};
}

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

const RefusalCase kRefusals[] = {
    {"unsigned", [](SignedDevice &) {}, "no signature beside the package"},
    {"signed by a key the device does not trust", [](SignedDevice &d) { d.sign(d.stranger); }, "which is not trusted"},
    {"an image changed and its CRC recomputed, the old signature kept",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         std::string kernel = d.kernel;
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
         s[s.find('\n') + 5] = '!';
         write_file(d.sig(), s);
     },
     "not 74 bytes of base64"},
    {"a key file that is no key",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         d.root.write("/etc/fw_keys/broken.pub", "untrusted comment: x\nnot base64\n");
     },
     "trusted key unreadable"},
    // What "cp release.pub /etc/fw_keys" makes where the folder is missing.
    {"the key file where its folder belongs",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         remove_tree(d.root.path("/etc/fw_keys"));
         d.root.write("/etc/fw_keys", d.trusted.public_file());
     },
     "not a folder"},
    {"a link to nothing at the key path",
     [](SignedDevice &d) {
         d.sign(d.trusted);
         remove_tree(d.root.path("/etc/fw_keys"));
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
        EXPECT_FALSE(any_starts(run.calls, "system(pv")) << testing::PrintToString(run.calls);
        EXPECT_FALSE(any_starts(run.calls, "system(dd")) << testing::PrintToString(run.calls);
        ASSERT_FALSE(run.calls.empty());
        EXPECT_EQ(run.calls[run.calls.size() - 3], "out(fw_check_signature(" + d.pkg() +
                                                       ") failed \nfw_start_recovery(pkg.bin) failed \n"
                                                       "Display Type : 3\n)");
        EXPECT_EQ(d.root.read("/dev/uimage"), std::string(kPartitionBytes, '\0'));
        EXPECT_EQ(d.root.read("/dev/mmcblk0boot0"), std::string(512, '\0'));
        const std::string picture = d.root.read("/fw_gui_rimage_damaged_fw.raw");
        EXPECT_EQ(peek(d.root, kPictureMem, picture.size()), picture);
    }
}

TEST(RecoverySignature, APackageSignedByATrustedKeyIsFlashed) {
    SignedDevice d;
    d.root.write("/etc/fw_keys/older.pub", d.stranger.public_file());
    d.sign(d.trusted);
    const Outcome run = recover(d);
    EXPECT_EQ(run.result, 0);
    EXPECT_NE(run.err.find("fw_check_signature(): signed by trusted key " + d.trusted.id() + " \n"), std::string::npos)
        << run.err;
    EXPECT_TRUE(any_starts(run.calls, "system(pv -tpreb '" + d.pkg() + "'")) << testing::PrintToString(run.calls);
}

TEST(RecoverySignature, AGoodSignatureExcusesNoEntryFault) {
    SignedDevice d;
    write_file(d.pkg(), make_package({}, 0));
    d.sign(d.trusted);
    const Outcome run = recover(d);
    EXPECT_EQ(run.result, -3);
    EXPECT_EQ(run.err.find("fw_check_signature"), std::string::npos) << "refused before the signature is read";
}

}  // namespace
}  // namespace fwtest

#endif  // FW_HAVE_SIGNATURES
