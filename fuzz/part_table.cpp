// SPDX-License-Identifier: MIT
// The tokenizer and "/etc/parttab" over arbitrary text.
#include <cstdio>
#include <cstring>

#include "fuzz/harness.h"
#include "fwupgrade.h"
#include "os/unique_fd.h"

namespace fwfuzz {
namespace {

// Every line of the file through split_fields with the given buffer and
// field limit: fields stay inside the buffer, are non-empty and no comment,
// and the file ends after at most one call per byte.
std::string tokenize_all(const std::string &file, int buffer_size, int max, size_t file_size) {
    fw::UniqueFile f(std::fopen(file.c_str(), "r"));
    if (!f) return "cannot open " + file;
    char buffer[1024];
    char *fields[10];
    size_t calls = 0;
    for (;;) {
        // Only a negative result ends the loop. Zero is a normal answer, for a blank or comment
        // line, and the only one allowed when max is 0.
        const int k = split_fields(f.get(), buffer, buffer_size, fields, max);
        if (k < 0) break;
        if (k > max) return "split_fields returned " + std::to_string(k) + " fields, more than " + std::to_string(max);
        for (int i = 0; i < k; ++i) {
            if (fields[i] < buffer || fields[i] >= buffer + buffer_size) return "a field outside the buffer";
            if (fields[i][0] == '\0' || fields[i][0] == '#') return "an empty or comment field";
        }
        // With an empty file file_size is 0, so the very first call must already report the end.
        if (++calls > file_size) return "split_fields does not reach the end of the file";
    }
    return "";
}

// Returns "" when all records hold. The count is compared first so the loop cannot index past the
// room given; fs_opt and mount_point go unchecked because they may be NULL.
std::string check_records(const part_info *parts, uint32_t count, uint32_t capacity) {
    if (count > capacity) return "more records than room";
    for (uint32_t i = 0; i < count; ++i) {
        const part_info &p = parts[i];
        if (!p.name || !p.dev_path || !p.img_name) return "a record without its strings";
        if (p.fs_type < FS_TYPE_RAW || p.fs_type > FS_TYPE_UBIFS) return "fs_type out of range";
        if (p.compress_type < COMPRESS_NONE || p.compress_type > COMPRESS_LZO) return "compress_type out of range";
    }
    return "";
}

}  // namespace

std::string part_table(const std::string &root, const uint8_t *data, size_t size) {
    const std::string file = root + "/etc/parttab";
    if (!put_file(file, data, size)) return "cannot write " + file;
    // No size may exceed the 1024 bytes and 10 field slots in tokenize_all; a 1-byte buffer has
    // room for a terminator alone.
    for (int buffer_size : {1024, 16, 1})
        for (int max : {10, 3, 0}) {
            std::string v = tokenize_all(file, buffer_size, max, size);
            if (!v.empty()) return v;
        }

    for (uint32_t capacity : {uint32_t(PART_INFO_CAPACITY), 2u}) {
        part_info parts[PART_INFO_CAPACITY];
        // In: the room in records. Out: the records filled, which is why capacity is kept apart
        // for the checks below.
        uint32_t count = capacity;
        const int r = capacity == PART_INFO_CAPACITY ? fw_get_part_info(parts, &count)
                                                     : fw_get_part_info_with_pit(file.c_str(), parts, &count);
        // After a failed read the records are not inspected, but count must still fit.
        std::string v = r == 0 ? check_records(parts, count, capacity) : count > capacity ? "count beyond room" : "";
        if (r != 0 && r != -1) v = "result " + std::to_string(r);
        // Runs before the verdict is returned, so a failed check does not leak the records'
        // strings. A count beyond capacity is not freed, as those records were never offered.
        if (count > 0 && count <= capacity) free_part_info(parts, count);
        if (!v.empty()) return v;
    }
    return "";
}

}  // namespace fwfuzz
