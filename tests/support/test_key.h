// SPDX-License-Identifier: MIT
// A signing key made on the spot (libsodium), for tests that need a
// trusted key and signatures without Debian's minisign: its public key
// file and prehashed signatures in minisign's formats.
#pragma once

#ifdef FW_HAVE_SIGNATURES

#include <sodium.h>
#include <string>

#include "package/minisign.h"
#include "package/signature.h"

namespace fwtest {

class TestKey {
public:
    TestKey() {
        if (!fw::minisign::crypto_ready()) return;
        uint8_t pk[crypto_sign_PUBLICKEYBYTES];
        crypto_sign_keypair(pk, key_.key);
        randombytes_buf(key_.key_id, sizeof key_.key_id);
    }
    std::string public_file() const { return fw::minisign::public_key_file(key_); }
    std::string id() const { return fw::minisign::key_id_text(key_.key_id); }
    // The signature file for the file at path as it is now ("" when unreadable).
    std::string sign(const std::string &path, const std::string &comment = "test") const {
        uint8_t prehash[fw::minisign::kPrehashBytes];
        if (!fw::prehash_file(path, prehash)) return "";
        return fw::minisign::sign_prehashed(key_, prehash, comment);
    }

private:
    fw::minisign::SecretKey key_;
};

}  // namespace fwtest

#endif  // FW_HAVE_SIGNATURES
