// SPDX-License-Identifier: MIT
#include "package/signed_release.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/root.h"
#include "os/unique_fd.h"
#include "package/package_path.h"
#include "package/small_file.h"

namespace fw {
namespace {

// Both device files are one short word.
constexpr size_t kDeviceFileMax = 256;

// The device file's text without the white space around it; 0 when
// nothing is at its path (not even a link), -1 with cause when it cannot be
// read, a link to nothing included: storage of the device's that is missing
// must not read as no file.
int read_word_file(const char *fixed, std::string &word, std::string &cause) {
    // lstat looks at the path itself, so a dangling link is not taken for a missing file. Only
    // ENOENT here gives 0; a link to nothing or another error goes on to the steps below, which
    // report it with a cause.
    struct stat st;
    if (::lstat(rooted(fixed).c_str(), &st) != 0 && errno == ENOENT) return 0;
    std::string path;
    if (!rooted_through_links(fixed, path)) return cause = rooted(fixed) + ": " + std::strerror(errno), -1;
    std::string text;
    if (!read_regular_file(path, kDeviceFileMax, text, cause)) return -1;
    const char *blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    const size_t last = text.find_last_not_of(blanks);
    // A file of blanks only still returns 1, with an empty word. Both callers then refuse the
    // word, so an emptied file never passes for an absent one. For " abc\n", first is 1 and last
    // is 3, which gives "abc".
    word = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    return 1;
}

// The release noted by note_accepted_release() and used up by raise_min_security_version(). The
// other two fields count only while valid is true.
struct Accepted {
    bool valid = false;
    std::string package;
    SignedRelease release;
};
Accepted accepted;

}  // namespace

// Writes out only on success, so a caller's preset value survives a refusal. Signs, blanks and an
// empty text are refused; leading zeros pass within the ten characters.
bool parse_security_version(const std::string &text, uint64_t &out) {
    // Ten digits are enough for the maximum, and the largest such number, 9999999999, cannot
    // overflow the 64-bit sum. 4294967296 also has ten digits, so the range check after the loop
    // is still needed.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > kSecurityVersionMax) return false;
    out = v;
    return true;
}

std::string project_field_fault(const std::string &project) {
    if (project.empty()) return "the project is empty";
    // Refusing every byte up to the space also keeps out the TAB, which separates the fields of a
    // trusted comment.
    for (unsigned char c : project)
        if (c <= ' ' || c >= 0x7f)
            return "the project \"" + project + "\" holds a blank or a byte that is not printable";
    return "";
}

// A refusal can leave out partly filled, so it is to be used only when "" comes back. Fields may
// come in either order, and a comment naming neither is no error here: release_refusal() decides
// what must be present.
std::string parse_signed_release(const std::string &comment, SignedRelease &out) {
    out = SignedRelease{};
    const size_t project_len = std::strlen(kProjectField), version_len = std::strlen(kSecurityVersionField);
    for (size_t at = 0; at <= comment.size();) {
        size_t end = comment.find('\t', at);
        if (end == std::string::npos) end = comment.size();
        const std::string field = comment.substr(at, end - at);
        // Steps over the TAB. In "project:P", TAB, "security_version:3" the first field ends at 9
        // and the next starts at 10. After the last field at is size + 1, which ends the loop,
        // also for an empty comment.
        at = end + 1;
        if (field.compare(0, project_len, kProjectField) == 0) {
            // A repeated field is refused even when both values agree, so no reader has to choose
            // between the first and the last.
            if (out.has_project) return "the trusted comment names a project twice";
            out.has_project = true;
            out.project = field.substr(project_len);
            if (const std::string fault = project_field_fault(out.project); !fault.empty())
                return "the trusted comment's project field: " + fault;
        } else if (field.compare(0, version_len, kSecurityVersionField) == 0) {
            if (out.has_security_version) return "the trusted comment names a security version twice";
            out.has_security_version = true;
            if (!parse_security_version(field.substr(version_len), out.security_version))
                return "the trusted comment's security version \"" + field.substr(version_len) +
                       "\" is not a decimal number from 0 to " + std::to_string(kSecurityVersionMax);
        }
    }
    return "";
}

// Builds what parse_signed_release() reads back. The project is not checked here: one with a TAB
// in it would come back as two fields, so it must have passed project_field_fault() before.
std::string signed_release_fields(const std::string &project, uint64_t security_version) {
    return std::string(kProjectField) + project + "\t" + kSecurityVersionField + std::to_string(security_version);
}

int read_device_project(std::string &project, std::string &cause) {
    const std::string path = rooted(kProjectFile);
    const int there = read_word_file(kProjectFile, project, cause);
    if (there <= 0) return there;
    if (const std::string fault = project_field_fault(project); !fault.empty()) {
        cause = path + ": " + fault;
        return -1;
    }
    return 1;
}

bool read_min_security_version(uint64_t &min, std::string &cause) {
    const std::string path = rooted(kMinSecurityVersionFile);
    std::string word;
    const int there = read_word_file(kMinSecurityVersionFile, word, cause);
    if (there < 0) return false;
    // No file means a minimum of 0, which every version meets. A file with unusable text is a
    // failure instead, so damage to it does not lift the limit.
    min = 0;
    if (there == 0) return true;
    if (parse_security_version(word, min)) return true;
    cause = path + ": \"" + word + "\" is not a decimal number from 0 to " + std::to_string(kSecurityVersionMax);
    return false;
}

bool store_min_security_version(uint64_t min, std::string &cause) {
    // A link puts the minimum on storage of the device's choosing: the file
    // it names is replaced, the link stays.
    std::string path;
    if (!rooted_through_links(kMinSecurityVersionFile, path))
        return cause = rooted(kMinSecurityVersionFile) + ": " + std::strerror(errno), false;
    // The temporary file is in the same directory as the target, so the rename stays within one
    // file system and replaces the old file in one step.
    const std::string tmp = path + ".tmp";
    const std::string text = std::to_string(min) + "\n";
    {
        UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd) return cause = tmp + ": " + std::strerror(errno), false;
        // The text must be on storage before the rename; otherwise a power cut could leave the new
        // name on an empty file, which read_min_security_version() refuses.
        if (::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            ::fsync(fd.get()) != 0) {
            cause = tmp + ": " + std::strerror(errno);
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        cause = path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    // The rename itself reaches the storage with its directory.
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    // The directory part keeps its slash; a path without one gives "" and so ".". A failure here
    // is not reported, as the new minimum is already in place.
    UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
    return true;
}

std::string release_refusal(const std::string &comment, const char *upgrader_project, SignedRelease &release) {
    if (std::string why = parse_signed_release(comment, release); !why.empty()) return why;
    std::string device, cause;
    const int there = read_device_project(device, cause);
    if (there < 0) return "the device's project is unreadable: " + cause;
    const bool given = upgrader_project != nullptr && *upgrader_project != '\0';
    // Compared only when both names are there. With just one of them, that one stands for the
    // device.
    if (there > 0 && given && device != upgrader_project)
        return "the device's project " + device + " (" + kProjectFile + ") is not the upgrader's project " +
               upgrader_project;
    if (there == 0 && !given) return std::string("the device names no project (") + kProjectFile + ")";
    if (there == 0) device = upgrader_project;
    if (!release.has_project)
        return "the trusted comment names no project (a \"" + std::string(kProjectField) +
               "NAME\" field): the device installs only a package signed for its project " + device;
    if (release.project != device)
        return "signed for project " + release.project + ", not for this device's project " + device;
    uint64_t min = 0;
    if (!read_min_security_version(min, cause)) return "the device's minimum security version is unreadable: " + cause;
    // An equal version may be installed again. A comment without the field counts as 0, so it
    // passes only while the minimum is 0.
    if (release.security_version < min)
        return "security version " + std::to_string(release.security_version) + " is below the device's minimum " +
               std::to_string(min) + " (" + kMinSecurityVersionFile + ")";
    return "";
}

void note_accepted_release(const std::string &package, const SignedRelease &release) {
    accepted.valid = true;
    accepted.package = package;
    accepted.release = release;
}

void forget_accepted_release() { accepted = Accepted{}; }

void raise_min_security_version(const char *package, const char *who) {
    // The path is put through package_path() to compare in the form it was noted in. Another
    // package's name leaves the record untouched.
    if (!accepted.valid || package == nullptr || accepted.package != package_path(package)) return;
    const uint64_t version = accepted.release.security_version;
    // The version is copied first because this clears it. Dropping the record before the steps
    // that can fail means one acceptance serves for one attempt.
    forget_accepted_release();
    uint64_t min = 0;
    std::string cause;
    if (!read_min_security_version(min, cause)) {
        std::fprintf(stderr, "%s: the minimum security version is left as it was: %s \n", who, cause.c_str());
        return;
    }
    // The minimum only ever rises: with 5 stored, installing version 5 writes nothing.
    if (version <= min) return;
    if (!store_min_security_version(version, cause)) {
        std::fprintf(stderr, "%s: the minimum security version stays %llu: %s \n", who,
                     static_cast<unsigned long long>(min), cause.c_str());
        return;
    }
    std::fprintf(stderr, "%s: the minimum security version is now %llu (%s) \n", who,
                 static_cast<unsigned long long>(version), kMinSecurityVersionFile);
}

}  // namespace fw
