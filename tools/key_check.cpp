// SPDX-License-Identifier: MIT
#include "tools/key_check.h"

#include "fwupgrade.h"

#ifdef FW_HAVE_SIGNATURES
#include "package/minisign.h"
#include "package/signature.h"
#include "package/small_file.h"
#endif

namespace fwtool {

// Checks a package's signature against public keys read from files and gathers the outcome in one
// record. Every key file is read and parsed before the signature is looked at, so a single
// unusable key ends the check with its own cause instead of being skipped. Result codes become
// words separately, and a code without a word of its own reads as "invalid".
const char *verdict_word(int result) {
    switch (result) {
    case FW_SIG_VALID: return "valid";
    case FW_SIG_MISSING: return "missing";
    case FW_SIG_BAD_KEY: return "bad key";
    case FW_SIG_UNSUPPORTED: return "unsupported";
    default: return "invalid";
    }
}

SignatureVerdict check_package_signature(const std::string &package, const std::vector<std::string> &key_files,
                                         const uint8_t *prehash) {
    SignatureVerdict v;
    // With no keys the record keeps its defaults, so result means something only when checked is
    // true.
    if (key_files.empty()) return v;
    v.checked = true;
#ifdef FW_HAVE_SIGNATURES
    std::vector<fw::minisign::PublicKey> keys;
    for (const std::string &file : key_files) {
        // A regular file of a key's size only: a device node or a folder
        // given for a key is refused in words, never read without end.
        std::string text, error;
        fw::minisign::PublicKey key;
        if (!fw::read_regular_file(file, fw::kKeyFileMax, text, error)) {
            v.result = FW_SIG_BAD_KEY;
            v.cause = error;
            return v;
        }
        if (!fw::minisign::parse_public_key(text, key, error)) {
            v.result = FW_SIG_BAD_KEY;
            // The parser sees only the text, so the file's name is added here.
            v.cause = file + ": " + error;
            return v;
        }
        keys.push_back(key);
    }
    const fw::SignatureReport r = fw::check_signature(package, keys, prehash);
    v.result = r.result;
    v.signature_path = r.signature_path;
    v.key_id = r.key_id;
    v.trusted_comment = r.trusted_comment;
    v.cause = r.cause;
#else
    (void)package;
    (void)prehash;
    v.result = FW_SIG_UNSUPPORTED;
    v.cause = "this build has no signature support";
#endif
    return v;
}

}  // namespace fwtool
