// SPDX-License-Identifier: MIT
// fwpack's manifest: a line per image, "NAME FILE [VERSION [none|gzip|lzo]]",
// '#' starting a comment; and the device's image table, whose order the
// images may take. Both read from their text, so that the fuzz target can
// feed them whatever it likes.
#pragma once

#include <string>
#include <vector>

namespace fwtool {

struct ManifestEntry {
    std::string name;        // the image's name in the device's image table
    std::string file;        // relative to the manifest's folder; "" for an entry the manifest lacks
    std::string version;     // "" for none
    std::string compressor;  // "gzip", "lzop" or "" for none
    int line = 0;            // the manifest line it came from; 0 for an entry the manifest lacks
};

// The entries of a manifest's text in their order. path names the manifest
// in messages and gives the folder that a relative FILE is taken from.
// False, with "PATH:LINE: what is wrong" in error, for a malformed line or
// an image named twice.
bool parse_manifest(const std::string &text, const std::string &path, std::vector<ManifestEntry> &entries,
                    std::string &error);

// The image names of an image table's text, in order (the first word of
// every line that has one).
std::vector<std::string> parse_imagetab(const std::string &text);

// The entries in the order of the table, up to the last one the manifest
// has; a name the table lists before it and the manifest lacks becomes an
// entry without a file. False, with "PATH:LINE: ..." in error, for an image
// the table does not list.
bool order_by_imagetab(std::vector<ManifestEntry> &entries, const std::vector<std::string> &order,
                       const std::string &path, const std::string &imagetab, std::string &error);

// The image that entry 0 must be: the recovery flashes entry 0 into the
// kernel partition of this name, whatever the entry is called.
inline constexpr const char *kKernelImage = "uImage";

// Without the device's image table the images keep the manifest's order,
// and the one order fwpack knows without it is that entry 0 is the kernel.
// False, with "PATH:LINE: ..." in error, when the names say otherwise: the
// first image is not uImage, or uImage is named on a later line.
bool check_manifest_order(const std::vector<ManifestEntry> &entries, const std::string &path, std::string &error);

}  // namespace fwtool
