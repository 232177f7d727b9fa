// SPDX-License-Identifier: MIT
// The report of fwinfo: a package's header and image directory with a
// verdict on each field, and the module's own verification; as text or as
// JSON. The tool's main and the fuzz target share it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/key_check.h"

namespace fwtool {
class JsonWriter;
}

namespace fw::tools {

struct FwinfoOptions {
    // As given on the command line; a bare name is a file in the current
    // directory.
    std::string package;
    bool have_project = false;
    std::string project;
    // Compute each image's CRC at its offset (progress mode does as well).
    bool check_crc = false;
    bool progress_mode = true;
    // The verification's progress display on stderr; otherwise only its
    // messages, after it.
    bool show_progress = false;
    // A simulated device's tree (fwsim --root DIR): the package is also
    // judged by the upgrade's preflight against that device. "" for none.
    std::string device;
    // Public key files (--key): the package's signature is checked
    // against them.
    std::vector<std::string> keys;
};

// One directory entry and the checks made on it.
struct EntryReport {
    uint32_t index = 0, size = 0, crc32 = 0, offset = 0, magic = 0;
    std::string version_raw;  // the field's bytes up to its NUL
    std::string version;      // printable: other bytes escaped as \xNN
    uint64_t expected_offset = 0;
    bool offset_ok = false, magic_ok = false;
    bool crc_checked = false, crc_ok = false, crc_whole = false;
    uint32_t crc_computed = 0;
};

// Everything fwinfo found out about one package.
struct PackageReport {
    std::string path;
    std::string error;  // why the package could not be read at all, or ""
    long long file_size = -1;
    unsigned char magic_bytes[4] = {};
    std::string magic_raw, user_raw, proj_raw, date_raw;  // the fields' bytes up to their NUL
    std::string magic, ver_user, ver_proj, ver_date;      // printable
    bool magic_ok = false;
    uint32_t num_image = 0;
    bool count_ok = false;
    std::string crc_path;
    bool directory_whole = false;
    std::vector<EntryReport> entries;
    uint64_t images_end = 0;  // where the last image ends, as the directory says
    bool ends_early = false;
    long long trailing_bytes = 0;
    bool progress_mode = true, crcs_checked = true;
    bool show_progress = false;  // the verification's output was shown as it came
    bool verified = false;
    std::vector<std::string> verify_messages;
    // What the recovery would do with the package: flash its kernel
    // (result 0), or refuse it with result -3 and why.
    bool recovery_flashes = false;
    std::string recovery_fault;
    // The upgrade's preflight on options.device, when one was given: the
    // procedure set, why no plan could be made, or the faults.
    bool preflight_run = false;
    std::string preflight_set, preflight_error;
    std::vector<std::string> preflight_faults;
    // What its commands printed on stderr, their echoes left out.
    std::vector<std::string> preflight_messages;
    bool sound = false;
    // With keys: the signature's verdict.
    fwtool::SignatureVerdict signature;
};

// Reads and checks the package.
PackageReport inspect_package(const FwinfoOptions &options);
// The report as text on out; an unreadable package's cause goes to stderr.
void print_report(const PackageReport &report, FILE *out);
// The report as one JSON object.
void add_json(fwtool::JsonWriter &json, const PackageReport &report);
// fwinfo's exit status for the package: 0 no fault found, 1 otherwise.
// With keys, a signature that is not valid is a fault too.
inline bool signature_ok(const PackageReport &report) {
    return !report.signature.checked || report.signature.result == 0;
}
inline int exit_status(const PackageReport &report) {
    return report.error.empty() && report.sound && signature_ok(report) ? 0 : 1;
}

// inspect_package, then print_report; the exit status.
int fwinfo_report(const FwinfoOptions &options, FILE *out);

}  // namespace fw::tools
