// SPDX-License-Identifier: MIT
#include "tools/manifest.h"

#include <algorithm>
#include <sstream>

namespace fwtool {
namespace {

// Turns the text of a manifest, and of an image table, into the ordered list of images for a
// package. Both texts go through the same word splitter. After parsing, the order is either taken
// from the table, with empty entries filling the gaps, or checked so that the kernel comes first.
// These steps report failure as false with a path and line in error; a failed parse leaves the
// entries read before the bad line in the list.
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        // A comment starts only where a word does: "a b #c" gives "a" and "b", but "a b#c" gives
        // "a" and "b#c".
        if (word[0] == '#') break;
        w.push_back(word);
    }
    return w;
}

// A manifest line's compression word: the tool that makes it, "" for none.
bool compressor_of(const std::string &word, std::string &tool) {
    if (word == "none")
        tool = "";
    else if (word == "gzip")
        tool = "gzip";
    else if (word == "lzo")
        tool = "lzop";
    else
        return false;
    return true;
}

}  // namespace

bool parse_manifest(const std::string &text, const std::string &path, std::vector<ManifestEntry> &entries,
                    std::string &error) {
    // "dir/m.txt" gives "dir" and "m.txt" gives ".". For "/m.txt" the base is empty, and the "/"
    // added below still makes the file "/a" out of "a".
    const std::string base = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    std::istringstream in(text);
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        const std::vector<std::string> w = words_of(line);
        if (w.empty()) continue;
        const std::string where = path + ":" + std::to_string(no) + ": ";
        if (w.size() < 2 || w.size() > 4)
            return error = where + "NAME FILE [VERSION [none|gzip|lzo]] expected, " + std::to_string(w.size()) +
                           (w.size() == 1 ? " word" : " words") + " given",
                   false;
        ManifestEntry e;
        e.name = w[0];
        e.line = no;
        e.file = w[1][0] == '/' ? w[1] : base + "/" + w[1];
        // A "-" holds the version's place so that a compression word can follow: "NAME FILE -
        // gzip" leaves version empty and sets compressor to "gzip".
        if (w.size() > 2 && w[2] != "-") e.version = w[2];
        if (w.size() > 3 && !compressor_of(w[3], e.compressor))
            return error = where + "compression \"" + w[3] + "\" is none of none, gzip, lzo", false;
        // Later steps find an entry by its name alone, so names must be unique. The list is not
        // cleared at the start, so an entry the caller passed in counts too.
        for (const ManifestEntry &other : entries)
            if (other.name == e.name) return error = where + "image " + e.name + " is named twice", false;
        entries.push_back(e);
    }
    return true;
}

std::vector<std::string> parse_imagetab(const std::string &text) {
    std::vector<std::string> order;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const std::vector<std::string> w = words_of(line);
        if (!w.empty()) order.push_back(w[0]);
    }
    return order;
}

bool order_by_imagetab(std::vector<ManifestEntry> &entries, const std::vector<std::string> &order,
                       const std::string &path, const std::string &imagetab, std::string &error) {
    // Done before anything moves, so a failure leaves entries as they were. Without it, an image
    // the table does not list would silently drop out of the sorted list.
    for (const ManifestEntry &e : entries)
        if (std::find(order.begin(), order.end(), e.name) == order.end())
            return error = path + ":" + std::to_string(e.line) + ": image " + e.name + " is not in " + imagetab, false;
    // Up to the last image the manifest has; the ones it lacks stay empty.
    size_t last = 0;
    // last ends one past the highest table position in use. With the table A, B, C, D and a
    // manifest of C and A it becomes 3, so the result is A, an empty B, then C, and D is left off.
    for (size_t i = 0; i < order.size(); ++i)
        for (const ManifestEntry &e : entries)
            if (e.name == order[i]) last = i + 1;
    std::vector<ManifestEntry> sorted;
    for (size_t i = 0; i < last; ++i) {
        auto it =
            std::find_if(entries.begin(), entries.end(), [&](const ManifestEntry &e) { return e.name == order[i]; });
        if (it != entries.end()) {
            sorted.push_back(*it);
        } else {
            ManifestEntry empty;
            empty.name = order[i];
            sorted.push_back(empty);
        }
    }
    entries = sorted;
    return true;
}

bool check_manifest_order(const std::vector<ManifestEntry> &entries, const std::string &path, std::string &error) {
    if (entries.empty() || entries[0].name == kKernelImage) return true;
    const std::string hint = "; without --imagetab the images keep the manifest's order: name " +
                             std::string(kKernelImage) +
                             " on the first line, or give the device's image table "
                             "with --imagetab";
    for (size_t k = 1; k < entries.size(); ++k)
        if (entries[k].name == kKernelImage)
            return error = path + ":" + std::to_string(entries[k].line) + ": image " + kKernelImage +
                           " (the kernel, which the recovery flashes from entry 0) would be entry " +
                           std::to_string(k) + hint,
                   false;
    return error = path + ":" + std::to_string(entries[0].line) + ": image " + entries[0].name +
                   " would be entry 0, which the recovery flashes as the kernel (" + kKernelImage + ")" + hint,
           false;
}

}  // namespace fwtool
