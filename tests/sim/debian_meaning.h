// SPDX-License-Identifier: MIT
// The meaning (tool_meaning.h) of the command that a dialect adapter
// prints in its dry run: Debian's nanddump, nandwrite, ubiformat or pv,
// with dd stages in front of it, as far as the adapters build them
// ("dd ... | TOOL ... -", "( dd ... count=0 && exec pv ... ) < FILE").
#pragma once

#include <string>
#include <vector>

#include "shell_words.h"
#include "tool_meaning.h"

namespace dialectcheck {

// "" on success, else why not: an option of Debian's tools or a dd
// operand the check does not know (named), a form it does not follow.
std::string debian_meaning(const std::string &tool, const std::vector<ShellToken> &tokens, ToolMeaning &out);

}  // namespace dialectcheck
