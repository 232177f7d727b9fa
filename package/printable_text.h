// SPDX-License-Identifier: MIT
// Text that comes from a package or the card (header fields, file names)
// as messages and the tools show it: a terminal must never receive a
// control byte from it (an escape sequence in a project field would
// drive the terminal), and bytes that are not UTF-8 must not break the
// line. Printable ASCII and well-formed UTF-8 characters stay as they are.
#pragma once

#include <cstddef>
#include <string>

namespace fw {

// The length of the well-formed UTF-8 character at p (of n bytes left):
// 1 to 4, or 0 when the bytes there are none (a stray continuation byte,
// an overlong form, a surrogate, a value past U+10FFFF, a cut sequence).
size_t utf8_char_length(const unsigned char *p, size_t n);
// The code point of the well-formed character of len bytes at p.
unsigned utf8_code_point(const unsigned char *p, size_t len);
// True for the C0 controls, DEL and the C1 controls (U+0080 to U+009F).
inline bool is_control(unsigned code_point) { return code_point < 0x20 || (code_point >= 0x7F && code_point < 0xA0); }

// The n bytes at text, up to the first NUL, with each byte of a control
// character or of no well-formed character as \xNN (two lower-case hex
// digits). With quoting, a backslash is doubled and '"' is \x22 too, so
// that the text can be read back unambiguously between quotes.
std::string printable_text(const char *text, size_t n, bool quoting = false);
inline std::string printable_text(const std::string &text, bool quoting = false) {
    return printable_text(text.c_str(), text.size() + 1, quoting);
}

}  // namespace fw
