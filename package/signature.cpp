// SPDX-License-Identifier: MIT
#include "package/signature.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/root.h"
#include "os/unique_fd.h"
#include "package/checked_images.h"
#include "package/digest_thread.h"
#include "package/package_path.h"
#include "package/signature_check.h"
#include "package/signed_release.h"
#include "package/small_file.h"
#include "package/trusted_key_dir.h"
#include "package/verify.h"

namespace fw {
namespace {

// A signature file is four lines, the trusted comment at most 8 KiB:
// anything longer is not one.
constexpr size_t kSignatureFileMax = minisign::kTrustedCommentMax + 4096;

}  // namespace

// Returns the number of keys loaded, 0 when the directory names none, or a negative value with
// cause set. One key file that cannot be read or parsed fails the whole load instead of being
// skipped. The keys parsed before it stay in the vector, so a caller must go by the return value
// and not by what keys holds.
int load_trusted_keys(const std::string &dir, std::vector<minisign::PublicKey> &keys, std::string &cause) {
    keys.clear();
    std::vector<std::string> names;
    const int there = trusted_key_names(dir, names, cause);
    if (there <= 0) return there;
    for (const std::string &name : names) {
        const std::string path = dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
        std::string text, error;
        minisign::PublicKey key;
        if (!read_regular_file(path, kKeyFileMax, text, cause)) return -1;
        if (!minisign::parse_public_key(text, key, error)) {
            cause = path + ": " + error;
            return -1;
        }
        keys.push_back(key);
    }
    return static_cast<int>(keys.size());
}

namespace {

// The process's image key: drawn once, never written anywhere, so no tag
// this process takes can be predicted or matched from outside it.
const uint8_t *image_key() {
    static uint8_t key[crypto_onetimeauth_KEYBYTES];
    static std::once_flag drawn;
    // Tags can be compared only when they were taken under the same key, so threads that get here
    // together must still end up with one draw. The drawing needs libsodium started, which
    // make_image_mac() sees to before it builds a SodiumImageMac.
    std::call_once(drawn, [] { randombytes_buf(key, sizeof key); });
    return key;
}

class SodiumImageMac final : public ImageMac {
public:
    SodiumImageMac() { crypto_onetimeauth_init(&state_, image_key()); }
    // The state is derived from the process's image key, so it is wiped. sodium_memzero is used
    // because a plain memset of an object about to die may be optimized away.
    ~SodiumImageMac() override { sodium_memzero(&state_, sizeof state_); }
    void update(const uint8_t *bytes, size_t size) override { crypto_onetimeauth_update(&state_, bytes, size); }
    void final(uint8_t out[kImageTagBytes]) override { crypto_onetimeauth_final(&state_, out); }

private:
    static_assert(crypto_onetimeauth_BYTES == kImageTagBytes, "a Poly1305 tag");
    crypto_onetimeauth_state state_;
};

}  // namespace

// Null when libsodium cannot start, so the caller has to test the result. The start comes first
// because the constructor may be what draws the image key.
std::unique_ptr<ImageMac> make_image_mac() {
    if (!minisign::crypto_ready()) return nullptr;
    return std::unique_ptr<ImageMac>(new SodiumImageMac);
}

bool prehash_file(const std::string &path, uint8_t out[minisign::kPrehashBytes]) {
    return prehash_file(path, out, nullptr);
}

// Hashes the file in one pass and shows the same bytes, in file order, to the watch if there is
// one. out is written only on success; a failed open or read returns false and leaves it
// untouched.
bool prehash_file(const std::string &path, uint8_t out[minisign::kPrehashBytes], PackageWatch *watch) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    minisign::Prehash hash;
    // Without digests to compute for the watch, a second thread would gain nothing: one loop feeds
    // the hash and then the watch, if any.
    if (watch == nullptr || !watch->hashes()) {
        std::vector<uint8_t> buf(PieceThread::kPieceBytes);
        for (;;) {
            const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n < 0) return false;
            if (n == 0) break;
            hash.update(buf.data(), static_cast<size_t>(n));
            if (watch) watch->take(buf.data(), static_cast<size_t>(n));
        }
        hash.final(out);
        return true;
    }
    // The hash and the watch's digests each on a thread of its own, from
    // the pieces this read fills.
    PieceThread pieces({ByteSink{[](void *context, const uint8_t *bytes, size_t size) {
                                     static_cast<minisign::Prehash *>(context)->update(bytes, size);
                                 },
                                 &hash},
                        ByteSink{[](void *context, const uint8_t *bytes, size_t size) {
                                     static_cast<PackageWatch *>(context)->take(bytes, size);
                                 },
                                 watch}});
    for (;;) {
        uint8_t *p = pieces.piece();
        const ssize_t n = ::read(fd.get(), p, PieceThread::kPieceBytes);
        if (n <= 0) {
            // End of file and a read error both close the sequence with an empty piece and drain
            // it before leaving the loop. hash.final() below must not run while pieces still wait
            // to be hashed, or the result would cover only part of the file.
            pieces.hand(0);
            pieces.drain();
            if (n < 0) return false;
            break;
        }
        pieces.hand(static_cast<size_t>(n));
    }
    hash.final(out);
    return true;
}

// Settles everything that can be decided without the package's bytes. On false, m.report holds the
// result and its cause. On true, m.key is set but nothing is proven yet: judge_signature() has to
// follow with the file's hash. m.key points into keys, so that vector must outlive m and must not
// grow meanwhile.
bool match_signature(const std::string &package, const std::vector<minisign::PublicKey> &keys, SignatureMatch &m) {
    SignatureReport &r = m.report;
    r = SignatureReport();
    m.key = nullptr;
    // Tested before libsodium is started, so a device without keys gets FW_SIG_NO_TRUSTED_KEY even
    // where the library could not start.
    if (keys.empty()) {
        r.result = FW_SIG_NO_TRUSTED_KEY;
        r.cause = "no key is trusted";
        return false;
    }
    if (!minisign::crypto_ready()) {
        r.result = FW_SIG_INVALID;
        r.cause = "the signature library could not start";
        return false;
    }
    m.package_path = package_path(package.c_str());
    r.signature_path = m.package_path + minisign::kSignatureSuffix;
    std::string text;
    struct stat st;
    // Only ENOENT counts as a missing signature. Another stat failure falls through to the read
    // below, which reports FW_SIG_INVALID with its own cause.
    if (::stat(r.signature_path.c_str(), &st) != 0 && errno == ENOENT) {
        r.result = FW_SIG_MISSING;
        r.cause = r.signature_path + ": no signature beside the package";
        return false;
    }
    std::string error;
    if (!read_regular_file(r.signature_path, kSignatureFileMax, text, r.cause)) {
        r.result = FW_SIG_INVALID;
        return false;
    }
    if (!minisign::parse_signature(text, m.signature, error)) {
        r.result = FW_SIG_INVALID;
        r.cause = r.signature_path + ": " + error;
        return false;
    }
    r.key_id = minisign::key_id_text(m.signature.key_id);
    // A legacy signature covers the package itself, which the check would
    // have to hold in memory whole: the device takes prehashed ones only.
    if (!m.signature.prehashed) {
        r.result = FW_SIG_INVALID;
        r.cause = r.signature_path +
                  ": a legacy signature (\"Ed\", made by minisign -l), which the device refuses: "
                  "sign with minisign -S without -l, or fwpack --sign";
        return false;
    }
    // The key id is compared before any byte of the package is read or
    // hashed: a signature by a stranger costs the device nothing.
    for (const minisign::PublicKey &key : keys) {
        // The id merely selects the key and proves nothing; the proof is left to
        // minisign::verify(). If two trusted keys share an id, the first in the list is the one
        // tried.
        if (std::memcmp(key.key_id, m.signature.key_id, minisign::kKeyIdBytes) == 0) {
            m.key = &key;
            break;
        }
    }
    if (m.key == nullptr) {
        r.result = FW_SIG_INVALID;
        r.cause = r.signature_path + ": signed by key " + r.key_id + ", which is not trusted";
        return false;
    }
    return true;
}

// Call it only after match_signature() returned true, since m.key is dereferenced without a test.
// The report starts as a copy of the match's, which keeps the signature path and key id for the
// messages. The message argument stays empty because legacy signatures, which would need the whole
// file, were refused in the match.
SignatureReport judge_signature(const SignatureMatch &m, const uint8_t prehash[minisign::kPrehashBytes]) {
    SignatureReport r = m.report;
    switch (minisign::verify(*m.key, m.signature, prehash, {})) {
    case minisign::Verdict::valid:
        r.result = FW_SIG_VALID;
        // Copied only once the verdict is valid, so judge_release() never acts on a comment whose
        // signature did not hold.
        r.trusted_comment = m.signature.trusted_comment;
        return r;
    case minisign::Verdict::other_key:  // not after a match; refused all the same
    case minisign::Verdict::bad_signature:
        r.result = FW_SIG_INVALID;
        r.cause = m.package_path + ": the signature by key " + r.key_id + " does not match the package";
        return r;
    case minisign::Verdict::bad_trusted_comment:
        r.result = FW_SIG_INVALID;
        r.cause = r.signature_path + ": the trusted comment was changed after signing";
        return r;
    }
    // Reached only if the verdict is none of the values above; the answer is then a refusal.
    r.result = FW_SIG_INVALID;
    return r;
}

SignatureReport check_signature(const std::string &package, const std::vector<minisign::PublicKey> &keys,
                                const uint8_t *prehash) {
    return check_signature(package, keys, prehash, nullptr);
}

// With a null prehash the package is read and hashed here, and the watch follows that read. With a
// prehash from the caller the package is not read, so the watch is fed nothing.
SignatureReport check_signature(const std::string &package, const std::vector<minisign::PublicKey> &keys,
                                const uint8_t *prehash, PackageWatch *watch) {
    SignatureMatch m;
    if (!match_signature(package, keys, m)) return m.report;
    uint8_t own_prehash[minisign::kPrehashBytes];
    if (prehash == nullptr) {
        if (!prehash_file(m.package_path, own_prehash, watch)) {
            SignatureReport r = m.report;
            r.result = FW_SIG_INVALID;
            r.cause = m.package_path + ": cannot be read to check its signature";
            return r;
        }
        prehash = own_prehash;
    }
    return judge_signature(m, prehash);
}

}  // namespace fw

namespace fw {
namespace {

// A device that trusts keys installs a validly signed package only for its
// own project and at or above its minimum security version: r turns
// invalid with the cause otherwise; an accepted release is noted for the
// minimum's rise after the install.
void judge_release(SignatureReport &r, const std::string &package, const char *upgrader_project) {
    // An earlier refusal keeps its own result and cause, and no release is noted for it.
    if (r.result != FW_SIG_VALID) return;
    SignedRelease release;
    const std::string why = release_refusal(r.trusted_comment, upgrader_project, release);
    if (why.empty()) {
        note_accepted_release(package, release);
        return;
    }
    r.result = FW_SIG_INVALID;
    r.cause = r.signature_path + ": " + why;
}

}  // namespace

int check_device_signature(const char *path, const char *upgrader_project) {
    // A capture of -1 keeps no image and makes the watch take a Poly1305 digest of each image
    // instead.
    return check_device_signature(path, upgrader_project, -1);
}

int check_device_signature(const char *path, const char *upgrader_project, int capture) {
    // Comes before the keys are loaded, so that the early return for an unreadable key cannot
    // leave a release noted by an earlier check.
    forget_accepted_release();
    std::vector<minisign::PublicKey> keys;
    std::string cause;
    // Only a negative count stops here. Zero keys goes on to check_signature(), which answers
    // FW_SIG_NO_TRUSTED_KEY without opening the package.
    if (load_trusted_keys(rooted(FW_TRUSTED_KEY_DIR), keys, cause) < 0) {
        std::fprintf(stderr, "fw_check_signature(): trusted key unreadable: %s \n", cause.c_str());
        return FW_SIG_BAD_KEY;
    }
    // The read that hashes the package for its signature also takes each
    // image's digest (and the image to capture) for the writers.
    // The recovery (capture >= 0) writes only the image it keeps: no image
    // needs a digest of its own, and the read hashes no more than the
    // signature's hash.
    PackageWatch watch(capture >= 0 ? DigestKind::none : DigestKind::poly1305, capture);
    SignatureReport r = check_signature(path, keys, nullptr, &watch);
    judge_release(r, package_path(path), upgrader_project);
    // What the watch gathered is recorded only after signature and release are both accepted. If
    // it cannot be recorded, the result turns invalid, because the writers would have nothing to
    // hold the images to.
    if (r.result == FW_SIG_VALID && !watch.record(package_path(path))) {
        r.result = FW_SIG_INVALID;
        r.cause = package_path(path) + ": its directory could not be followed through the signed read";
    }
    // Placed after the record step so that its failure is covered too. FW_SIG_NO_TRUSTED_KEY also
    // lands here, though it prints nothing below.
    if (r.result != FW_SIG_VALID) forget_checked_package();
    if (r.result == FW_SIG_VALID)
        std::fprintf(stderr, "fw_check_signature(): signed by trusted key %s \n", r.key_id.c_str());
    else if (r.result != FW_SIG_NO_TRUSTED_KEY)
        std::fprintf(stderr, "fw_check_signature(): %s \n", r.cause.c_str());
    return r.result;
}

}  // namespace fw

extern "C" FW_API int fw_check_signature(const char *path) {
    if (path == nullptr) {
        std::fprintf(stderr, "fw_check_signature(): filepath is NULL \n");
        return FW_SIG_INVALID;
    }
    return fw::c_edge("fw_check_signature", FW_SIG_INVALID, [&] { return fw::check_device_signature(path, nullptr); });
}

namespace fw {

// State points into itself: sink.context holds the address of hash, and match.key an element of
// keys. It must therefore stay at one address, and keys must not change after read_signature().
struct RidingSignatureCheck::State {
    std::vector<minisign::PublicKey> keys;
    minisign::Prehash hash;
    ByteSink sink{};
    SignatureMatch match;
    bool matched = false;  // a trusted key's signature: the read feeds the hash
    std::string project;   // the upgrader's project, "" for none
};

RidingSignatureCheck::RidingSignatureCheck() : s_(new State) {
    s_->sink.take = [](void *context, const uint8_t *bytes, size_t size) {
        static_cast<minisign::Prehash *>(context)->update(bytes, size);
    };
    s_->sink.context = &s_->hash;
}

RidingSignatureCheck::~RidingSignatureCheck() = default;

// The calls go in order: load_keys(), needed(), read_signature(), then the package's bytes through
// take() or sink(), and finish() last. Having no keys is a success here, which needed() then tells
// apart; false means that a key could not be read.
bool RidingSignatureCheck::load_keys(const char *project) {
    forget_accepted_release();
    s_->project = project ? project : "";
    std::string cause;
    if (load_trusted_keys(rooted(FW_TRUSTED_KEY_DIR), s_->keys, cause) >= 0) return true;
    std::fprintf(stderr, "[SIGNATURE] trusted key unreadable: %s \n", cause.c_str());
    return false;
}

bool RidingSignatureCheck::needed() const { return !s_->keys.empty(); }

// A refusal is not reported here. It waits in the match's report until finish() prints it, and
// until then take() drops its bytes and sink() is null.
void RidingSignatureCheck::read_signature(const char *package) {
    s_->matched = match_signature(package, s_->keys, s_->match);
}

// take() and sink() feed the same hash, so each byte of the package must go through just one of
// them, in file order.
void RidingSignatureCheck::take(const void *bytes, size_t size) {
    if (s_->matched) s_->hash.update(bytes, size);
}

const ByteSink *RidingSignatureCheck::sink() const { return s_->matched ? &s_->sink : nullptr; }

// Hashes what the caller's read left over, then judges. rest must stand right behind the last byte
// already fed: a gap or an overlap changes the hash and a good signature fails. Call it once, as
// the hash is closed here.
bool RidingSignatureCheck::finish(const char *package, FILE *rest) {
    SignatureReport r;
    if (s_->matched) {
        uint8_t buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, rest)) > 0;) s_->hash.update(buf, n);
        // fread returns 0 at the end of the file and on an error alike; this test keeps a broken
        // read from being judged as if the file ended there.
        if (std::ferror(rest)) {
            verification_message("[SIGNATURE] %s: cannot be read to its end \n", package);
            return false;
        }
        uint8_t prehash[minisign::kPrehashBytes];
        s_->hash.final(prehash);
        r = judge_signature(s_->match, prehash);
        judge_release(r, s_->match.package_path, s_->project.c_str());
    } else {
        r = s_->match.report;  // refused before anything was hashed
    }
    // Anything but FW_SIG_VALID fails, including FW_SIG_NO_TRUSTED_KEY, so a caller that lets
    // keyless devices through has to ask needed() first.
    if (r.result == FW_SIG_VALID) return true;
    verification_message("[SIGNATURE] %s \n", r.cause.c_str());
    return false;
}

}  // namespace fw
