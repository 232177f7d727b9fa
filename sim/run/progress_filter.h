// SPDX-License-Identifier: MIT
// The module's progress display ("[PROGRESS] : [ NN] \r", each step ended
// by a carriage return) as fwsim passes a program's stream on. A terminal
// gets it as the program printed it, and a line break once the display
// stops, so that what follows does not overwrite it; a pipe or a file gets
// neither the display nor the line break that ended it. What the program
// printed is kept unchanged for the report (sim/run/run.cpp keeps it).
#pragma once

#include <cstddef>
#include <string>

namespace fwsim {

class ProgressFilter {
public:
    explicit ProgressFilter(bool terminal) : terminal_(terminal) {}

    bool terminal() const { return terminal_; }
    // What to pass on for the stream's next bytes. A part of a display
    // step cut at the end of bytes is held back until the rest comes.
    std::string take(const char *bytes, size_t size);
    // At the end of the stream: what was held back and, on a terminal,
    // the line break an open display needs.
    std::string finish();
    // On a terminal: the display's last step was the last text passed on.
    bool display_open() const { return open_; }
    // The line break that closes an open display before another stream's
    // text reaches the same terminal; a line break of the program's own
    // that comes next is then not doubled.
    std::string close_display();

private:
    bool terminal_;
    std::string held_;
    bool open_ = false;          // terminal: a display step was the last text passed on
    bool after_step_ = false;    // pipe: a display step was the last byte left out
    bool closed_early_ = false;  // terminal: close_display() ended the display
};

// The text without the progress display, as a pipe gets it.
std::string without_progress(const std::string &text);

}  // namespace fwsim
