// SPDX-License-Identifier: MIT
// A build without signature support: a device that trusts no key behaves
// as always; one that has keys installed is refused loudly, never checked
// less than its keys ask for.
#include <cstdio>
#include <string>
#include <vector>

#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/root.h"
#include "package/checked_images.h"
#include "package/signature_check.h"
#include "package/trusted_key_dir.h"

namespace {

int keys_without_support() {
    const std::string dir = fw::rooted(FW_TRUSTED_KEY_DIR);
    std::vector<std::string> names;
    std::string cause;
    const int there = fw::trusted_key_names(dir, names, cause);
    if (there < 0) {
        std::fprintf(stderr, "fw_check_signature(): trusted key unreadable: %s \n", cause.c_str());
        return FW_SIG_BAD_KEY;
    }
    if (names.empty()) return FW_SIG_NO_TRUSTED_KEY;
    std::fprintf(stderr, "fw_check_signature(): %s holds trusted keys, but this build cannot check signatures \n",
                 dir.c_str());
    return FW_SIG_UNSUPPORTED;
}

}  // namespace

extern "C" FW_API int fw_check_signature(const char *path) {
    if (path == nullptr) {
        std::fprintf(stderr, "fw_check_signature(): filepath is NULL \n");
        return FW_SIG_INVALID;
    }
    return fw::c_edge("fw_check_signature", FW_SIG_INVALID, [] { return keys_without_support(); });
}

namespace fw {

int check_device_signature(const char *, const char *) { return keys_without_support(); }
int check_device_signature(const char *, const char *, int) { return keys_without_support(); }

// No Poly1305 without libsodium; such a build trusts no key.
std::unique_ptr<ImageMac> make_image_mac() { return nullptr; }

// Without signature support nothing is hashed; installed keys refuse.
struct RidingSignatureCheck::State {};
RidingSignatureCheck::RidingSignatureCheck() = default;
RidingSignatureCheck::~RidingSignatureCheck() = default;
bool RidingSignatureCheck::load_keys(const char *) { return fw_check_signature("") == FW_SIG_NO_TRUSTED_KEY; }
bool RidingSignatureCheck::needed() const { return false; }
void RidingSignatureCheck::read_signature(const char *) {}
void RidingSignatureCheck::take(const void *, size_t) {}
const ByteSink *RidingSignatureCheck::sink() const { return nullptr; }
bool RidingSignatureCheck::finish(const char *, FILE *) { return true; }

}  // namespace fw
