// SPDX-License-Identifier: MIT
// What the minisign harnesses share: a key made from a fixed seed that
// signs a fixed hash, to check parsed keys and signatures against.
#pragma once

#ifdef FW_HAVE_SIGNATURES

#include <cstring>
#include <sodium.h>
#include <string>

#include "package/minisign.h"

namespace fwfuzz {

inline std::string base64(const uint8_t *data, size_t size) {
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(&out[0], out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

struct FixedKey {
    fw::minisign::SecretKey secret;
    uint8_t prehash[fw::minisign::kPrehashBytes];
    FixedKey() {
        fw::minisign::crypto_ready();
        uint8_t seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES];
        std::memset(seed, 7, sizeof seed);
        crypto_sign_seed_keypair(pk, secret.key, seed);
        std::memset(secret.key_id, 0x5a, sizeof secret.key_id);
        std::memset(prehash, 0x3c, sizeof prehash);
    }
    fw::minisign::PublicKey public_key() const {
        fw::minisign::PublicKey k;
        std::string error;
        fw::minisign::parse_public_key(fw::minisign::public_key_file(secret), k, error);
        return k;
    }
    std::string sign(const std::string &comment) const {
        return fw::minisign::sign_prehashed(secret, prehash, comment);
    }
};

}  // namespace fwfuzz

#endif  // FW_HAVE_SIGNATURES
