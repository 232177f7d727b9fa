// SPDX-License-Identifier: MIT
// "/etc/imagetab" (image file names, in package directory order) and
// "/etc/fw_gui.info" (display size).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/fields.h"
#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/paths.h"
#include "os/prefixed_message.h"
#include "os/root.h"
#include "os/unique_fd.h"

namespace fw {
namespace {

// On entry *count is the capacity of names, on success the number of entries filled. Each name is
// a separate heap copy that the caller must free. On failure no copies remain and *count keeps its
// old value.
int image_info_with_fit(const char *path, char **names, uint32_t *count) {
    char line[512];
    std::memset(line, 0, sizeof line);
    if (path == nullptr || names == nullptr || count == nullptr) return -1;
    fw::UniqueFile file(std::fopen(path, "r"));
    if (!file) {
        std::fprintf(stderr, "%s fopen error (file=%s) \n", "fw_get_image_info_with_fit", path);
        return -1;
    }
    const uint32_t capacity = *count;
    uint32_t n = 0;
    char *fields[2];
    auto release = [&] {
        for (uint32_t i = 0; i < n; ++i) {
            std::free(names[i]);
            names[i] = nullptr;
        }
    };
    // Reading stops once names is full: with a capacity of 2, a third image line is ignored and
    // the call still returns 0.
    for (unsigned line_no = 1; n < capacity; ++line_no) {
        bool cut = false;
        int k = fw::read_fields(file.get(), line, sizeof line, fields, 2, &cut);
        // Each piece of a cut line would count as an image and shift every
        // later index.
        if (cut) {
            // fgets fills at most 511 of the 512 bytes and the newline needs one of them, which
            // leaves 510 for the text.
            std::fprintf(stderr, "%s: line %u of %s is longer than %d characters \n", "fw_get_image_info_with_fit",
                         line_no, path, static_cast<int>(sizeof line) - 2);
            release();
            return -1;
        }
        // Blank and comment lines take no index, but line_no still advances, so messages give the
        // real line in the file.
        if (k == 0) continue;
        if (k < 0) break;
        // fields[0] points into line, which the next read clears, so the name has to be copied.
        names[n] = ::strdup(fields[0]);
        if (names[n] == nullptr) {
            std::fprintf(stderr, "%s: out of memory reading %s \n", "fw_get_image_info_with_fit", path);
            release();
            return -1;
        }
        ++n;
    }
    *count = n;
    return 0;
}

int image_info(char **names, uint32_t *count) {
    return fw_get_image_info_with_fit(fw::rooted(fw::path::kImageTab).c_str(), names, count);
}

// A name that is not in the table is no error: the result is 0 with *index set to -1. When the
// table can't be read, *index is left untouched.
int image_num(const char *name, int32_t *index) {
    char *names[FW_MAX_IMAGES] = {};
    uint32_t count = FW_MAX_IMAGES;
    int r = fw_get_image_info(names, &count);
    if (r < 0) {
        fw::print_prefixed("fw_get_image_num", 415, "fw_get_image_num(): fw_get_image_info error! \n");
        return r;
    }
    int32_t found = -1;
    // The loop runs on after a match because it also frees every name; the found < 0 test keeps
    // the first of duplicate names.
    for (uint32_t i = 0; i < count; ++i) {
        if (found < 0 && name != nullptr && std::strcmp(names[i], name) == 0) found = static_cast<int32_t>(i);
        std::free(names[i]);
    }
    if (index) *index = found;
    return 0;
}

// size needs room for two values, width then height. A key absent from the lines read leaves its
// element as the caller set it.
int gui_info(int32_t *size) {
    char line[128];
    std::memset(line, 0, sizeof line);
    if (size == nullptr) return -1;
    fw::UniqueFile file(std::fopen(fw::rooted(fw::path::kGuiInfo).c_str(), "r"));
    if (!file) {
        std::fprintf(stderr, "%s: fopen error \n", "fw_get_gui_info");
        return -1;
    }
    char *fields[3];
    // Only lines with two or more fields use up the budget, unknown keys included; blank and
    // comment lines are free.
    for (int budget = 10; budget > 0;) {
        int k = split_fields(file.get(), line, sizeof line, fields, 3);
        if (k == 0) continue;
        if (k < 0) return 0;
        if (k == 1) {
            std::fprintf(stderr, "%s: too less fields (fno=%d) \n", "fw_get_gui_info", 1);
            return -1;
        }
        // A repeated key overwrites the earlier value, so the last one within the budget wins.
        if (std::strcmp(fields[0], "width") == 0) size[0] = fw::table_number(fields[1]);
        if (std::strcmp(fields[0], "height") == 0) size[1] = fw::table_number(fields[1]);
        --budget;
    }
    return 0;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_get_image_info_with_fit(const char *path, char **names, uint32_t *count) {
    return fw::c_edge("fw_get_image_info_with_fit", -1, [&] { return fw::image_info_with_fit(path, names, count); });
}

extern "C" FW_API int fw_get_image_info(char **names, uint32_t *count) {
    return fw::c_edge("fw_get_image_info", -1, [&] { return fw::image_info(names, count); });
}

extern "C" FW_API int fw_get_image_num(const char *name, int32_t *index) {
    return fw::c_edge("fw_get_image_num", -1, [&] { return fw::image_num(name, index); });
}

extern "C" FW_API int fw_get_gui_info(int32_t *size) {
    return fw::c_edge("fw_get_gui_info", -1, [&] { return fw::gui_info(size); });
}
