#!/bin/sh
# SPDX-License-Identifier: MIT
# The installed documents name no file that an install lacks: a path into
# the source tree (scripts/, tests/, sim/, any of its folders, a README)
# may stand only in a paragraph that says it is the source tree's. The
# installed header, include/fwupgrade.h, is an installed file.
#   installed_docs_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -eu
CMAKE=$1 BUILD=$2 SRC=$3
WORK=$BUILD/installed-docs-test
rm -rf "$WORK"
trap 'rm -rf "$WORK"' EXIT
"$CMAKE" --install "$BUILD" --prefix "$WORK" --component doc >/dev/null
docs=$(find "$WORK" -name '*.md' | sort)
[ -n "$docs" ] || { echo "FAIL: no documents installed" >&2; exit 1; }

# The source tree's folders, but build folders.
folders=$(cd "$SRC" && for d in */ .ci/; do [ -d "$d" ] && echo "${d%/}"; done | grep -v '^build' | tr '\n' '|')
folders=${folders%|}
status=0
for doc in $docs; do
    # Paragraph by paragraph (blank-line separated).
    awk -v RS= -v doc="${doc#"$WORK"/}" -v folders="$folders" '
        BEGIN { gsub(/\./, "[.]", folders); path = "(^|[ (`\"'\''])(" folders ")/[A-Za-z0-9_.\/-]*|README" }
        {
            text = $0
            gsub(/include\/fwupgrade[.]h/, "", text)
            gsub(/[ \t\n]+/, " ", text)
            if (text ~ /source tree/) next
            while (match(text, path)) {
                found = substr(text, RSTART, RLENGTH)
                sub(/^[ (`"'\'']/, "", found)
                printf "FAIL: %s names %s, which an install lacks\n", doc, found
                bad = 1
                text = substr(text, RSTART + RLENGTH)
            }
        }
        END { exit bad }' "$doc" >&2 || status=1
done
[ "$status" = 0 ] && echo "installed documents: $(echo "$docs" | wc -l), none names a file of the source tree alone"
exit "$status"
