// SPDX-License-Identifier: MIT
#include "sim/report/trust_report.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "fwupgrade.h"
#include "package/signed_release.h"
#include "sim/devices/device.h"
#include "tools/json.h"

namespace fwsim {
namespace {

// Reads a device's trusted key files, project and minimum security version from under its
// simulated root, and renders the state before and after a run as report text or JSON.
// capture_trust fills one TrustView per call; the two renderers take a pair of them. A file that
// cannot be opened leaves its found flag false, which stays distinct from an empty file. Keys and
// project are shown from the after view alone; only the minimum version is compared.
bool read_trimmed(const std::string &path, std::string &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    const char *blanks = " \t\r\n\v\f";
    const size_t first = out.find_first_not_of(blanks);
    // Text of blanks alone becomes empty. " 7\n" has its first and last non-blank at index 1, so
    // one character, "7", is kept.
    out = first == std::string::npos ? "" : out.substr(first, out.find_last_not_of(blanks) - first + 1);
    return true;
}

std::string min_text(const TrustView &v) { return v.min_found ? v.min : "0 (no file)"; }

// A missing file gives null and a value that parses gives a number; other text is kept as a
// string, so a malformed minimum still shows in the report.
void min_json(JsonWriter &j, const char *key, const TrustView &v) {
    uint64_t n = 0;
    if (!v.min_found)
        j.null(key);
    else if (fw::parse_security_version(v.min, n))
        j.number(key, static_cast<long long>(n));
    else
        j.string(key, v.min);
}

}  // namespace

TrustView capture_trust(const Device &dev) {
    TrustView v;
    const std::string dir = dev.path(FW_TRUSTED_KEY_DIR);
    struct stat st;
    // lstat does not follow a link, so a dangling link or a plain file here also counts as
    // present, though opendir then lists no keys.
    v.key_dir = ::lstat(dir.substr(0, dir.size() - 1).c_str(), &st) == 0;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") v.key_files.push_back(e->d_name);
        ::closedir(d);
        // readdir promises no order; sorting keeps reports of the same directory identical.
        std::sort(v.key_files.begin(), v.key_files.end());
    }
    v.project_found = read_trimmed(dev.file(fw::kProjectFile), v.project);
    v.min_found = read_trimmed(dev.file(fw::kMinSecurityVersionFile), v.min);
    return v;
}

std::string trust_text(const TrustView &before, const TrustView &after) {
    if (!before.any() && !after.any()) return "";
    std::string keys;
    for (const std::string &k : after.key_files) keys += (keys.empty() ? "" : ", ") + k;
    std::string r = "trust       keys in " FW_TRUSTED_KEY_DIR ": " +
                    (!after.key_dir ? std::string("none (nothing there: no key trusted)")
                     : keys.empty() ? std::string("none (empty)")
                                    : keys) +
                    "\n";
    r += "            project " + std::string(fw::kProjectFile) + ": " +
         (after.project_found ? after.project : std::string("none")) + "\n";
    r += "            minimum security version " + std::string(fw::kMinSecurityVersionFile) + ": before " +
         min_text(before) + ", after " + min_text(after) + "\n";
    return r;
}

void trust_json(JsonWriter &j, const TrustView &before, const TrustView &after) {
    if (!before.any() && !after.any()) return;
    j.begin_object("trust");
    j.begin_array("key_files");
    for (const std::string &k : after.key_files) j.string(nullptr, k);
    j.end_array();
    if (after.project_found)
        j.string("project", after.project);
    else
        j.null("project");
    j.begin_object("min_security_version");
    min_json(j, "before", before);
    min_json(j, "after", after);
    j.end_object();
    j.end_object();
}

}  // namespace fwsim
