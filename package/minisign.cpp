// SPDX-License-Identifier: MIT
#include "package/minisign.h"

#include <cstdio>
#include <cstring>
#include <sodium.h>
#include <vector>

namespace fw::minisign {
namespace {

// Reads and writes minisign's key and signature texts and does the Ed25519 work behind them with
// libsodium. The parsers split a text into lines, check the comment prefixes, decode base64 to an
// exact length and copy fields from fixed offsets, returning false with a reason in error. Data to
// be signed or checked in prehashed form goes through Prehash piece by piece, and its result then
// goes to sign_prehashed or verify. Both of these also handle a second, global signature that ties
// the trusted comment to the first one.
constexpr const char kUntrustedPrefix[] = "untrusted comment: ";
constexpr const char kTrustedPrefix[] = "trusted comment: ";
constexpr const char kAlgLegacy[] = "Ed";
constexpr const char kAlgPrehashed[] = "ED";
constexpr const char kKdfScrypt[] = "Sc";
constexpr const char kKdfNone[] = {0, 0};
constexpr const char kChecksumAlg[] = "B2";
constexpr size_t kSaltBytes = 32;
constexpr size_t kChecksumBytes = 32;
// What a secret key's password may cost to derive: minisign's own
// "sensitive" setting and no more, so a crafted key cannot ask for more
// memory than a workstation gives.
constexpr uint64_t kMemLimitMax = 1ull << 30;
constexpr uint64_t kOpsLimitMax = 1ull << 25;

// Stops the build if libsodium's state outgrows this size, since Prehash casts its own storage to
// that type.
static_assert(sizeof(crypto_generichash_state) <= 384, "Prehash keeps the BLAKE2b state in place");

// The file's lines without their line ends ("\r\n" too); at most max.
std::vector<std::string_view> lines_of(std::string_view text, size_t max) {
    // The views point into text, so they last no longer than the caller's buffer. A final line end
    // adds no empty line: "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> lines;
    while (!text.empty() && lines.size() < max) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Every carriage return at a line's end goes, as minisign trims them.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Exactly size bytes from one base64 line, or false.
bool decode(std::string_view line, std::vector<uint8_t> &out, size_t size) {
    out.assign(size + 3, 0);
    size_t n = 0;
    const char *end = nullptr;
    // Given an end pointer, libsodium stops at the first character that is not base64 instead of
    // failing, so end must be compared with the line's end to refuse trailing text. The spare
    // bytes in out let a slightly too long line decode and then fail on n.
    if (sodium_base642bin(out.data(), out.size(), line.data(), line.size(), nullptr, &n, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != line.data() + line.size() || n != size)
        return false;
    out.resize(size);
    return true;
}

std::string encode(const uint8_t *data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(&out[0], out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the closing NUL, which must not stay in the string: 74 bytes need
    // 101, of which 100 are text.
    out.resize(std::strlen(out.c_str()));
    return out;
}

// An s shorter than the prefix is no error: substr stops at its end and the comparison fails.
bool starts_with(std::string_view s, const char *prefix) { return s.substr(0, std::strlen(prefix)) == prefix; }

// The line after an untrusted comment, the only line a key file needs.
bool key_line(std::string_view text, const char *what, std::string_view &line, std::string &error) {
    // Two lines are enough, so whatever follows the key in the file is ignored.
    std::vector<std::string_view> lines = lines_of(text, 2);
    if (lines.size() < 2 || !starts_with(lines[0], kUntrustedPrefix)) {
        error = std::string("not a ") + what + " file (no \"untrusted comment:\" line followed by the key)";
        return false;
    }
    line = lines[1];
    return true;
}

uint64_t le64(const uint8_t *p) {
    uint64_t v = 0;
    // Goes from the last byte down, so the result does not depend on the host's byte order or on
    // alignment: 01 02 followed by six zeros gives 0x0201, or 513.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

SecretKey::~SecretKey() {
    // A plain memset before the object's end could be optimised away; sodium_memzero is not.
    sodium_memzero(key, sizeof key);
    sodium_memzero(key_id, sizeof key_id);
}

// Once per process, from any thread: the static's initialisation is
// thread-safe, and sodium_init() is idempotent besides.
bool crypto_ready() {
    // sodium_init() returns 0 the first time, 1 when the library was already set up and -1 on
    // failure, hence the test for not negative.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string key_id_text(const uint8_t key_id[kKeyIdBytes]) {
    // Room for 16 hex digits and the NUL. Leading zeros are not printed, so an id of 01 02 and six
    // zeros reads "201".
    char text[17];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(le64(key_id)));
    return text;
}

bool parse_public_key(std::string_view text, PublicKey &out, std::string &error) {
    std::string_view line;
    if (!key_line(text, "public key", line, error)) return false;
    std::vector<uint8_t> raw;
    // The layout is algorithm (2), key id (8), key (32), together 42 bytes.
    if (!decode(line, raw, 2 + kKeyIdBytes + kPublicKeyBytes)) {
        error = "the public key is not 42 bytes of base64";
        return false;
    }
    if (std::memcmp(raw.data(), kAlgLegacy, 2) != 0) {
        error = "the public key is not an Ed25519 key";
        return false;
    }
    std::memcpy(out.key_id, raw.data() + 2, kKeyIdBytes);
    std::memcpy(out.key, raw.data() + 2 + kKeyIdBytes, kPublicKeyBytes);
    return true;
}

// Fills out as it goes, so after a false return out may hold part of a signature; use it only
// after true. Lines past the fourth are not looked at.
bool parse_signature(std::string_view text, Signature &out, std::string &error) {
    std::vector<std::string_view> lines = lines_of(text, 4);
    if (lines.size() < 4 || !starts_with(lines[0], kUntrustedPrefix) || !starts_with(lines[2], kTrustedPrefix)) {
        error =
            "not a signature file (an untrusted comment, the signature, a trusted comment and the global "
            "signature, a line each)";
        return false;
    }
    std::vector<uint8_t> raw;
    if (!decode(lines[1], raw, 2 + kKeyIdBytes + kSignatureBytes)) {
        error = "the signature line is not 74 bytes of base64";
        return false;
    }
    // "ED" marks a signature over the message's BLAKE2b hash, "Ed" one over the message itself;
    // verify chooses its input by this flag.
    if (std::memcmp(raw.data(), kAlgPrehashed, 2) == 0) {
        out.prehashed = true;
    } else if (std::memcmp(raw.data(), kAlgLegacy, 2) == 0) {
        out.prehashed = false;
    } else {
        error = "the signature's algorithm is neither \"ED\" nor \"Ed\"";
        return false;
    }
    std::memcpy(out.key_id, raw.data() + 2, kKeyIdBytes);
    std::memcpy(out.signature, raw.data() + 2 + kKeyIdBytes, kSignatureBytes);
    // The comment is kept without its prefix, because the global signature covers only the text
    // behind it.
    std::string_view comment = lines[2].substr(std::strlen(kTrustedPrefix));
    if (comment.size() > kTrustedCommentMax) {
        error = "the trusted comment is longer than 8192 bytes";
        return false;
    }
    out.trusted_comment.assign(comment.data(), comment.size());
    if (!decode(lines[3], raw, kSignatureBytes)) {
        error = "the global signature line is not 64 bytes of base64";
        return false;
    }
    std::memcpy(out.global_signature, raw.data(), kSignatureBytes);
    return true;
}

// needs_password becomes true only for an encrypted key given without a password, so a caller can
// ask for one and call again. For an unencrypted key the password is ignored. out is written only
// on success.
bool parse_secret_key(std::string_view text, const std::string *password, SecretKey &out, bool &needs_password,
                      std::string &error) {
    needs_password = false;
    std::string_view line;
    if (!key_line(text, "secret key", line, error)) return false;
    constexpr size_t kKeynumBytes = kKeyIdBytes + kSecretKeyBytes + kChecksumBytes;
    // Algorithm, KDF and checksum names (2 each), salt (32), the two limits (8 each), then key id,
    // key and checksum (8 + 64 + 32 = 104): 158 bytes in all.
    constexpr size_t kSize = 2 + 2 + 2 + kSaltBytes + 8 + 8 + kKeynumBytes;
    std::vector<uint8_t> raw;
    if (!decode(line, raw, kSize)) {
        error = "the secret key is not 158 bytes of base64";
        return false;
    }
    if (std::memcmp(raw.data(), kAlgLegacy, 2) != 0 || std::memcmp(raw.data() + 4, kChecksumAlg, 2) != 0) {
        error = "the secret key is not an Ed25519 key with a BLAKE2b checksum";
        return false;
    }
    const uint8_t *salt = raw.data() + 6;
    const uint64_t opslimit = le64(salt + kSaltBytes), memlimit = le64(salt + kSaltBytes + 8);
    uint8_t *keynum = raw.data() + 6 + kSaltBytes + 16;
    const bool encrypted = std::memcmp(raw.data() + 2, kKdfScrypt, 2) == 0;
    if (encrypted) {
        if (password == nullptr) {
            needs_password = true;
            error = "the secret key is encrypted and no password was given";
            return false;
        }
        // Must come before the derivation, which spends what the key file asks for. The bound also
        // keeps the cast of memlimit to size_t from losing bits.
        if (opslimit > kOpsLimitMax || memlimit > kMemLimitMax) {
            error = "the secret key asks for more work to derive its password than minisign ever does";
            return false;
        }
        std::vector<uint8_t> stream(kKeynumBytes);
        // A wrong password does not fail here: it yields a different stream, and the checksum
        // below finds the mismatch.
        if (crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), password->data(), password->size(), salt,
                                               opslimit, static_cast<size_t>(memlimit)) != 0) {
            error = "the password could not be derived (out of memory)";
            return false;
        }
        // XOR with the same stream undoes the encryption in place. From here on raw holds the key
        // in the clear, so the steps below record failure in ok instead of returning, and all
        // reach the wipe at the end.
        for (size_t i = 0; i < kKeynumBytes; ++i) keynum[i] ^= stream[i];
        sodium_memzero(stream.data(), stream.size());
    } else if (std::memcmp(raw.data() + 2, kKdfNone, 2) != 0) {
        error = "the secret key is encrypted in a way minisign does not use";
        return false;
    }
    // The checksum covers the algorithm, the key id and the key: a wrong
    // password shows here.
    uint8_t sum[kChecksumBytes];
    crypto_generichash_state st;
    crypto_generichash_init(&st, nullptr, 0, sizeof sum);
    // The order is part of the checksum: the 2 algorithm bytes first, then the decrypted key id
    // and key, 74 bytes in total.
    crypto_generichash_update(&st, raw.data(), 2);
    crypto_generichash_update(&st, keynum, kKeyIdBytes + kSecretKeyBytes);
    crypto_generichash_final(&st, sum, sizeof sum);
    const uint8_t *stored_sum = keynum + kKeyIdBytes + kSecretKeyBytes;
    // minisign stores an unencrypted key (-W) without its checksum (all
    // zero).
    bool ok =
        sodium_memcmp(sum, stored_sum, sizeof sum) == 0 || (!encrypted && sodium_is_zero(stored_sum, kChecksumBytes));
    if (!ok) error = "the secret key's checksum does not match (a wrong password, or a damaged key file)";
    // Either way the key must hold together: its public half is the one its
    // seed gives, or its signatures would match no public key.
    if (ok) {
        uint8_t pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_seed_keypair(pk, sk, keynum + kKeyIdBytes);
        // libsodium's Ed25519 secret key is the 32-byte seed followed by the 32-byte public key,
        // so the stored public half begins 32 bytes into the key.
        ok = sodium_memcmp(pk, keynum + kKeyIdBytes + 32, sizeof pk) == 0;
        sodium_memzero(sk, sizeof sk);
        if (!ok) error = "the secret key's two halves do not belong together (a damaged key file)";
    }
    if (ok) {
        std::memcpy(out.key_id, keynum, kKeyIdBytes);
        std::memcpy(out.key, keynum + kKeyIdBytes, kSecretKeyBytes);
    }
    sodium_memzero(raw.data(), raw.size());
    return ok;
}

Prehash::Prehash() {
    // libsodium picks its fastest BLAKE2b for this CPU in sodium_init():
    // a hash begun before it runs the portable code (7-10 % slower).
    crypto_ready();
    // The output length enters into BLAKE2b's own parameters, so it must be the same here and in
    // final; a longer hash cut short would not match.
    crypto_generichash_init(reinterpret_cast<crypto_generichash_state *>(state_), nullptr, 0, kPrehashBytes);
}

// How the data is split over calls makes no difference to the hash, only its order does.
void Prehash::update(const void *data, size_t size) {
    crypto_generichash_update(reinterpret_cast<crypto_generichash_state *>(state_),
                              static_cast<const unsigned char *>(data), size);
}

// Ends the hash: take the result once and feed nothing afterwards.
void Prehash::final(uint8_t out[kPrehashBytes]) {
    crypto_generichash_final(reinterpret_cast<crypto_generichash_state *>(state_), out, kPrehashBytes);
}

// For a prehashed signature only prehash counts, and a null one gives bad_signature; otherwise
// only message counts. The key ids are compared first so that a signature by another key is told
// apart from altered data.
Verdict verify(const PublicKey &key, const Signature &sig, const uint8_t *prehash, std::string_view message) {
    if (std::memcmp(key.key_id, sig.key_id, kKeyIdBytes) != 0) return Verdict::other_key;
    const int r =
        sig.prehashed
            ? (prehash ? crypto_sign_verify_detached(sig.signature, prehash, kPrehashBytes, key.key) : -1)
            : crypto_sign_verify_detached(sig.signature, reinterpret_cast<const unsigned char *>(message.data()),
                                          message.size(), key.key);
    if (r != 0) return Verdict::bad_signature;
    // The global signature covers the 64 signature bytes followed by the trusted comment: with the
    // comment "v1" that is 66 bytes. A comment moved over from another signature therefore fails.
    std::vector<uint8_t> global(sig.signature, sig.signature + kSignatureBytes);
    global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
    if (crypto_sign_verify_detached(sig.global_signature, global.data(), global.size(), key.key) != 0)
        return Verdict::bad_trusted_comment;
    return Verdict::valid;
}

// The result is the four lines parse_signature reads. trusted_comment must be a single line within
// that parser's length limit, or the text will not parse back.
std::string sign_prehashed(const SecretKey &key, const uint8_t prehash[kPrehashBytes],
                           const std::string &trusted_comment) {
    uint8_t raw[2 + kKeyIdBytes + kSignatureBytes];
    std::memcpy(raw, kAlgPrehashed, 2);
    std::memcpy(raw + 2, key.key_id, kKeyIdBytes);
    crypto_sign_detached(raw + 2 + kKeyIdBytes, nullptr, prehash, kPrehashBytes, key.key);
    // Skips the algorithm and key id in raw, to sign exactly the bytes verify puts together.
    std::vector<uint8_t> global(raw + 2 + kKeyIdBytes, raw + sizeof raw);
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    uint8_t global_sig[kSignatureBytes];
    crypto_sign_detached(global_sig, nullptr, global.data(), global.size(), key.key);
    return std::string(kUntrustedPrefix) + "signature from fwpack secret key\n" + encode(raw, sizeof raw) + "\n" +
           kTrustedPrefix + trusted_comment + "\n" + encode(global_sig, sizeof global_sig) + "\n";
}

std::string public_key_file(const SecretKey &key) {
    uint8_t raw[2 + kKeyIdBytes + kPublicKeyBytes];
    // A public key file says "Ed" even though sign_prehashed writes "ED": the mark here names the
    // key type, and parse_public_key takes no other.
    std::memcpy(raw, kAlgLegacy, 2);
    std::memcpy(raw + 2, key.key_id, kKeyIdBytes);
    // The public key is taken out of the secret key, whose two halves parse_secret_key has matched
    // for a key it loaded.
    crypto_sign_ed25519_sk_to_pk(raw + 2 + kKeyIdBytes, key.key);
    return std::string(kUntrustedPrefix) + "minisign public key " + key_id_text(key.key_id) + "\n" +
           encode(raw, sizeof raw) + "\n";
}

}  // namespace fw::minisign
