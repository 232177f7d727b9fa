// SPDX-License-Identifier: MIT
#include "package/printable_text.h"

#include <cstdio>

namespace fw {

size_t utf8_char_length(const unsigned char *p, size_t n) {
    if (n == 0) return 0;
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    unsigned min;
    // The lead byte sets the length and the smallest value that length may carry. C0 and C1 could
    // only start overlong forms, and F5 and above only values past U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF)
        len = 2, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF)
        len = 3, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4)
        len = 4, min = 0x10000;
    else
        return 0;
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    const unsigned cp = utf8_code_point(p, len);
    // E0 80 80, for example, decodes to 0, below the 0x800 of three bytes, and ED A0 80 to the
    // surrogate U+D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

unsigned utf8_code_point(const unsigned char *p, size_t len) {
    if (len == 1) return p[0];
    // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. C3 A9 gives 3 << 6 | 0x29 = 0xE9.
    unsigned cp = p[0] & (0x7F >> len);
    for (size_t i = 1; i < len; ++i) cp = cp << 6 | (p[i] & 0x3F);
    return cp;
}

std::string printable_text(const char *text, size_t n, bool quoting) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    size_t end = 0;
    while (end < n && p[end] != '\0') ++end;
    std::string out;
    for (size_t i = 0; i < end;) {
        const size_t len = utf8_char_length(p + i, end - i);
        // The length test comes first, as utf8_code_point needs a well-formed character.
        const bool plain =
            len > 0 && !is_control(utf8_code_point(p + i, len)) && !(quoting && (p[i] == '\\' || p[i] == '"'));
        if (plain) {
            out.append(text + i, len);
            i += len;
        } else if (quoting && p[i] == '\\') {
            out += "\\\\";
            ++i;
        } else {
            // One escape per byte, also for each byte of a control
            // character that is well-formed UTF-8 (a C1 control).
            for (size_t k = 0; k < (len ? len : 1); ++k) {
                // Backslash, x, two digits and the NUL.
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", p[i + k]);
                out += hex;
            }
            i += len ? len : 1;
        }
    }
    return out;
}

}  // namespace fw
