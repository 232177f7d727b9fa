// SPDX-License-Identifier: MIT
// minisign signature files (PACKAGE.minisig), as the device and fwinfo
// --key read them from beside a package.
#include <cstring>
#include <string>

#include "fuzz/harness.h"
#include "fuzz/minisign_check.h"
#include "package/signed_release.h"

namespace fwfuzz {

std::string signature(const std::string &, const uint8_t *data, size_t size) {
#ifdef FW_HAVE_SIGNATURES
    namespace ms = fw::minisign;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    ms::Signature sig;
    std::string error;
    if (!ms::parse_signature(text, sig, error)) return error.empty() ? "a refusal without a reason" : "";
    // The trusted comment is the third line after its prefix, as it is but
    // for its line end.
    size_t at = 0;
    for (int line = 0; line < 2; ++line) at = text.find('\n', at) + 1;
    std::string_view third = text.substr(at + std::strlen("trusted comment: "));
    third = third.substr(0, third.find('\n'));
    // minisign trims every carriage return at the line's end.
    while (!third.empty() && third.back() == '\r') third.remove_suffix(1);
    if (third != sig.trusted_comment) return "the trusted comment changed in reading";
    if (sig.trusted_comment.find('\n') != std::string::npos) return "a trusted comment of two lines";
    // The release the comment names: read or refused with a reason; one
    // that is read is what fwpack's fields for it read back as.
    fw::SignedRelease release;
    if (fw::parse_signed_release(sig.trusted_comment, release).empty() && release.has_project) {
        fw::SignedRelease back;
        const std::string fields = fw::signed_release_fields(release.project, release.security_version);
        if (!fw::parse_signed_release(fields, back).empty() || back.project != release.project ||
            back.security_version != release.security_version)
            return "a release's fields do not read back";
    }
    // The comment signed afresh by the fixed key reads back the same and
    // verifies; with the parsed signature's bytes in place of the fresh
    // one, it does not (the global signature covers them).
    const FixedKey fixed;
    const ms::PublicKey pub = fixed.public_key();
    ms::Signature again;
    if (!ms::parse_signature(fixed.sign(sig.trusted_comment), again, error))
        return "its trusted comment signed again is refused: " + error;
    if (again.trusted_comment != sig.trusted_comment) return "its trusted comment signed again reads otherwise";
    if (ms::verify(pub, again, fixed.prehash, "") != ms::Verdict::valid) return "a fresh signature does not verify";
    if (std::memcmp(again.signature, sig.signature, ms::kSignatureBytes) != 0) {
        std::memcpy(again.signature, sig.signature, ms::kSignatureBytes);
        if (ms::verify(pub, again, fixed.prehash, "") == ms::Verdict::valid) return "foreign signature bytes verified";
    }
    // Whatever key it names, a key of another id is told so.
    ms::PublicKey other = pub;
    std::memcpy(other.key_id, sig.key_id, ms::kKeyIdBytes);
    other.key_id[0] ^= 1;
    if (ms::verify(other, sig, fixed.prehash, "m") != ms::Verdict::other_key) return "a key of another id was used";
#else
    (void)data, (void)size;
#endif
    return "";
}

}  // namespace fwfuzz
