#!/bin/sh
# SPDX-License-Identifier: MIT
# Prints a program's --help the way help2man reads it, for the man pages:
# the "usage:" lines become the SYNOPSIS ("Usage:" and one "or:" line for
# each further form, the lines a form is wrapped over joined) and the
# "Exit status:" paragraph its own EXIT STATUS section (what follows it
# stays in the DESCRIPTION), and a numbered step wrapped over several
# lines one line.
#   man-help.sh PROGRAM --help
set -eu
program=$1
shift
"$program" "$@" | awk -v name="$(basename "$program")" '
    function flush() { if (form != "") { print (forms++ ? "  or:  " : "Usage: ") form; form = "" } }
    state == 0 && /^usage: / { sub(/^usage: +/, ""); form = $0; state = 1; next }
    state == 1 && /^[ \t]+/ {
        line = $0
        sub(/^[ \t]+/, "", line)
        if (index(line, name " ") == 1 || line == name) { flush(); form = line } else form = form " " line
        next
    }
    state == 1 { flush(); state = 2 }
    /^Exit status: / { print ""; print "*Exit status*"; sub(/^Exit status: +/, ""); exit_part = 1 }
    # Text after the exit status paragraph goes back to the description.
    exit_part && /^$/ { exit_part = 2; next }
    exit_part == 2 { print ""; print "*Description*"; exit_part = 0 }
    # A numbered step wrapped over indented lines is one line.
    /^  [0-9]+\. / { if (item != "") print item "\n"; item = $0; next }
    item != "" && /^     +[^ ]/ { line = $0; sub(/^ +/, "", line); item = item " " line; next }
    item != "" { print item; item = "" }
    { print }
    END { flush(); if (item != "") print item }'
