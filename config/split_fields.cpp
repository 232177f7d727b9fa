// The line tokenizer shared by every table reader of the device.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "fwupgrade.h"

extern "C" FW_API int split_fields(FILE *stream, char *buffer, int size, char **fields, int max) {
    if (stream == nullptr || buffer == nullptr || size <= 0 || fields == nullptr || max < 0) return -1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    for (int i = 0; i < max; ++i) fields[i] = nullptr;
    if (std::fgets(buffer, size, stream) == nullptr) return -1;
    buffer[size - 1] = '\0';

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
