#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The licence line of every source file and script:
#   bash scripts/spdx.sh           adds it where it is missing
#   bash scripts/spdx.sh --check   lists the files without it, exit 1 if any
#   bash scripts/spdx.sh [--check] DIR   the same for another tree
# "SPDX-License-Identifier: MIT" in the file's own comment form: "//" in
# C++, "/* */" in C (and the public header, which C compilers of every
# standard read), "#" in scripts, CMake files and the other shell-like files.
# It goes on the first line, or right after a "#!" line. A file that has it
# in its first three lines is left alone, so a second run changes nothing.
set -euo pipefail
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
tree=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$tree"
tag="SPDX-License-Identifier: MIT"

# The tree's files: as git knows them when the tree is a checkout's top
# (tracked and new ones not ignored), every file outside build folders
# otherwise.
list_files() {
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
        git ls-files -z --cached --others --exclude-standard
    else
        # Build folders (also debhelper's obj-*) and what debhelper makes in
        # debian/ are no sources.
        find . \( -path './build*' -o -path './obj-*' -o -path ./.git -o \( -path './debian/*' -type d \) \) -prune \
            -o -type f -printf '%P\0'
    fi
}

# A file's first two bytes ("#!" for a script); NUL bytes of a binary file
# dropped.
first_two() { head -c 2 "$1" | tr -d '\0'; }

# The comment a file's line takes, or nothing for a file that is no source.
comment_of() {
    local f=$1
    case $f in
        include/*.h | *.c) echo "/* $tag */" ;;
        *.cpp | *.cc | *.h | *.hpp) echo "// $tag" ;;
        *.sh | *.bash | *.py | *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | *.guest | *.guest2)
            echo "# $tag" ;;
        *)
            # A script without a suffix (.ci/run, dialect/pv, debian/rules).
            case ${f##*/} in *.*) return ;; esac
            [ "$(first_two "$f")" = "#!" ] && echo "# $tag"
            ;;
    esac
    return 0
}

missing=0
while IFS= read -r -d '' f; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    line=$(comment_of "$f")
    [ -n "$line" ] || continue
    head -n 3 "$f" | grep -q "SPDX-License-Identifier:" && continue
    if [ $check = 1 ]; then
        echo "$f"
        missing=$((missing + 1))
        continue
    fi
    tmp="$f.spdx-tmp"
    if [ "$(first_two "$f")" = "#!" ]; then
        { head -n 1 "$f"; printf '%s\n' "$line"; tail -n +2 "$f"; } >"$tmp"
    else
        { printf '%s\n' "$line"; cat "$f"; } >"$tmp"
    fi
    # The file keeps its mode (scripts stay executable).
    chmod --reference="$f" "$tmp"
    mv "$tmp" "$f"
done < <(list_files)

if [ $check = 1 ] && [ $missing -gt 0 ]; then
    echo "$missing file(s) without \"$tag\" (bash scripts/spdx.sh adds it)" >&2
    exit 1
fi
exit 0
