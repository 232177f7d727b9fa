// SPDX-License-Identifier: MIT
// Who made a package: its detached signature ("PKG.minisig" beside it)
// checked against the public keys a device trusts ("/etc/fw_keys/").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "package/minisign.h"

namespace fw {

class PackageWatch;

// What a check found, beside its result (the FW_SIG_* values).
struct SignatureReport {
    int result = 0;
    std::string signature_path;   // the signature file that was read
    std::string key_id;           // the signing key's id, when the file could be read
    std::string trusted_comment;  // as signed, when the signature holds
    std::string cause;            // in words, for a message; "" when valid
};

// The keys of a trusted-key directory: every regular file not starting
// with '.', each a minisign public key. 0 or more keys (0 also when nothing
// is at dir); -1 with cause when a file cannot be read or is not a key, or
// when dir is not a readable directory (a file or a dangling link there):
// a device that means to trust keys must not quietly trust fewer.
int load_trusted_keys(const std::string &dir, std::vector<minisign::PublicKey> &keys, std::string &cause);

// A package's signature file read and matched by its key id to one of
// keys, before any byte of the package is read or hashed. False with the
// refusal in report (missing, unreadable, garbled, legacy, by an untrusted
// key). Legacy signatures ("Ed", over the file itself rather than its
// BLAKE2b-512) are refused: checking one would need the whole package in
// memory.
struct SignatureMatch {
    SignatureReport report;    // what is known so far
    std::string package_path;  // the package as opened
    minisign::Signature signature;
    const minisign::PublicKey *key = nullptr;  // the matching key, in the keys given
};
bool match_signature(const std::string &package, const std::vector<minisign::PublicKey> &keys, SignatureMatch &m);
// The verdict on a matched signature; prehash is BLAKE2b-512 of the package.
SignatureReport judge_signature(const SignatureMatch &m, const uint8_t prehash[minisign::kPrehashBytes]);

// Checks package (a path as the module's readers take it) against keys.
// prehash, when given, is BLAKE2b-512 of the package taken by a read that
// also served another purpose; else the package is read here.
SignatureReport check_signature(const std::string &package, const std::vector<minisign::PublicKey> &keys,
                                const uint8_t *prehash);
// The same, with watch (may be null) fed every byte of the package's own
// read, in order.
SignatureReport check_signature(const std::string &package, const std::vector<minisign::PublicKey> &keys,
                                const uint8_t *prehash, PackageWatch *watch);

// BLAKE2b-512 of a whole file; false when it cannot be read.
bool prehash_file(const std::string &path, uint8_t out[minisign::kPrehashBytes]);
bool prehash_file(const std::string &path, uint8_t out[minisign::kPrehashBytes], PackageWatch *watch);

}  // namespace fw
