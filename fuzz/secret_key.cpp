// SPDX-License-Identifier: MIT
// minisign secret key files, as fwpack --sign reads them. Encrypted keys
// are read without a password: deriving one costs up to 1 GiB, and the
// answer must then be that a password is needed.
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/minisign_check.h"

namespace fwfuzz {

std::string secret_key(const std::string &, const uint8_t *data, size_t size) {
#ifdef FW_HAVE_SIGNATURES
    namespace ms = fw::minisign;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    ms::SecretKey key;
    bool needs_password = false;
    std::string error;
    if (!ms::parse_secret_key(text, nullptr, key, needs_password, error)) {
        if (error.empty()) return "a refusal without a reason";
        if (needs_password && error.find("no password") == std::string::npos) return "a password asked for as " + error;
        return "";
    }
    if (needs_password) return "a key read without its password that says it needs one";
    // Its public key file reads back as this key's public half, and what
    // it signs verifies with that.
    ms::PublicKey pub;
    if (!ms::parse_public_key(ms::public_key_file(key), pub, error)) return "its public key file is refused: " + error;
    if (std::memcmp(pub.key_id, key.key_id, ms::kKeyIdBytes) != 0 ||
        std::memcmp(pub.key, key.key + 32, ms::kPublicKeyBytes) != 0)
        return "its public key file names another key";
    const FixedKey fixed;
    ms::Signature sig;
    if (!ms::parse_signature(ms::sign_prehashed(key, fixed.prehash, "fuzz"), sig, error))
        return "its signature file is refused: " + error;
    if (ms::verify(pub, sig, fixed.prehash, "") != ms::Verdict::valid) return "its signature does not verify";
#else
    (void)data, (void)size;
#endif
    return "";
}

}  // namespace fwfuzz
