// SPDX-License-Identifier: MIT
#include "tools/package_signer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/unique_fd.h"
#include "package/printable_text.h"
#include "package/signed_release.h"
#include "tools/password.h"
#include "tools/reproducible.h"

#ifdef FW_HAVE_SIGNATURES
#include <sodium.h>

#include "package/minisign.h"
#include "package/signature.h"
#include "package/small_file.h"
#endif

namespace fwtool {

// Signs a package: loads a secret key, settles the trusted comment, hashes the file and writes the
// signature to a temporary path. load must succeed before sign, and it keeps a copy of the options
// from which sign takes the comment settings. The key sits behind a pointer that is null before
// loading, and sign and key_id test for that. In a build without signature support the class keeps
// its interface, but load and sign just fail with a message.
std::string default_trusted_comment(unsigned long long when, const std::string &name, const std::string &project,
                                    uint64_t security_version) {
    // The name as messages show it: a newline or tab from it would break
    // the comment's line or its fields (it reads "\x0a", "\x09").
    std::string comment = "timestamp:" + std::to_string(when) + "\tfile:" + fw::printable_text(name) + "\thashed";
    if (!project.empty()) comment += std::string("\t") + fw::kProjectField + project;
    // The version field is written even when it is 0, whereas an empty project leaves its field
    // out.
    return comment + "\t" + fw::kSecurityVersionField + std::to_string(security_version);
}

std::string trusted_comment_fault(const std::string &text) {
    // A minisign file is read line by line, so a break inside the comment would shift everything
    // after it.
    if (text.find_first_of("\r\n") != std::string::npos) return "the trusted comment must be one line";
#ifdef FW_HAVE_SIGNATURES
    // The size is in bytes, not characters, and a comment of exactly the limit passes.
    if (text.size() > fw::minisign::kTrustedCommentSignMax)
        return "the trusted comment is longer than " + std::to_string(fw::minisign::kTrustedCommentSignMax) +
               " bytes (minisign's limit)";
#endif
    return "";
}

#ifdef FW_HAVE_SIGNATURES

// The header only declares this type, so code that includes it needs no minisign types.
struct PackageSigner::Key {
    fw::minisign::SecretKey secret;
};

// Defaulted here because unique_ptr can destroy a Key only where the type is complete.
PackageSigner::PackageSigner() = default;
PackageSigner::~PackageSigner() = default;

namespace {

bool read_key_file(const std::string &path, std::string &text, std::string &error) {
    return fw::read_regular_file(path, fw::kKeyFileMax, text, error);
}

// minisign's own comment for a prehashed signature, with the release's fields.
bool default_comment(const std::string &name, const SignOptions &options, std::string &comment, std::string &error) {
    unsigned long long when = static_cast<unsigned long long>(std::time(nullptr));
    const char *epoch = std::getenv("SOURCE_DATE_EPOCH");
    // An unset or empty variable leaves the clock's time in place. A value that stored_time
    // refuses fails the signing instead of falling back to the clock, which would give a different
    // comment on each run.
    if (epoch != nullptr && *epoch != '\0') {
        uint32_t t = 0;
        if (!stored_time(t, error)) return false;
        when = t;
    }
    comment = default_trusted_comment(when, name, options.project, options.security_version);
    // The built comment can fail too: a long file name may pass the limit, and project, unlike
    // name, does not go through printable_text, so a line break in it is caught here.
    if (std::string fault = trusted_comment_fault(comment); !fault.empty()) return error = fault, false;
    return true;
}

bool write_whole(const std::string &path, const std::string &text, std::string &error) {
    fw::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return error = path + ": cannot create: " + std::strerror(errno), false;
    // write may take fewer bytes than it was offered, so each round goes on from done; a call
    // interrupted by a signal is repeated.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return error = path + ": " + std::strerror(errno), false;
        done += static_cast<size_t>(n);
    }
    // Some write errors show only when the data is flushed or the file is closed, so both results
    // count before the signature is reported as written.
    if (::fsync(fd.get()) != 0 || fd.reset() != 0) return error = path + ": " + std::strerror(errno), false;
    return true;
}

}  // namespace

bool PackageSigner::load(const SignOptions &options, std::string &error) {
    options_ = options;
    if (!fw::minisign::crypto_ready()) return error = "the signature library could not start", false;
    std::string text;
    if (!read_key_file(options.secret_key, text, error)) return false;
    key_.reset(new Key);
    bool needs_password = false;
    std::string cause;
    // The first try is made without a password. A key that parses this way causes no prompt, and a
    // failure for any reason other than a needed password goes straight to the error below.
    bool ok = fw::minisign::parse_secret_key(text, nullptr, key_->secret, needs_password, cause);
    if (!ok && needs_password) {
        Password password;
        // A password file comes before the environment variable, and that before the terminal.
        // Only one source is tried: if it fails, the next is not asked.
        const bool have = !options.password_file.empty() ? password.from_file(options.password_file, error)
                          : !options.password_env.empty()
                              ? password.from_environment(options.password_env, error)
                              : password.from_terminal("Password for " + options.secret_key + ": ", error);
        // The Key was allocated before parsing, so it has to be dropped on failure; otherwise sign
        // would take the non-null pointer for a loaded key.
        if (!have) return key_.reset(), false;
        ok = password.with([&](const std::string &p) {
            return fw::minisign::parse_secret_key(text, &p, key_->secret, needs_password, cause);
        });
    }
    // Cleared only now because the second parse reads the same text again.
    sodium_memzero(&text[0], text.size());
    if (!ok) {
        key_.reset();
        return error = options.secret_key + ": " + cause, false;
    }
    return true;
}

std::string PackageSigner::key_id() const { return key_ ? fw::minisign::key_id_text(key_->secret.key_id) : ""; }

bool PackageSigner::sign(const std::string &path, const std::string &name, const std::string &signature_tmp,
                         std::string &error) {
    if (!key_) return error = "no secret key loaded", false;
    std::string comment = options_.trusted_comment;
    // have_comment decides, not whether the text is empty, so an empty comment that was given
    // explicitly is signed as it is.
    if (!options_.have_comment && !default_comment(name, options_, comment, error)) return false;
    uint8_t prehash[fw::minisign::kPrehashBytes];
    if (!fw::prehash_file(path, prehash)) return error = path + ": cannot be read to sign it", false;
    // Only a failure in this step can leave a partial file, which is then removed; the earlier
    // returns come before the temporary is created.
    if (!write_whole(signature_tmp, fw::minisign::sign_prehashed(key_->secret, prehash, comment), error)) {
        ::unlink(signature_tmp.c_str());
        return false;
    }
    return true;
}

#else  // a build without signatures

// Even the empty type must be complete for the unique_ptr member to be destroyed.
struct PackageSigner::Key {};
PackageSigner::PackageSigner() = default;
PackageSigner::~PackageSigner() = default;
bool PackageSigner::load(const SignOptions &, std::string &error) {
    return error = "this build has no signature support (built with FW_SIGNATURES=OFF)", false;
}
std::string PackageSigner::key_id() const { return ""; }
bool PackageSigner::sign(const std::string &, const std::string &, const std::string &, std::string &error) {
    return error = "this build has no signature support", false;
}

#endif  // FW_HAVE_SIGNATURES

}  // namespace fwtool
