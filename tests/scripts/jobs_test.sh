#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The scripts' parallel steps take JOBS, or the number of cores without it:
# fw_jobs says so, and no script asks nproc itself.
#   tests/scripts/jobs_test.sh SOURCE_DIR
set -u
src=$1
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$src/scripts/jobs.sh"

[ "$(JOBS= fw_jobs)" = "$(nproc)" ] || fail "without JOBS fw_jobs is not the number of cores"
[ "$(JOBS=3 fw_jobs)" = 3 ] || fail "JOBS=3 is not taken"
for bad in 0 -2 abc 4x 07; do
    if out=$(JOBS=$bad fw_jobs 2>/dev/null); then fail "JOBS=$bad is taken as $out"; fi
done
# Every script reaches the core count only through fw_jobs, and a script
# that calls fw_jobs has it (jobs.sh directly or through deps.sh).
for f in "$src"/scripts/*.sh; do
    name=${f##*/}
    [ "$name" = jobs.sh ] && continue
    if grep -n 'nproc' "$f"; then fail "$name asks nproc itself"; fi
    if grep -q 'fw_jobs' "$f" && ! grep -Eq '^\. .*(jobs|deps)\.sh' "$f"; then
        fail "$name calls fw_jobs without sourcing jobs.sh or deps.sh"
    fi
done
# A build script honours it: build.sh's cmake --build gets -jJOBS.
stub=$(mktemp -d "${TMPDIR:-/tmp}/jobs-test.XXXXXX")
trap 'rm -rf "$stub"' EXIT
mkdir "$stub/bin"
cat > "$stub/bin/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >> "$FW_STUB_LOG"
STUB
# Every package counts as installed, so deps.sh installs nothing here.
cat > "$stub/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
chmod +x "$stub/bin/cmake" "$stub/bin/dpkg-query"
if ! (cd "$src" && PATH="$stub/bin:$PATH" FW_STUB_LOG="$stub/log" JOBS=5 BUILD_DIR="$stub/build" \
        bash scripts/build.sh >/dev/null 2>&1); then
    fail "build.sh did not run with cmake stubbed"
elif ! grep -q -- '--build .* -j5$' "$stub/log"; then
    fail "build.sh did not build with -j5: $(cat "$stub/log")"
fi
[ $failures -eq 0 ] && echo "ok" || exit 1
