// SPDX-License-Identifier: MIT
// The signature check that rides along a progress-mode verification: the
// package's hash is taken from the bytes the CRCs read, so a device that
// trusts keys reads the package once for both.
#pragma once

#include <cstdio>
#include <memory>

#include "package/crc32.h"

namespace fw {

// fw_check_signature with the upgrader's project (nullptr for none), which
// a signed package's project must match as the device's project file's:
// for a caller whose verification read no image (quick mode), so that a
// device that trusts keys still checks the signature.
int check_device_signature(const char *path, const char *upgrader_project);
// The same; a valid signature leaves each image's Poly1305 tag from the signed
// read in the checked record (package/checked_images.h), and the image
// numbered capture (-1: none) in memory.
int check_device_signature(const char *path, const char *upgrader_project, int capture);

class RidingSignatureCheck {
public:
    RidingSignatureCheck();
    ~RidingSignatureCheck();
    RidingSignatureCheck(const RidingSignatureCheck &) = delete;
    RidingSignatureCheck &operator=(const RidingSignatureCheck &) = delete;

    // Loads the device's trusted keys; project is the upgrader's (nullptr
    // for none), which a signed package's project must match. False, with a
    // message, when a key cannot be read, or when keys are installed and
    // this build cannot check signatures.
    bool load_keys(const char *project);
    // The device trusts at least one key: the verification must feed sink().
    bool needed() const;
    // Reads the package's signature and matches its key id to a trusted
    // key, before any byte is hashed: a signature that is missing, garbled
    // or by an untrusted key turns the hashing off, and finish() reports it.
    void read_signature(const char *package);
    // Takes the bytes read before the images (header, directory).
    void take(const void *bytes, size_t size);
    // What the image reads feed; nullptr when nothing is to be hashed.
    const ByteSink *sink() const;
    // After the last image: the rest of the file (bytes behind the last
    // image) goes into the hash, then the verdict. False, with
    // "[SIGNATURE] CAUSE" printed, when the package is not signed by a
    // trusted key, or is signed for another project or below the device's
    // minimum security version (package/signed_release.h).
    bool finish(const char *package, FILE *rest);

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace fw
