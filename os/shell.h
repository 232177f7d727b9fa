// SPDX-License-Identifier: MIT
// Shell quoting for outside input placed in command lines, and the
// option line the command runner puts in front of them.
#pragma once

#include <string>

namespace fw {

// Put in front of every command line the runner hands to the shell: a
// pipeline then fails when any of its stages fails (an unreadable package,
// a corrupt compressed image), not only when its last stage (dd) does. A
// shell without the option (Debian's dash) runs the line as it is.
inline constexpr const char kPipefailPrefix[] = "(set -o pipefail) 2>/dev/null && set -o pipefail; ";

// The text as one shell word: wrapped in single quotes, each embedded
// single quote written as '\''. No character inside can end the word or
// start another command, whatever the text holds (blanks, ;, $(...),
// backticks, newlines).
std::string shell_quote(const char *text);

}  // namespace fw
