#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds fwsim and prints, in one run, what a power-loss sweep costs
# against one uncut upgrade of the same package: the sweep's time per
# point over the uncut upgrade's time, and the sweep's peak memory (the
# largest resident set of fwsim and everything it started, above what
# the program takes alone) per byte of the package, with their targets. Two packages: the demo's NAND upgrade
# and an eMMC upgrade with a 64 MiB root filesystem.
#   bench/sweep.sh [BUILD_DIR]    (default: build-bench-sweep beside the sources)
# The peaks are GNU time's (Debian: time, in scripts/deps.sh).
# REPS (default 5) uncut runs and REPS sweeps each, medians compared; the
# sweeps run as fwsim runs them by default (--jobs: the cores this script
# may use; run it under taskset to pin it).
set -eu
[ -x /usr/bin/time ] || { echo "bench/sweep.sh: /usr/bin/time (Debian: time) is missing" >&2; exit 2; }
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build-bench-sweep}
REPS=${REPS:-5}
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DFW_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j"${JOBS:-4}" --target fwsim fwpack >/dev/null

DATA=$BUILD/bench-data
mkdir -p "$DATA"
[ -f "$DATA/nand.bin" ] ||
    NO_BUILD=1 BUILD_DIR="$BUILD" PACKAGE_ONLY="$DATA/nand.bin" bash "$SRC/scripts/demo.sh" upgrade nand >/dev/null
[ -f "$DATA/emmc64.bin" ] ||
    PLATFORM_MB=64 NO_BUILD=1 BUILD_DIR="$BUILD" PACKAGE_ONLY="$DATA/emmc64.bin" \
        bash "$SRC/scripts/demo.sh" upgrade emmc >/dev/null

python3 - "$BUILD/sim/fwsim" "$REPS" "$DATA" <<'PY'
import json, os, statistics, subprocess, sys, time
fwsim, reps, data = sys.argv[1], int(sys.argv[2]), sys.argv[3]

peak_file = os.path.join(data, "peak.txt")
def run(args):
    """Wall seconds and the peak resident set (bytes) of the process tree.
    GNU time reports its child's: a process forked from this one would
    count this interpreter's own resident set as its peak."""
    started = time.monotonic()
    status = subprocess.call(["/usr/bin/time", "-f", "%M", "-o", peak_file] + args,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - started
    if status != 0:
        sys.exit(f"failed: {' '.join(args)}")
    return wall, int(open(peak_file).read().split()[-1]) * 1024

# The program's own resident set, which any run of it has whatever the
# package: the sweep's added memory is its peak above this.
base = run([fwsim, "--list-layouts"])[1]
fails = 0
def check(name, value, op, target):
    global fails
    ok = value <= target if op == "<=" else value >= target
    fails += not ok
    print(f"  {name:<56} {value:8.3f}  target {op} {target:<5} {'ok' if ok else 'MISSED'}")

print(f"fwsim sweep against one uncut upgrade, {os.cpu_count()} CPUs on the machine, "
      f"{len(os.sched_getaffinity(0))} usable; medians of {reps}")
for layout, name, title in [("nand", "nand.bin", "demo NAND upgrade"),
                            ("emmc", "emmc64.bin", "eMMC upgrade, 64 MiB root filesystem")]:
    pkg = os.path.join(data, name)
    size = os.path.getsize(pkg)
    out = os.path.join(data, name + ".sweep.json")
    uncut, sweeps, single, peak = [], [], [], 0
    for _ in range(reps):
        uncut.append(run([fwsim, "upgrade", "--layout", layout, pkg])[0])
        wall, rss = run([fwsim, "sweep", "upgrade", "--layout", layout, "--torn", "--json", out, pkg])
        sweeps.append(wall)
        peak = max(peak, rss)
    single.append(run([fwsim, "sweep", "upgrade", "--layout", layout, "--torn", "--jobs", "1", pkg])[0])
    points = len(json.load(open(out))["points"])
    u, s = statistics.median(uncut), statistics.median(sweeps)
    print(f"{title}: {pkg} ({size / 2**20:.1f} MiB), {points} points")
    print(f"  uncut upgrade {u:6.2f} s, sweep {s:6.2f} s ({s / points * 1000:5.0f} ms a point), "
          f"sweep --jobs 1 {single[0]:6.2f} s; peak memory {peak / 2**20:6.1f} MiB")
    check("sweep time per point / one uncut upgrade", s / points / u, "<=", 0.25)
    check("the same with --jobs 1 (one point at a time)", single[0] / points / u, "<=", 1.0)
    print(f"  sweep's peak memory / package bytes {peak / size:.3f} "
          f"(the program alone: {base / 2**20:.1f} MiB)")
    check("sweep's peak memory above the program's own / package bytes", (peak - base) / size, "<=", 1.0)
print("\nall targets met" if not fails else f"\n{fails} target(s) missed")
sys.exit(1 if fails else 0)
PY
