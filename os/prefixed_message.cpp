// SPDX-License-Identifier: MIT
#include "os/prefixed_message.h"

#include <cstdio>

namespace fw {

// Prints a message behind its function and line prefix, as one fwrite when both fit the buffer,
// otherwise as two prints under the stream's lock.
void vprint_prefixed(const char *function, int line, const char *fmt, va_list ap) {
    char text[4096];
    const int prefix = std::snprintf(text, sizeof text, "[%s():%05d] ", function, line);
    if (prefix >= 0 && static_cast<size_t>(prefix) < sizeof text) {
        va_list copy;
        // vsnprintf uses up the list it is given; the copy keeps ap unread for the vfprintf below.
        va_copy(copy, ap);
        const int body = std::vsnprintf(text + prefix, sizeof text - prefix, fmt, copy);
        va_end(copy);
        // After a prefix of 20 characters a body of 4075 still fits; one of 4076 has been cut.
        if (body >= 0 && static_cast<size_t>(prefix + body) < sizeof text) {
            std::fwrite(text, 1, static_cast<size_t>(prefix + body), stderr);
            return;
        }
    }
    // Too long for the buffer: the same bytes in two writes.
    flockfile(stderr);
    std::fprintf(stderr, "[%s():%05d] ", function, line);
    std::vfprintf(stderr, fmt, ap);
    funlockfile(stderr);
}

void print_prefixed(const char *function, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vprint_prefixed(function, line, fmt, ap);
    va_end(ap);
}

}  // namespace fw
