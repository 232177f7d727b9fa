// SPDX-License-Identifier: MIT
// minisign public key files, as the device reads them from its trusted-key
// directory and fwinfo --key from the command line.
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/minisign_check.h"

namespace fwfuzz {

std::string public_key(const std::string &, const uint8_t *data, size_t size) {
#ifdef FW_HAVE_SIGNATURES
    namespace ms = fw::minisign;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    ms::PublicKey key;
    std::string error;
    if (!ms::parse_public_key(text, key, error)) return error.empty() ? "a refusal without a reason" : "";
    // The key is the second line's 42 bytes after "Ed": written out again
    // in the same form it reads back the same.
    uint8_t raw[2 + ms::kKeyIdBytes + ms::kPublicKeyBytes] = {'E', 'd'};
    std::memcpy(raw + 2, key.key_id, ms::kKeyIdBytes);
    std::memcpy(raw + 2 + ms::kKeyIdBytes, key.key, ms::kPublicKeyBytes);
    ms::PublicKey again;
    if (!ms::parse_public_key("untrusted comment: again\n" + base64(raw, sizeof raw) + "\n", again, error))
        return "a key written out again is refused: " + error;
    if (std::memcmp(&again, &key, sizeof key) != 0) return "a key written out again reads back otherwise";
    // A key that signed nothing verifies nothing: a signature by a fresh
    // key under this key's id does not hold.
    const FixedKey signer;
    ms::Signature sig;
    if (!ms::parse_signature(signer.sign("c"), sig, error)) return "the harness's own signature is refused: " + error;
    std::memcpy(sig.key_id, key.key_id, ms::kKeyIdBytes);
    if (std::memcmp(key.key, signer.public_key().key, ms::kPublicKeyBytes) != 0 &&
        ms::verify(key, sig, signer.prehash, "") == ms::Verdict::valid)
        return "another key's signature verified";
#else
    (void)data, (void)size;
#endif
    return "";
}

}  // namespace fwfuzz
