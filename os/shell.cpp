// SPDX-License-Identifier: MIT
#include "os/shell.h"

namespace fw {

// Each embedded quote closes the word, adds an escaped quote and opens it again: a'b becomes
// 'a'\''b'.
std::string shell_quote(const char *text) {
    std::string out = "'";
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == '\'')
            out += "'\\''";
        else
            out += *p;
    }
    out += '\'';
    return out;
}

}  // namespace fw
