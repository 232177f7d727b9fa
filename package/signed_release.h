// SPDX-License-Identifier: MIT
// What a signed package says of itself in its trusted comment (the project
// it is made for and its security version), and what a device that trusts
// keys holds against it: its own project ("/etc/fw_project") and the lowest
// security version it still installs ("/etc/fw_min_security_version").
#pragma once

#include <cstdint>
#include <string>

namespace fw {

// The device files, composed with the device root at the point of use.
inline constexpr const char kProjectFile[] = "/etc/fw_project";
inline constexpr const char kMinSecurityVersionFile[] = "/etc/fw_min_security_version";

// The fields of a trusted comment: TAB-separated, each "NAME:VALUE" (as
// minisign's own "timestamp:T<TAB>file:NAME<TAB>hashed"); other fields are
// left alone.
inline constexpr const char kProjectField[] = "project:";
inline constexpr const char kSecurityVersionField[] = "security_version:";
inline constexpr uint64_t kSecurityVersionMax = 4294967295u;

struct SignedRelease {
    bool has_project = false;
    std::string project;
    bool has_security_version = false;
    uint64_t security_version = 0;  // 0 when the comment names none
};

// Reads the fields out of comment; "" or why they cannot be trusted (a
// field twice, a version that is not a decimal number up to
// kSecurityVersionMax, an empty project).
std::string parse_signed_release(const std::string &comment, SignedRelease &out);

// "project:P<TAB>security_version:N", the fields fwpack signs.
std::string signed_release_fields(const std::string &project, uint64_t security_version);

// What may not stand in a project field ("" when project may): empty, or a
// byte that is not printable ASCII or is a blank.
std::string project_field_fault(const std::string &project);

// A decimal security version up to kSecurityVersionMax, digits only.
bool parse_security_version(const std::string &text, uint64_t &out);

// The device's project from kProjectFile: 1 read, 0 no such file, -1 with
// cause (unreadable, not one word).
int read_device_project(std::string &project, std::string &cause);
// The device's minimum from kMinSecurityVersionFile: true with 0 when
// there is no such file; false with cause when it cannot be read or holds
// anything but one decimal number.
bool read_min_security_version(uint64_t &min, std::string &cause);
// Stores min: a temporary file beside the file's real path (a link is
// followed), flushed, renamed over it.
bool store_min_security_version(uint64_t min, std::string &cause);

// A validly signed package's release judged by a device that trusts keys:
// "" when it may be installed, else why not. upgrader_project is the
// project the upgrader was given (nullptr or "" for none, the recovery's
// case): with kProjectFile present both must agree; the device's project
// is the one that is there.
std::string release_refusal(const std::string &comment, const char *upgrader_project, SignedRelease &release);

// The release last accepted in this process, for package (its path as the
// package name rule makes it); an install that succeeded raises the device's minimum to it.
void note_accepted_release(const std::string &package, const SignedRelease &release);
void forget_accepted_release();
// After package was installed whole: the minimum rises to the accepted
// release's security version when that is higher. Nothing when no signed
// release of package was accepted (a device without keys). A message on
// stderr, prefixed with who, says what was done or what failed; a failure
// changes no result (the install is done), it only keeps the old minimum.
void raise_min_security_version(const char *package, const char *who);

}  // namespace fw
