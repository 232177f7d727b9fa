// SPDX-License-Identifier: MIT
// fwinfo --key: a package's signature (PACKAGE.minisig beside it) checked
// against public key files given on the command line, as the device
// checks it against its trusted keys.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwtool {

struct SignatureVerdict {
    bool checked = false;         // keys were given
    int result = 0;               // a FW_SIG_* value
    std::string signature_path;   // the signature file read
    std::string key_id;           // the signing key's id, when the file could be read
    std::string trusted_comment;  // as signed, when the signature holds
    std::string cause;            // in words, "" when valid
};

// prehash, when given, is BLAKE2b-512 of the whole package, taken by a read
// that served another check too; otherwise the package is read here.
SignatureVerdict check_package_signature(const std::string &package, const std::vector<std::string> &key_files,
                                         const uint8_t *prehash = nullptr);

// "valid", "missing", "invalid", "bad key" or "unsupported".
const char *verdict_word(int result);

}  // namespace fwtool
