// SPDX-License-Identifier: MIT
// The line tokenizer shared by every table reader of the device.
#include "config/fields.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fwupgrade.h"
#include "os/c_edge.h"

namespace fw {

int read_fields(FILE *stream, char *buffer, int size, char **fields, int max, bool *cut) {
    if (cut) *cut = false;
    if (stream == nullptr || buffer == nullptr || size <= 0 || fields == nullptr || max < 0) return -1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    for (int i = 0; i < max; ++i) fields[i] = nullptr;
    // A one-byte buffer holds no character: fgets would hand back an empty
    // line without reading, at the end of the file too, and the caller's
    // read loop would never end.
    if (size < 2) return -1;
    if (std::fgets(buffer, size, stream) == nullptr) return -1;
    buffer[size - 1] = '\0';
    // No newline and more to come: the line goes on beyond the buffer.
    if (cut && std::strchr(buffer, '\n') == nullptr) {
        int next = std::getc(stream);
        if (next != EOF) {
            std::ungetc(next, stream);
            *cut = true;
        }
    }

    auto is_space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    int n = 0;
    char *p = buffer;
    while (n < max) {
        while (*p != '\0' && is_space(*p)) ++p;
        if (*p == '\0') break;
        char *start = p;
        while (*p != '\0' && !is_space(*p)) ++p;
        bool more = *p != '\0';
        if (more) *p++ = '\0';
        // A field starting with '#' starts a comment: the rest of the line goes.
        if (*start == '#') break;
        fields[n++] = start;
        if (!more) break;
    }
    return n;
}

int32_t table_number(const char *text) {
    const long long v = std::strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace fw

extern "C" FW_API int split_fields(FILE *stream, char *buffer, int size, char **fields, int max) {
    return fw::c_edge("split_fields", -1, [&] { return fw::read_fields(stream, buffer, size, fields, max, nullptr); });
}

extern "C" FW_API int fw_split_fields(FILE *stream, char *buffer, int size, char **fields, int max) {
    return fw::c_edge("fw_split_fields", -1,
                      [&] { return fw::read_fields(stream, buffer, size, fields, max, nullptr); });
}
