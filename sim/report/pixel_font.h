// SPDX-License-Identifier: MIT
// A small bitmap font for the simulator's pictures: printable ASCII, each
// glyph 5 pixels wide and 7 high (a few letters reach one row lower).
#pragma once

namespace fwsim {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 8;

// The glyph's rows, top first, '#' for a set pixel; a blank glyph for a
// character the font lacks.
const char *const *glyph_rows(char c);

}  // namespace fwsim
