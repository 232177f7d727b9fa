#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets (clang) in build-fuzz and runs each on a copy
# of its seed corpus, then prints per target the executions, the coverage
# (cov/ft of libFuzzer's last stats line), the corpus reached and the
# findings (crash, leak, timeout and out-of-memory inputs, written to
# fuzz/findings/<target>/).
#
#   bash scripts/fuzz.sh [SECONDS]     (default 30)
#
# Each target gets SECONDS of one core: with more cores than targets a
# target runs several workers for a share of SECONDS each, with fewer the
# targets queue, at most JOBS (default: the cores) processes at once. All of them together take
# about SECONDS x targets / cores of wall time. Exits non-zero when any
# target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh

seconds=${1:-30}
case "$seconds" in '' | *[!0-9]* | 0) echo "usage: $0 [SECONDS]" >&2; exit 2 ;; esac
fw_install_deps clang libclang-rt-14-dev
build=${BUILD_DIR:-build-fuzz}
cores=$(fw_jobs)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DFW_BUILD_FUZZ=ON -DFW_BUILD_TESTS=OFF -DFW_BUILD_TOOLS=OFF -DFW_BUILD_SIM=OFF >/dev/null
cmake --build "$build" -j"$cores" >/dev/null

top=$(pwd)
targets=()
for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] && targets+=("$(basename "$bin" | sed 's/^fuzz_//')")
done
n=${#targets[@]}
[ "$n" -gt 0 ] || { echo "no fuzz targets in $build/fuzz" >&2; exit 1; }

# The device roots of the targets rewrite their files on every input: on a
# disk filesystem each rewrite may wait for the disk, so a RAM one is used
# where there is one.
scratch=$(mktemp -d /dev/shm/fwfuzz.XXXXXX 2>/dev/null || mktemp -d "$top/$build/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
runs=$top/$build/fuzz-runs
rm -rf "$runs"
mkdir -p "$runs"
started=$(date +%s)
touch "$runs/.start"

# Workers per target: the cores shared out, at least one each.
workers_of() {
    local i=$1
    local w=$((cores / n + (i < cores % n ? 1 : 0)))
    [ "$w" -ge 1 ] || w=1
    echo "$w"
}

run_target() {
    local t=$1 w=$2
    local per=$(((seconds + w - 1) / w))
    local dir=$runs/$t
    mkdir -p "$dir/corpus" "$dir/tmp" "$top/fuzz/findings/$t"
    cp -r "$top/fuzz/corpus/$t/." "$dir/corpus/" 2>/dev/null || true
    local args=(-max_total_time="$per" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1
                -artifact_prefix="$top/fuzz/findings/$t/" "$dir/corpus")
    mkdir -p "$scratch/$t"
    if [ "$w" -gt 1 ]; then
        # Each job logs to fuzz-<job>.log in the current directory.
        (cd "$dir" && TMPDIR="$scratch/$t" "$top/$build/fuzz/fuzz_$t" -jobs="$w" -workers="$w" "${args[@]}" \
            >"$dir/main.log" 2>&1) || true
    else
        (cd "$dir" && TMPDIR="$scratch/$t" "$top/$build/fuzz/fuzz_$t" "${args[@]}" >"$dir/fuzz-0.log" 2>&1) || true
    fi
}

echo "== fuzzing ${n} targets for ${seconds} s of one core each on ${cores} cores"
running=0
for i in "${!targets[@]}"; do
    w=$(workers_of "$i")
    while [ "$running" -ge "$cores" ]; do
        wait -n || true
        running=$((running - 1))
    done
    run_target "${targets[$i]}" "$w" &
    running=$((running + w))
done
wait || true

status=0
printf '%-20s %8s %12s %7s %7s %8s %9s %9s\n' target workers executions cov ft corpus 'corp(KB)' findings
for i in "${!targets[@]}"; do
    t=${targets[$i]}
    dir=$runs/$t
    execs=0 cov=0 ft=0
    for log in "$dir"/fuzz-*.log; do
        [ -f "$log" ] || continue
        e=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$log" | tail -1)
        execs=$((execs + ${e:-0}))
        line=$(grep -E '^#[0-9]+.*cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
        c=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1/p' <<<"$line")
        f=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/\2/p' <<<"$line")
        [ "${c:-0}" -gt "$cov" ] && cov=$c
        [ "${f:-0}" -gt "$ft" ] && ft=$f
    done
    files=$(find "$dir/corpus" -type f | wc -l)
    kb=$(( $(du -sb "$dir/corpus" | cut -f1) / 1024 ))
    found=$(find "$top/fuzz/findings/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
        -o -name 'oom-*' \) -newer "$runs/.start" | wc -l)
    printf '%-20s %8s %12s %7s %7s %8s %9s %9s\n' "$t" "$(workers_of "$i")" "$execs" "$cov" "$ft" "$files" "$kb" "$found"
    if [ "$found" -gt 0 ]; then
        status=1
        find "$top/fuzz/findings/$t" -type f -newer "$runs/.start" | sed 's/^/    /'
        grep -h -m1 -E '^(SUMMARY|==[0-9]+==ERROR)' "$dir"/fuzz-*.log | sed 's/^/    /' || true
    fi
done
echo "== $(($(date +%s) - started)) s wall; logs in $runs"
[ "$status" -eq 0 ] || echo "== findings: see fuzz/findings/ and the logs above" >&2
exit "$status"
