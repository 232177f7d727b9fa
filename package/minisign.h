// SPDX-License-Identifier: MIT
// Detached package signatures in minisign's file formats: public keys,
// secret keys and ".minisig" signature files, so a team can sign and check
// with our tools or with minisign itself. All cryptography is libsodium's
// (Ed25519, BLAKE2b, scrypt); this file only reads and writes the formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw::minisign {

inline constexpr size_t kKeyIdBytes = 8;
inline constexpr size_t kPublicKeyBytes = 32;
inline constexpr size_t kSecretKeyBytes = 64;
inline constexpr size_t kSignatureBytes = 64;
inline constexpr size_t kPrehashBytes = 64;
// What a signature file may carry in its trusted comment, as read.
inline constexpr size_t kTrustedCommentMax = 8192;
// The longest trusted comment minisign reads back (minisign -V): its line
// of 8192 bytes holds "trusted comment: ", the comment, the newline and a
// NUL. What our tools sign is held to it.
inline constexpr size_t kTrustedCommentSignMax = 8173;
inline constexpr const char *kSignatureSuffix = ".minisig";

struct PublicKey {
    uint8_t key_id[kKeyIdBytes] = {};
    uint8_t key[kPublicKeyBytes] = {};
};

struct Signature {
    bool prehashed = true;  // "ED": over BLAKE2b-512 of the file; "Ed": over the file itself
    uint8_t key_id[kKeyIdBytes] = {};
    uint8_t signature[kSignatureBytes] = {};
    std::string trusted_comment;
    uint8_t global_signature[kSignatureBytes] = {};  // over signature || trusted comment
};

// The secret half; wiped when it goes.
struct SecretKey {
    uint8_t key_id[kKeyIdBytes] = {};
    uint8_t key[kSecretKeyBytes] = {};
    SecretKey() = default;
    ~SecretKey();
    SecretKey(const SecretKey &) = delete;
    SecretKey &operator=(const SecretKey &) = delete;
};

// The key id as minisign prints it: the little-endian number in upper-case
// hex, without leading zeros.
std::string key_id_text(const uint8_t key_id[kKeyIdBytes]);

// Each parser takes a whole file's text; false with a reason in error.
bool parse_public_key(std::string_view text, PublicKey &out, std::string &error);
bool parse_signature(std::string_view text, Signature &out, std::string &error);
// password may be null for a key stored without encryption; needs_password
// is set when the key is encrypted and no password was given.
bool parse_secret_key(std::string_view text, const std::string *password, SecretKey &out, bool &needs_password,
                      std::string &error);

// BLAKE2b-512 of a file, fed in pieces. Starts libsodium first
// (crypto_ready()), so the hash runs its fastest code for the CPU.
class Prehash {
public:
    Prehash();
    void update(const void *data, size_t size);
    void final(uint8_t out[kPrehashBytes]);

private:
    alignas(64) unsigned char state_[384];
};

enum class Verdict {
    valid,
    other_key,           // made by another key than this one
    bad_signature,       // the file's signature does not hold
    bad_trusted_comment  // the trusted comment was changed
};

// Checks a signature with one key. prehash is BLAKE2b-512 of the file, for
// "ED" signatures; message is the whole file, for "Ed" (legacy) ones; the
// one the signature does not need may be empty.
Verdict verify(const PublicKey &key, const Signature &sig, const uint8_t *prehash, std::string_view message);

// A prehashed signature file for the file whose BLAKE2b-512 is prehash.
std::string sign_prehashed(const SecretKey &key, const uint8_t prehash[kPrehashBytes],
                           const std::string &trusted_comment);

// The public half of a secret key, as a minisign public key file.
std::string public_key_file(const SecretKey &key);

// Starts libsodium once per process (thread-safe); false when it could
// not start (no entropy source, say).
bool crypto_ready();

}  // namespace fw::minisign
