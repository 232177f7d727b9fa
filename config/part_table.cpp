// SPDX-License-Identifier: MIT
// "/etc/parttab": the device's partition layout, read afresh by every
// operation that needs it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/fields.h"
#include "config/fs_types.h"
#include "fwupgrade.h"
#include "os/c_edge.h"
#include "os/paths.h"
#include "os/root.h"
#include "os/unique_fd.h"

namespace {

constexpr int kLineSize = 1024;
constexpr int kMaxFields = 10;
constexpr int kMinFields = 7;

struct Word {
    const char *text;
    int value;
};
const Word kCompressWords[] = {{"None", COMPRESS_NONE}, {"GZIP", COMPRESS_GZIP}, {"LZO", COMPRESS_LZO}};

template <size_t N>
bool lookup(const Word (&words)[N], const char *text, int32_t *out) {
    for (const Word &w : words) {
        if (std::strcmp(w.text, text) == 0) {
            *out = w.value;
            return true;
        }
    }
    return false;
}

bool lookup_type(const char *text, int32_t *out) {
    for (const fw::FsType &t : fw::kFsTypes) {
        if (std::strcmp(t.word, text) == 0) {
            *out = t.fs_type;
            return true;
        }
    }
    return false;
}

// Fills one record from a line's fields; false when a copy could not be
// made (the record is left for free_part_info to release).
bool fill_record(part_info *rec, char **f, int k) {
    rec->name = ::strdup(f[0]);
    rec->dev_path = ::strdup(f[1]);
    rec->img_name = ::strdup(f[3]);
    if (!rec->name || !rec->dev_path || !rec->img_name) return false;
    rec->col2_num = fw::table_number(f[2]);
    rec->col4_num = fw::table_number(f[4]);
    // An unknown compression or kind word ends the line: the record keeps
    // its defaults and has no options and no mount point.
    if (!lookup(kCompressWords, f[5], &rec->compress_type)) return true;
    if (!lookup_type(f[6], &rec->fs_type)) return true;
    if (k > 7 && !(rec->fs_opt = ::strdup(f[7]))) return false;
    if (k > 8 && !(rec->mount_point = ::strdup(f[8]))) return false;
    return true;
}

}  // namespace

namespace fw {
namespace {

int part_info_with_pit(const char *path, part_info *parts, uint32_t *count) {
    char line[kLineSize];
    std::memset(line, 0, sizeof line);
    if (parts == nullptr || count == nullptr || path == nullptr) return -1;
    const uint32_t capacity = *count;
    std::memset(parts, 0, sizeof(part_info) * capacity);

    fw::UniqueFile file(std::fopen(path, "r"));
    if (!file) {
        std::fprintf(stderr, "%s: fopen error \n", "fw_get_part_info_with_pit");
        return -1;
    }
    uint32_t n = 0;
    char *fields[kMaxFields];
    for (unsigned line_no = 1; n < capacity; ++line_no) {
        bool cut = false;
        int k = fw::read_fields(file.get(), line, sizeof line, fields, kMaxFields, &cut);
        // The rest of a cut line would become a partition of its own and
        // the cut one would lose its options and mount point.
        if (cut) {
            std::fprintf(stderr, "%s: line %u of %s is longer than %d characters \n", "fw_get_part_info_with_pit",
                         line_no, path, kLineSize - 2);
            free_part_info(parts, n);
            *count = n;
            return -1;
        }
        if (k == 0) continue;
        if (k < 0) break;
        if (k < kMinFields) {
            std::fprintf(stderr, "%s: too less fields (fno=%d, num=%d) \n", "fw_get_part_info_with_pit", k,
                         static_cast<int>(n));
            free_part_info(parts, n);
            *count = n;
            return -1;
        }
        if (!fill_record(&parts[n], fields, k)) {
            // A record without its strings would be dereferenced later.
            std::fprintf(stderr, "%s: out of memory reading %s (entry %u) \n", "fw_get_part_info_with_pit", path, n);
            free_part_info(parts, n + 1);
            *count = n;
            return -1;
        }
        ++n;
    }
    *count = n;
    return 0;
}

int release_part_info(part_info *parts, uint32_t count) {
    if (parts == nullptr || count == 0) return -1;
    for (uint32_t i = 0; i < count; ++i) {
        char **strings[] = {&parts[i].name, &parts[i].dev_path, &parts[i].img_name, &parts[i].fs_opt,
                            &parts[i].mount_point};
        for (char **s : strings) {
            std::free(*s);
            *s = nullptr;
        }
    }
    return 0;
}

}  // namespace
}  // namespace fw

extern "C" FW_API int fw_get_part_info_with_pit(const char *path, part_info *parts, uint32_t *count) {
    return fw::c_edge("fw_get_part_info_with_pit", -1, [&] { return fw::part_info_with_pit(path, parts, count); });
}

extern "C" FW_API int fw_get_part_info(part_info *parts, uint32_t *count) {
    return fw::c_edge("fw_get_part_info", -1,
                      [&] { return fw_get_part_info_with_pit(fw::rooted(fw::path::kPartTab).c_str(), parts, count); });
}

extern "C" FW_API int free_part_info(part_info *parts, uint32_t count) {
    return fw::c_edge("free_part_info", -1, [&] { return fw::release_part_info(parts, count); });
}
