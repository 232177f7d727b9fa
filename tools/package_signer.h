// SPDX-License-Identifier: MIT
// fwpack --sign: a package's detached signature in minisign's format,
// prehashed, written beside it as PACKAGE.minisig through a temporary file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace fwtool {

struct SignOptions {
    std::string secret_key;     // the secret key file
    bool have_comment = false;  // --trusted-comment was given
    std::string trusted_comment;
    std::string password_file;  // --password-file, or ""
    std::string password_env;   // --password-env, or ""
    // The default comment's release fields: the package's project (--proj;
    // "" names none) and --security-version.
    std::string project;
    uint64_t security_version = 0;
};

// What --trusted-comment may not hold; "" when text is a good comment.
std::string trusted_comment_fault(const std::string &text);

// The trusted comment fwpack signs by default: minisign's own fields, then
// the release's ("project:P" when project is not empty,
// "security_version:N"), TAB-separated.
std::string default_trusted_comment(unsigned long long when, const std::string &name, const std::string &project,
                                    uint64_t security_version);

class PackageSigner {
public:
    PackageSigner();
    ~PackageSigner();
    // Reads the secret key, asking for its password when it is encrypted;
    // false with why in error. Done before the package is built, so a
    // wrong password leaves nothing behind.
    bool load(const SignOptions &options, std::string &error);
    // The key's id, as minisign prints it.
    std::string key_id() const;
    // Signs the file at path (the package as it will be named: name is the
    // file name the default trusted comment gives) into signature_tmp,
    // which the caller renames into place. False with error; the
    // temporary is then removed.
    bool sign(const std::string &path, const std::string &name, const std::string &signature_tmp, std::string &error);

private:
    struct Key;
    std::unique_ptr<Key> key_;
    SignOptions options_;
};

}  // namespace fwtool
