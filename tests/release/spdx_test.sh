#!/bin/sh
# SPDX-License-Identifier: MIT
# scripts/spdx.sh on a small tree of its own (no git checkout: the script's
# find fallback): --check lists what lacks the licence line and fails, the
# run adds it in each file's comment form (after a "#!" line, the mode
# kept), a second run changes nothing, and --check then passes.
#   spdx_test.sh SCRIPT WORK_DIR
set -eu
SCRIPT=$1 WORK=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$WORK"
mkdir -p "$WORK/tree/include" "$WORK/tree/src" "$WORK/tree/tools" "$WORK/tree/build/x" "$WORK/tree/seeds"
T=$WORK/tree
printf '#pragma once\n' >"$T/src/a.h"
printf 'int main() {}\n' >"$T/src/a.cpp"
printf '#ifndef X_H\n#define X_H\n#endif\n' >"$T/include/x.h"
printf 'int main(void) { return 0; }\n' >"$T/src/c.c"
printf '#!/bin/sh\necho hi\n' >"$T/tools/run"
chmod 755 "$T/tools/run"
printf 'echo sourced\n' >"$T/tools/lib.sh"
printf 'project(x)\n' >"$T/CMakeLists.txt"
printf '// SPDX-License-Identifier: MIT\n// tagged already\n' >"$T/src/tagged.cpp"
printf '#!/bin/sh\n# SPDX-License-Identifier: MIT\n' >"$T/tools/tagged.sh"
printf 'no source\n' >"$T/seeds/data"
printf 'x\n' >"$T/notes.md"
printf 'int generated;\n' >"$T/build/x/gen.cpp"

out=$(bash "$SCRIPT" --check "$T" 2>&1) && fail "--check passed on a tree without the line"
listed=$(printf '%s\n' "$out" | grep -v 'file(s) without' | sort | tr '\n' ' ')
want="CMakeLists.txt include/x.h src/a.cpp src/a.h src/c.c tools/lib.sh tools/run "
[ "$listed" = "$want" ] || fail "--check listed: $listed (want: $want)"

bash "$SCRIPT" "$T"
# Table of FILE and its first two lines, "|" for the line break.
while read -r file lines; do
    got=$(head -n 2 "$T/$file" | tr '\n' '|')
    [ "$got" = "$lines" ] || fail "$file begins: $got (want: $lines)"
done <<'TABLE'
src/a.h // SPDX-License-Identifier: MIT|#pragma once|
src/a.cpp // SPDX-License-Identifier: MIT|int main() {}|
include/x.h /* SPDX-License-Identifier: MIT */|#ifndef X_H|
src/c.c /* SPDX-License-Identifier: MIT */|int main(void) { return 0; }|
tools/run #!/bin/sh|# SPDX-License-Identifier: MIT|
tools/lib.sh # SPDX-License-Identifier: MIT|echo sourced|
CMakeLists.txt # SPDX-License-Identifier: MIT|project(x)|
src/tagged.cpp // SPDX-License-Identifier: MIT|// tagged already|
tools/tagged.sh #!/bin/sh|# SPDX-License-Identifier: MIT|
seeds/data no source|
notes.md x|
build/x/gen.cpp int generated;|
TABLE
[ -x "$T/tools/run" ] || fail "tools/run lost its mode"
[ "$(sh "$T/tools/run")" = hi ] || fail "tools/run no longer runs"

before=$(cd "$T" && find . -type f -exec md5sum {} + | sort)
bash "$SCRIPT" "$T"
after=$(cd "$T" && find . -type f -exec md5sum {} + | sort)
[ "$before" = "$after" ] || fail "a second run changed files"
bash "$SCRIPT" --check "$T" || fail "--check fails after the run"
echo "spdx.sh: lists, adds once in each form, keeps modes"
