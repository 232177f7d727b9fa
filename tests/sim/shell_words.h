// SPDX-License-Identifier: MIT
// A shell command line cut into words and operators, as far as the
// module's command lines and the dialect adapters' dry runs need: '...',
// "..." and backslash quoting, and the operators | || & && ; ( ) < > >>.
// An expansion ($ or ` outside single quotes) is refused: what it stands
// for is not in the line.
#pragma once

#include <string>
#include <vector>

namespace dialectcheck {

struct ShellToken {
    std::string text;  // a word without its quotes, or an operator
    bool op = false;
};

// "" on success, else why the line cannot be cut.
std::string split_shell(const std::string &line, std::vector<ShellToken> &out);

// The simple commands (words up to an operator) whose first word is one of
// tools, each as its words. "" on success, else why not (a redirection
// inside such a command, which the check does not follow).
std::string tool_commands(const std::vector<ShellToken> &tokens, const std::vector<std::string> &tools,
                          std::vector<std::vector<std::string>> &out);

}  // namespace dialectcheck
