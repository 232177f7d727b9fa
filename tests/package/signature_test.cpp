// SPDX-License-Identifier: MIT
// Package signatures against the keys a device trusts, with keys and
// signatures made by Debian's minisign (and ours checked by it), under a
// device root.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "fwupgrade.h"
#ifdef FW_HAVE_SIGNATURES
#include <sodium.h>
#endif
#include "package/checked_images.h"
#include "package/minisign.h"
#include "package/signature.h"
#include "package/signature_check.h"
#include "package/signed_release.h"
#include "support/device_root.h"
#include "support/package_bytes.h"

#ifdef FW_HAVE_SIGNATURES

namespace {

using fwtest::read_file;
using fwtest::write_file;

// Checks package signatures from both sides: signatures by the minisign program against the
// library's verdict, and the library's signatures against minisign. The fixture puts a sound
// package on the card of a device root and makes two key pairs outside it; trust() installs a
// public key and sign() writes the signature beside the package. fw_check_signature() and a
// progress-mode fw_verify_file() then judge the same files. Later tests cover the project and
// security version a signed comment must satisfy. Commands run inside single quotes in sh(), so
// they can use only double quotes themselves. A build without signature support compiles one test
// of its own instead.
int sh(const std::string &line) { return std::system(("sh -c '" + line + "' </dev/null >/dev/null 2>&1").c_str()); }

// An empty keys member marks that minisign is absent, in which case neither key pair nor package
// exists. The tests therefore run REQUIRE_MINISIGN() before anything else.
class SignatureTest : public ::testing::Test {
protected:
    SignatureTest() {
        if (!fwtest::have_program("minisign")) return;
        keys = fwtest::make_temp_dir("keys");
        // Two unencrypted key pairs: the trusted one and a stranger's.
        for (const char *k : {"a", "b"})
            EXPECT_EQ(sh("cd " + keys + " && minisign -G -W -f -p " + k + ".pub -s " + k + ".key"), 0);
        package = root.path("/mnt/mmc/pkg.bin");
        root.write("/mnt/mmc/pkg.bin", fwtest::sound_package());
        // sign() puts project:K3 in the trusted comment, and this file must name the same project
        // or a valid signature is still refused by verification.
        root.write("/etc/fw_project", "K3\n");
    }
    // The directory exists only if the constructor got past its minisign check; with an empty path
    // there is nothing to remove.
    ~SignatureTest() override {
        if (!keys.empty()) fwtest::remove_tree(keys);
    }
    // Keys add up: a second call with another name leaves the first key trusted. Only the public
    // half goes under the device root.
    void trust(const char *k) {
        root.write(std::string("/etc/fw_keys/") + k + ".pub", read_file(keys + "/" + k + ".pub"));
    }
    // Signs the package as it is on disk at this moment, so a test that changes the bytes must
    // call it again to have them covered. printf runs in the shell to turn \t into the real tab
    // that separates the fields of the comment.
    void sign(const char *k, const char *flags = "") {
        ASSERT_EQ(sh("minisign -S " + std::string(flags) + " -s " + keys + "/" + k + ".key -m " + package +
                     " -t \"$(printf \"release-7\\tproject:K3\")\""),
                  0);
    }
    std::string signature() const { return read_file(package + ".minisig"); }
    void set_signature(const std::string &text) const { write_file(package + ".minisig", text); }

    fwtest::DeviceRoot root;
    std::string keys, package;
};

// A macro and not a function, because GTEST_SKIP() returns from the function it stands in and has
// to leave the test body itself.
#define REQUIRE_MINISIGN() \
    if (keys.empty()) GTEST_SKIP() << "minisign is not installed"

TEST_F(SignatureTest, ADeviceWithoutKeysChecksNothing) {
    REQUIRE_MINISIGN();
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_NO_TRUSTED_KEY);
    root.mkdirs("/etc/fw_keys");
    // Neither an empty folder nor a hidden file in it counts as a key, even though this one's
    // content is no key at all.
    root.write("/etc/fw_keys/.hidden", "not a key");
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_NO_TRUSTED_KEY);
}

// Only nothing at the key path means "no key"; whatever else stands there
// refuses, so a misplaced key never turns checking off.
TEST_F(SignatureTest, AnythingAtTheKeyPathButAReadableDirectoryRefusesEveryPackage) {
    REQUIRE_MINISIGN();
    // One signature serves all rows: the loop rebuilds only /etc, while package and signature stay
    // on the card.
    sign("a");
    const std::string at = root.path("/etc/fw_keys");
    const std::string pub = read_file(keys + "/a.pub");
    struct Case {
        const char *what;
        std::function<void()> make;
        int result;
    } cases[] = {
        {"nothing", [] {}, FW_SIG_NO_TRUSTED_KEY},
        {"the key file itself, where its folder belongs", [&] { write_file(at, pub); }, FW_SIG_BAD_KEY},
        {"a link to nothing", [&] { ASSERT_EQ(::symlink("/nowhere/fw_keys", at.c_str()), 0); }, FW_SIG_BAD_KEY},
        {"a link to the key file",
         [&] {
             root.write("/etc/a.pub", pub);
             // A relative target is resolved from the link's own folder and so stays inside the
             // device root. An absolute one would point into the host's /etc.
             ASSERT_EQ(::symlink("a.pub", at.c_str()), 0);
         },
         FW_SIG_BAD_KEY},
        {"a link to a folder with the key",
         [&] {
             root.write("/etc/keys/a.pub", pub);
             ASSERT_EQ(::symlink("keys", at.c_str()), 0);
         },
         FW_SIG_VALID},
        {"the folder with the key", [&] { root.write("/etc/fw_keys/a.pub", pub); }, FW_SIG_VALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Whatever the previous row left at the key path has to go first, or symlink() would fail
        // on the existing name and the rows would affect each other.
        fwtest::remove_tree(root.path("/etc"));
        root.mkdirs("/etc");
        root.write("/etc/fw_project", "K3\n");
        c.make();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fw_check_signature("pkg.bin"), c.result);
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.result == FW_SIG_BAD_KEY) {
            EXPECT_NE(err.find("fw_check_signature(): trusted key unreadable: " + at), std::string::npos) << err;
        }
        // A progress-mode verification reads the same path.
        testing::internal::CaptureStderr();
        // No key and a valid signature both let verification pass; only the unreadable key path
        // makes it fail.
        EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), c.result == FW_SIG_BAD_KEY ? -1 : 0);
        EXPECT_EQ(fp, nullptr) << "the shared stream pointer outlived its stream";
        const std::string verify_err = testing::internal::GetCapturedStderr();
        if (c.result == FW_SIG_BAD_KEY) {
            EXPECT_NE(verify_err.find("[SIGNATURE] trusted key unreadable: " + at), std::string::npos) << verify_err;
        }
    }
}

TEST_F(SignatureTest, MinisignsDefaultSignaturesByATrustedKeyPass) {
    REQUIRE_MINISIGN();
    // The signer's key is installed beside a second one, so the check has to find the key that
    // matches and cannot just try the first.
    trust("b");
    trust("a");
    sign("a");
    // The signature line is base64 and starts with the two algorithm letters: "ED" encodes to a
    // text beginning with RU, the legacy "Ed" to one beginning with RW.
    EXPECT_NE(signature().find("\nRU"), std::string::npos) << "minisign -S signs prehashed (\"ED\") by default";
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_VALID);
    std::vector<fw::minisign::PublicKey> trusted;
    std::string cause;
    ASSERT_EQ(fw::load_trusted_keys(root.path("/etc/fw_keys"), trusted, cause), 2);
    const fw::SignatureReport r = fw::check_signature(package, trusted, nullptr);
    EXPECT_EQ(r.trusted_comment, "release-7\tproject:K3");
    // The key id is compared with the one minisign wrote in the comment of its public key file,
    // which also pins how the id is formatted.
    EXPECT_NE(read_file(keys + "/a.pub").find("public key " + r.key_id), std::string::npos);
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), 0);
}

// A legacy signature covers the package itself, not its hash: checking one
// would need the whole package in memory. Refused, by a trusted key too,
// in words that say why.
TEST_F(SignatureTest, LegacySignaturesAreRefusedEvenByATrustedKey) {
    REQUIRE_MINISIGN();
    trust("a");
    sign("a", "-l");
    EXPECT_NE(signature().find("\nRW"), std::string::npos) << "minisign -l signs legacy (\"Ed\")";
    // One capture spans both calls. They report the same cause, and the prefixes tell them apart:
    // the function name for one, [SIGNATURE] for the other.
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_INVALID);
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), -1);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string cause =
        "pkg.bin.minisig: a legacy signature (\"Ed\", made by minisign -l), which the device refuses";
    EXPECT_NE(err.find("fw_check_signature(): " + root.path("/mnt/mmc/") + cause), std::string::npos) << err;
    EXPECT_NE(err.find("[SIGNATURE] " + root.path("/mnt/mmc/") + cause), std::string::npos) << err;
}

TEST_F(SignatureTest, EveryDamageIsRefusedWithItsOwnResult) {
    REQUIRE_MINISIGN();
    trust("a");
    sign("a");
    // Copies are taken up front because the loop below overwrites both files on disk.
    const std::string good = signature(), sound = read_file(package);
    std::string forged = sound;
    forged[200] ^= 1;
    std::string other_comment = good;
    // The replacement has the same length, so nothing but the signed comment text differs. The
    // package itself still matches its signature, which leaves minisign's second signature, the
    // one over the comment, to catch it.
    other_comment.replace(other_comment.find("release-7"), 9, "release-8");
    // An empty signature string means that the file is deleted, so the row for an empty signature
    // file has to use a lone newline.
    struct Case {
        const char *what;
        std::string package, signature;
        int result;
    } cases[] = {
        {"sound", sound, good, FW_SIG_VALID},
        {"no signature", sound, "", FW_SIG_MISSING},
        {"an image byte changed, the old signature kept", forged, good, FW_SIG_INVALID},
        {"the trusted comment changed", sound, other_comment, FW_SIG_INVALID},
        {"the signature file cut", sound, good.substr(0, good.size() / 2), FW_SIG_INVALID},
        {"a garbled signature line", sound, good.substr(0, 60) + "!!" + good.substr(62), FW_SIG_INVALID},
        {"an empty signature file", sound, "\n", FW_SIG_INVALID},
    };
    for (const Case &c : cases) {
        write_file(package, c.package);
        if (c.signature.empty())
            ::unlink((package + ".minisig").c_str());
        else
            set_signature(c.signature);
        EXPECT_EQ(fw_check_signature(package.c_str()), c.result) << c.what;
    }
    // The last row left a broken signature behind, and the bytes are restored so that signing with
    // key b differs from the sound case in the signer alone.
    write_file(package, sound);
    sign("b");
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_INVALID) << "by a key the device does not trust";
    // A good key is still installed, yet one broken key file decides the result, and it outranks
    // the foreign signature that is also present.
    root.write("/etc/fw_keys/broken.pub", "untrusted comment: x\nnot base64\n");
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_BAD_KEY);
}

TEST_F(SignatureTest, AProgressModeVerificationChecksTheSignatureFromTheSameRead) {
    REQUIRE_MINISIGN();
    // Kept without the trailer so that the changed trailer and the wrong CRC can both be built
    // from it later.
    const std::string sound = read_file(package);
    // Bytes behind the last image are signed too.
    write_file(package, sound + "trailer");
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), 0) << "no trusted key: as always";
    trust("a");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), -1) << "unsigned";
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[SIGNATURE] "), std::string::npos);
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 0), 0) << "quick mode reads no image and checks no signature";
    sign("a");
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), 0);
    // Same length, last letter changed. Image data and CRC are untouched, so only a signature over
    // the whole file can notice.
    write_file(package, sound + "trailex");
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), -1) << "a changed trailer";
    // A package signed as it stands whose CRC is wrong is refused for its CRC.
    std::string bad_crc = sound;
    // The change is made before signing, so the signature is valid for these bytes and the image
    // CRC is the check left to fail.
    bad_crc[200] ^= 1;
    write_file(package, bad_crc);
    sign("a");
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[IMG-CRC32]"), std::string::npos);
}

// Both signed reads (progress mode, and the quick mode's own check) leave
// each image's Poly1305 tag: the tag of the same bytes read again, never
// of other bytes. The images span several of the read's pieces.
TEST_F(SignatureTest, TheSignedReadsLeaveEachImagesTagOfTheBytesTheyRead) {
    REQUIRE_MINISIGN();
    fwtest::PackageSpec spec = fwtest::sound_spec();
    std::string big(300 * 1024 + 11, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 2654435761u >> 13);
    spec.images.push_back(big);
    spec.images.push_back(big.substr(7, 129 * 1024));
    write_file(package, fwtest::package_bytes(spec) + "trailer");
    const std::vector<fw_image_entry> dir = fwtest::directory_for(spec);
    trust("a");
    sign("a");
    auto tag_of = [](const std::string &bytes) {
        fw::ImageHasher h(fw::DigestKind::poly1305);
        h.update(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        return h.final();
    };
    const std::function<bool()> reads[] = {
        [] { return fw_verify_file("pkg.bin", nullptr, 1) == 0; },
        [] { return fw::check_device_signature("pkg.bin", nullptr) == FW_SIG_VALID; },
    };
    for (size_t r = 0; r < 2; ++r) {
        SCOPED_TRACE(r == 0 ? "progress mode" : "quick mode's check");
        fw::forget_checked_package();
        ASSERT_TRUE(reads[r]());
        for (size_t k = 0; k < dir.size(); ++k) {
            SCOPED_TRACE(k);
            const fw::CheckedImage *seen = nullptr;
            ASSERT_EQ(fw::find_checked_image(package, dir[k], &seen), fw::CheckedLookup::found);
            EXPECT_EQ(seen->digest.kind, fw::DigestKind::poly1305);
            EXPECT_EQ(seen->digest, tag_of(spec.images[k]));
            std::string other = spec.images[k];
            other[other.size() / 2] ^= 1;
            EXPECT_NE(seen->digest, tag_of(other));
            EXPECT_NE(seen->digest, tag_of(spec.images[k] + "x"));
        }
    }
    fw::forget_checked_package();
}

// Bytes this process has read so far, as the kernel counts them; -1 where
// it does not say.
long long bytes_read() {
    // rchar counts the bytes returned by read calls, including those served from the page cache,
    // so a package written just before is still measured. Access through a memory mapping would
    // not be counted.
    FILE *f = std::fopen("/proc/self/io", "r");
    if (!f) return -1;
    char line[128];
    // Stays -1 when no line matches, the same answer as for a file that cannot be opened; the
    // caller skips on any negative value.
    long long n = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "rchar: %lld", &n) == 1) break;
    std::fclose(f);
    return n;
}

// A stranger's signature is refused on its key id alone: the package is
// neither read nor hashed for it, by either check.
TEST_F(SignatureTest, TheKeyIdIsComparedBeforeAnyOfThePackageIsRead) {
    REQUIRE_MINISIGN();
    if (bytes_read() < 0) GTEST_SKIP() << "no /proc/self/io";
    // 8388608 bytes against the 65536 allowed for a stranger. The gap leaves room for reading
    // keys, signature and /proc/self/io itself without blurring the result.
    const size_t size = 8u << 20;
    write_file(package, fwtest::sound_package() + std::string(size, 'x'));
    trust("a");
    for (const char *k : {"b", "a"}) {
        SCOPED_TRACE(k);
        sign(k);
        const bool trusted = std::string(k) == "a";
        testing::internal::CaptureStderr();
        const long long before = bytes_read();
        EXPECT_EQ(fw_check_signature("pkg.bin"), trusted ? FW_SIG_VALID : FW_SIG_INVALID);
        // Taken before the captured stderr is fetched, since fetching reads the text back from a
        // file and would add to the count.
        const long long read = bytes_read() - before;
        testing::internal::GetCapturedStderr();
        if (trusted)
            EXPECT_GE(read, static_cast<long long>(size)) << "the measure sees the package read";
        else
            EXPECT_LT(read, 64 * 1024) << "the package was read for a stranger's signature";
        // The riding check hashes nothing for a stranger.
        fw::RidingSignatureCheck riding;
        // The calls depend on each other in this order: keys first, then the signature, and only
        // then does sink() tell whether hashing is wanted. A null sink is the sign for a key id
        // that is not trusted.
        ASSERT_TRUE(riding.load_keys(nullptr));
        ASSERT_TRUE(riding.needed());
        riding.read_signature("pkg.bin");
        EXPECT_EQ(riding.sink() != nullptr, trusted);
    }
}

TEST_F(SignatureTest, OurSignaturesPassMinisignAndEncryptedKeysNeedTheirPassword) {
    REQUIRE_MINISIGN();
    // minisign asks for the password twice when it makes a key, hence the two lines. The pipe
    // takes the place of the /dev/null that sh() puts on standard input.
    ASSERT_EQ(sh("cd " + keys + " && printf \"pw\\npw\\n\" | minisign -G -f -p e.pub -s e.key"), 0);
    fw::minisign::SecretKey key;
    bool needs = false;
    std::string error;
    const std::string text = read_file(keys + "/e.key");
    // Without a password the parse fails but sets needs, which lets a caller tell "ask for the
    // password" from a broken file.
    EXPECT_FALSE(fw::minisign::parse_secret_key(text, nullptr, key, needs, error));
    EXPECT_TRUE(needs);
    // One derivation of minisign's costly password hash (1 GiB): a 32-bit
    // emulated run may not have the memory.
    const std::string right = "pw";
    error.clear();
    const bool opened = fw::minisign::parse_secret_key(text, &right, key, needs, error);
    // Only lack of memory skips the test; any other reason for not opening the key falls through
    // to the assertion and fails.
    if (!opened && error.find("out of memory") != std::string::npos) GTEST_SKIP() << error;
    ASSERT_TRUE(opened) << error;
    // A damaged key shows as a checksum mismatch, as a wrong password does.
    ASSERT_EQ(sh("cd " + keys + " && minisign -G -W -f -p w.pub -s w.key"), 0);
    std::string damaged = read_file(keys + "/w.key");
    // Swaps one base64 letter for another near the end of the text. The file still decodes, so the
    // fault is found by the key's checksum, and picking B when the letter is already A makes sure
    // something changes.
    damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
    fw::minisign::SecretKey unused;
    EXPECT_FALSE(fw::minisign::parse_secret_key(damaged, nullptr, unused, needs, error));
    EXPECT_NE(error.find("wrong password"), std::string::npos) << error;
    // minisign's file is cut to the length of ours, so the comparison covers what the library
    // writes and ignores any bytes that follow in the other.
    EXPECT_EQ(fw::minisign::public_key_file(key),
              read_file(keys + "/e.pub").substr(0, fw::minisign::public_key_file(key).size()));

    uint8_t prehash[fw::minisign::kPrehashBytes];
    ASSERT_TRUE(fw::prehash_file(package, prehash));
    set_signature(fw::minisign::sign_prehashed(key, prehash, "made by fwpack"));
    EXPECT_EQ(sh("minisign -V -q -p " + keys + "/e.pub -m " + package), 0);
    std::string forged = read_file(package);
    // The second minisign run must fail on the changed byte; without it the success before could
    // come from a command that accepts anything.
    forged[100] ^= 4;
    write_file(package, forged);
    EXPECT_NE(sh("minisign -V -q -p " + keys + "/e.pub -m " + package), 0);
}

// libsodium picks its fastest BLAKE2b for the CPU in sodium_init(); a hash
// begun before it runs the portable code. In a fresh process (the
// "threadsafe" death-test style runs the statement in a new one), the
// first hash must find the library already started (sodium_init() then
// answers 1, "already done").
TEST(Prehash, TheSignatureLibraryIsStartedBeforeTheFirstHash) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 only if sodium_init() answers 1. A first start (0) or a failure (-1)
    // both become exit code 3 and fail the test.
    EXPECT_EXIT(
        {
            fw::minisign::Prehash hash;
            hash.update("x", 1);
            std::_Exit(sodium_init() == 1 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// What a device that trusts keys makes of a valid signature's trusted
// comment, its project file and its minimum, with and without the
// upgrader's own project.
TEST(SignedRelease, TheProjectAndTheMinimumDecideWhetherASignedReleaseIsTaken) {
    // A row gives the signed comment and the state of the device, and nullptr leaves the
    // corresponding file out. Numbers must be wholly decimal and fit 32 bits: "4a" is refused
    // rather than read as 4, and 4294967296 is one more than the largest value allowed. The
    // upgrader's project can stand in for a missing project file, but where both exist they must
    // agree.
    struct Case {
        const char *what;
        const char *comment;
        const char *project_file;  // nullptr: none
        const char *min_file;      // nullptr: none
        const char *upgrader;      // nullptr: the recovery
        const char *refusal;       // "" when taken
    } cases[] = {
        {"fwpack's default", "timestamp:1\tfile:p\thashed\tproject:K3\tsecurity_version:4", "K3\n", "4\n", nullptr, ""},
        {"no version reads as 0", "project:K3", "K3", nullptr, nullptr, ""},
        {"no version, a minimum of 1", "project:K3", "K3", "1", nullptr, "security version 0 is below"},
        {"below the minimum", "project:K3\tsecurity_version:3", "K3", "4", nullptr, "is below the device's minimum 4"},
        {"another project", "project:K4\tsecurity_version:9", "K3", nullptr, nullptr, "signed for project K4"},
        {"no project field", "security_version:9", "K3", nullptr, nullptr, "names no project"},
        {"a project field twice", "project:K3\tproject:K4", "K3", nullptr, nullptr, "names a project twice"},
        {"a version that is no number", "project:K3\tsecurity_version:4a", "K3", nullptr, nullptr,
         "is not a decimal number"},
        {"a version past 32 bits", "project:K3\tsecurity_version:4294967296", "K3", nullptr, nullptr,
         "is not a decimal number"},
        {"a field that only begins like one", "myproject:K3\tproject:K3", "K3", nullptr, nullptr, ""},
        {"the recovery without a project file", "project:K3", nullptr, nullptr, nullptr, "names no project"},
        {"the upgrader's project alone", "project:K3", nullptr, nullptr, "K3", ""},
        {"the upgrader and the device file agree", "project:K3", "K3", nullptr, "K3", ""},
        {"the upgrader and the device file disagree", "project:K3", "K3", nullptr, "K4",
         "is not the upgrader's project K4"},
        {"a minimum that is no number", "project:K3", "K3", "-1", nullptr, "minimum security version is unreadable"},
        {"a project file of two words", "project:K3", "K3 K4", nullptr, nullptr, "holds a blank"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each row, so that a project or minimum file from one row cannot decide
        // the next.
        fwtest::DeviceRoot root;
        root.mkdirs("/etc");
        if (c.project_file) root.write("/etc/fw_project", c.project_file);
        if (c.min_file) root.write("/etc/fw_min_security_version", c.min_file);
        fw::SignedRelease release;
        // An empty string means that the release is taken; otherwise the text is the reason, of
        // which the row holds a fragment.
        const std::string why = fw::release_refusal(c.comment, c.upgrader, release);
        if (*c.refusal == '\0')
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    }
}

// The minimum is replaced whole, and through a link the link stays and
// the file it names changes.
TEST(SignedRelease, TheMinimumIsStoredWholeAndThroughALink) {
    fwtest::DeviceRoot root;
    root.mkdirs("/etc");
    root.mkdirs("/data");
    std::string cause;
    // Preset to 9 so that the 0 expected for a device without the file has to come from the call.
    uint64_t min = 9;
    ASSERT_TRUE(fw::read_min_security_version(min, cause)) << cause;
    EXPECT_EQ(min, 0u);
    ASSERT_TRUE(fw::store_min_security_version(7, cause)) << cause;
    EXPECT_EQ(root.read("/etc/fw_min_security_version"), "7\n");
    ::unlink(root.path("/etc/fw_min_security_version").c_str());
    root.write("/data/min", "3\n");
    // The target is relative to /etc, which keeps it under the device root and leads to the
    // /data/min written above.
    ASSERT_EQ(::symlink("../data/min", root.path("/etc/fw_min_security_version").c_str()), 0);
    ASSERT_TRUE(fw::read_min_security_version(min, cause)) << cause;
    EXPECT_EQ(min, 3u);
    ASSERT_TRUE(fw::store_min_security_version(8, cause)) << cause;
    EXPECT_EQ(root.read("/data/min"), "8\n");
    // readlink() adds no NUL, so the zeroed array and the size less one supply it. It also fails
    // on a regular file, so a positive result proves that storing did not replace the link.
    char target[64] = {};
    EXPECT_GT(::readlink(root.path("/etc/fw_min_security_version").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../data/min");
}

// A device's own links are absolute ("/data/min"): under a device root they
// lead to the device's /data, never the workstation's. One that names
// nothing (storage not mounted) is unreadable, not "no minimum".
TEST(SignedRelease, AnAbsoluteLinkStaysInsideTheDeviceRoot) {
    fwtest::DeviceRoot root;
    root.mkdirs("/etc");
    root.mkdirs("/data/fw");
    root.write("/data/fw/min", "5\n");
    // Two links on the way, the second relative to where the first led.
    ASSERT_EQ(::symlink("/data/fw", root.path("/data/current").c_str()), 0);
    ASSERT_EQ(::symlink("/data/current/./min", root.path("/etc/fw_min_security_version").c_str()), 0);
    std::string cause;
    uint64_t min = 0;
    ASSERT_TRUE(fw::read_min_security_version(min, cause)) << cause;
    EXPECT_EQ(min, 5u);
    ASSERT_TRUE(fw::store_min_security_version(6, cause)) << cause;
    EXPECT_EQ(root.read("/data/fw/min"), "6\n");

    ::unlink(root.path("/data/fw/min").c_str());
    EXPECT_FALSE(fw::read_min_security_version(min, cause));
    EXPECT_NE(cause.find("/data/fw/min"), std::string::npos) << cause;

    // Links that go round are refused, not followed for ever.
    ::unlink(root.path("/data/current").c_str());
    ASSERT_EQ(::symlink("/etc/fw_min_security_version", root.path("/data/current").c_str()), 0);
    EXPECT_FALSE(fw::read_min_security_version(min, cause));
    EXPECT_FALSE(fw::store_min_security_version(7, cause));
}

}  // namespace

#else  // a build without signatures

// Without the signature code a device that trusts keys must get a refusal of its own,
// FW_SIG_UNSUPPORTED, instead of being treated as one without keys. Hidden files are ignored here
// as well, so .hidden alone leaves the result at no trusted key.
TEST(SignatureTest, ABuildWithoutSignaturesRefusesADeviceThatTrustsKeys) {
    fwtest::DeviceRoot root;
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_NO_TRUSTED_KEY);
    root.write("/etc/fw_keys/.hidden", "");
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_NO_TRUSTED_KEY);
    root.write("/etc/fw_keys/team.pub", "untrusted comment: a key\n");
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_UNSUPPORTED);
    // A file where the folder belongs is refused too, never taken for no key.
    fwtest::remove_tree(root.path("/etc/fw_keys"));
    // The package is needed only from here on, since the calls above are decided by the key
    // folder. With the folder gone verification passes, which shows that the later -1 comes from
    // the file put in its place.
    root.write("/mnt/mmc/pkg.bin", fwtest::sound_package());
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), 0);
    root.write("/etc/fw_keys", "untrusted comment: a key\n");
    EXPECT_EQ(fw_check_signature("pkg.bin"), FW_SIG_BAD_KEY);
    EXPECT_EQ(fw_verify_file("pkg.bin", nullptr, 1), -1);
}

#endif  // FW_HAVE_SIGNATURES
