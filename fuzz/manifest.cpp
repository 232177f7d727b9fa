// SPDX-License-Identifier: MIT
// fwpack's manifest reader and its ordering by the device's image table
// over arbitrary text: the bytes up to the first NUL are the manifest, the
// rest the image table.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tools/manifest.h"

namespace fwfuzz {
namespace {

// "PATH:LINE: " at the start of a refusal, LINE a positive number.
bool names_a_line(const std::string &error, const std::string &path) {
    if (error.compare(0, path.size() + 1, path + ":") != 0) return false;
    size_t at = path.size() + 1, digits = 0;
    while (at < error.size() && std::isdigit(static_cast<unsigned char>(error[at]))) ++at, ++digits;
    return digits > 0 && error[path.size() + 1] != '0' && error.compare(at, 2, ": ") == 0;
}

}  // namespace

std::string manifest(const std::string &, const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const size_t nul = bytes.find('\0');
    const std::string text = bytes.substr(0, nul), table = nul == std::string::npos ? "" : bytes.substr(nul + 1);
    const std::string path = "dir/manifest";

    std::vector<fwtool::ManifestEntry> entries;
    std::string error;
    if (!fwtool::parse_manifest(text, path, entries, error)) {
        if (!names_a_line(error, path)) return "a refusal that names no line: " + error;
        return "";
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        const fwtool::ManifestEntry &e = entries[i];
        if (e.name.empty() || e.file.empty() || e.line < 1) return "an entry without a name, file or line";
        if (e.file[0] != '/' && e.file.compare(0, 4, "dir/") != 0)
            return "a relative file outside the manifest's folder";
        if (e.compressor != "" && e.compressor != "gzip" && e.compressor != "lzop") return "compressor " + e.compressor;
        for (size_t j = 0; j < i; ++j)
            if (entries[j].name == e.name) return "image " + e.name + " taken twice";
    }

    // Without a table: refused, at a line, exactly when the first image is
    // not the kernel.
    error.clear();
    const bool in_order = fwtool::check_manifest_order(entries, path, error);
    if (in_order != (entries.empty() || entries[0].name == fwtool::kKernelImage))
        return "the manifest order check " + std::string(in_order ? "took" : "refused") + " the manifest";
    if (!in_order && !names_a_line(error, path)) return "an order refusal that names no line: " + error;

    const std::vector<std::string> order = fwtool::parse_imagetab(table);
    std::vector<fwtool::ManifestEntry> sorted = entries;
    error.clear();
    if (!fwtool::order_by_imagetab(sorted, order, path, "tab", error)) {
        if (!names_a_line(error, path)) return "a refusal that names no manifest line: " + error;
        return "";
    }
    // Each image at its name's place in the table; the places between
    // them filled with empty entries.
    if (sorted.size() > order.size()) return "more entries than the table lists";
    for (size_t i = 0; i < sorted.size(); ++i)
        if (sorted[i].name != order[i]) return "entry " + std::to_string(i) + " is not the table's " + order[i];
    for (const fwtool::ManifestEntry &e : entries)
        if (std::none_of(sorted.begin(), sorted.end(),
                         [&](const fwtool::ManifestEntry &s) { return s.name == e.name; }))
            return "image " + e.name + " lost by the ordering";
    if (!entries.empty() && (sorted.empty() || sorted.back().file.empty())) return "the last entry is an empty one";
    return "";
}

}  // namespace fwfuzz
