// SPDX-License-Identifier: MIT
#include "shell_words.h"

#include <algorithm>
#include <cstring>

namespace dialectcheck {

// Finds the calls of given tools in a shell command line without running a shell. split_shell()
// cuts the line into words and operators, and tool_commands() picks from those tokens the simple
// commands that start with a tool's name. Both append to out and return an empty string on
// success; otherwise they return the reason, and out keeps what was added before it.
std::string split_shell(const std::string &s, std::vector<ShellToken> &out) {
    std::string word;
    bool in_word = false;
    auto flush = [&] {
        // The flag decides, not the text, so '' still gives an empty argument.
        if (in_word) out.push_back({word, false});
        word.clear();
        in_word = false;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            flush();
        } else if (c == '\'') {
            const size_t end = s.find('\'', i + 1);
            if (end == std::string::npos) return "an unterminated single quote";
            word += s.substr(i + 1, end - i - 1);
            in_word = true;
            i = end;
        } else if (c == '"') {
            in_word = true;
            for (++i;; ++i) {
                if (i >= s.size()) return "an unterminated double quote";
                char d = s[i];
                if (d == '"') break;
                if (d == '$' || d == '`') return std::string("an expansion (") + d + ") in double quotes";
                // Before other characters the backslash stays, so "a\d" keeps all three of its
                // characters.
                if (d == '\\' && i + 1 < s.size() && std::strchr("$`\"\\\n", s[i + 1]) != nullptr) d = s[++i];
                word += d;
            }
        } else if (c == '\\') {
            if (i + 1 >= s.size()) return "a backslash at the end";
            word += s[++i];
            in_word = true;
        } else if (c == '$' || c == '`') {
            return std::string("an expansion (") + c + ") outside quotes";
        } else if (std::strchr("|&;()<>", c) != nullptr) {
            flush();
            std::string op(1, c);
            // a>>b gives a, >> and b, while << comes out as two < tokens.
            if ((c == '|' || c == '&' || c == '>') && i + 1 < s.size() && s[i + 1] == c) op += s[++i];
            out.push_back({op, true});
        } else {
            word += c;
            in_word = true;
        }
    }
    flush();
    return "";
}

// Takes the words up to the next operator as one command: pv f | nandwrite d gives nandwrite d,
// while in echo nandwrite d the name follows a word and is passed over.
std::string tool_commands(const std::vector<ShellToken> &tokens, const std::vector<std::string> &tools,
                          std::vector<std::vector<std::string>> &out) {
    for (size_t i = 0; i < tokens.size();) {
        if (tokens[i].op || std::find(tools.begin(), tools.end(), tokens[i].text) == tools.end()) {
            ++i;
            continue;
        }
        // Only at the start of a simple command: first, or after an
        // operator that is not a redirection.
        const std::string before = i > 0 ? tokens[i - 1].text : "|";
        if (i > 0 && (!tokens[i - 1].op || before[0] == '<' || before[0] == '>')) {
            ++i;
            continue;
        }
        std::vector<std::string> words;
        for (; i < tokens.size() && !tokens[i].op; ++i) words.push_back(tokens[i].text);
        if (i < tokens.size() && (tokens[i].text[0] == '<' || tokens[i].text[0] == '>'))
            return "a redirection of " + words[0] + " ('" + tokens[i].text + "'), which the check does not follow";
        // i is now at the operator or the end, so the next round steps over the operator.
        out.push_back(words);
    }
    return "";
}

}  // namespace dialectcheck
