// Shell quoting for outside input placed in command lines.
#pragma once

#include <string>

namespace fw {

// The text as one shell word: wrapped in single quotes, each embedded
// single quote written as '\''. No character inside can end the word or
// start another command, whatever the text holds (blanks, ;, $(...),
// backticks, newlines).
std::string shell_quote(const char *text);

}  // namespace fw
