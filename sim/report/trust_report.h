// SPDX-License-Identifier: MIT
// What a device that may trust signing keys holds against a package: its
// trusted key files, its project and its minimum security version, before
// and after a run, as report lines and as JSON. A device that holds none
// of them has no such section.
#pragma once

#include <string>
#include <vector>

namespace fwtool {
class JsonWriter;
}

namespace fwsim {

using fwtool::JsonWriter;
struct Device;

struct TrustView {
    bool key_dir = false;                // something stands at /etc/fw_keys
    std::vector<std::string> key_files;  // its entries, sorted
    bool project_found = false;
    std::string project;  // /etc/fw_project, trimmed
    bool min_found = false;
    std::string min;  // /etc/fw_min_security_version, trimmed
    bool any() const { return key_dir || project_found || min_found; }
};

TrustView capture_trust(const Device &dev);

// "trust       ..." lines; "" when neither view holds anything.
std::string trust_text(const TrustView &before, const TrustView &after);
// "trust": {"key_files": [...], "project": P|null,
// "min_security_version": {"before": N|null, "after": N|null}}; nothing
// when neither view holds anything.
void trust_json(JsonWriter &json, const TrustView &before, const TrustView &after);

}  // namespace fwsim
