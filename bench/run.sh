#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the benchmarks and prints, in one run, the CRC throughput of each
# path and the cost of a progress-mode verification of a 512 MiB package,
# with the ratios against their targets.
#   bench/run.sh [BUILD_DIR]      (default: build-bench beside the sources)
# JOBS sets the build's parallel jobs (default: every CPU), PIN_CPU the CPU
# the one-CPU run is pinned to (default 0).
set -eu
SRC=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$SRC/build-bench}
REPS=${REPS:-7}

cmake -S "$SRC" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DFW_BUILD_BENCH=ON \
    -DFW_BUILD_TESTS=OFF -DFW_BUILD_SIM=OFF >/dev/null
make -C "$BUILD" -j"${JOBS:-$(nproc)}" bench_crc bench_verify fwpack >/dev/null

DATA=$BUILD/bench-data
PKG=$DATA/pkg512.bin
if [ ! -f "$PKG" ]; then
    mkdir -p "$DATA"
    for i in 0 1 2 3; do
        head -c $((128 * 1024 * 1024 - 1024)) /dev/urandom >"$DATA/img$i"
    done
    "$BUILD/tools/fwpack" -o "$PKG" --proj BENCH --date 20140101 \
        "$DATA/img0" "$DATA/img1" "$DATA/img2" "$DATA/img3" >/dev/null
    rm -f "$DATA"/img?
fi

CRC_JSON=$DATA/crc.json
"$BUILD/bench/bench_crc" --benchmark_format=json --benchmark_min_time=0.5 >"$CRC_JSON" 2>/dev/null
ALL=$("$BUILD/bench/bench_verify" "$PKG" "$REPS")
PIN=$(taskset -c "${PIN_CPU:-0}" "$BUILD/bench/bench_verify" "$PKG" "$REPS")

python3 - "$CRC_JSON" "$PKG" "$ALL" "$PIN" <<'PY'
import json, os, sys
crc = {b["name"].replace("BM_", ""): b for b in json.load(open(sys.argv[1]))["benchmarks"]}
gbs = {k: v.get("bytes_per_second", 0) / 1e9 for k, v in crc.items()}
pkg = sys.argv[2]
size = os.path.getsize(pkg)
def parse(text):
    return {l.split()[0]: [float(x) for x in l.split()[1:6]] for l in text.splitlines()}
runs = {"all CPUs": parse(sys.argv[3]), "one CPU (taskset)": parse(sys.argv[4])}
fails = 0
def kernel_bytes(path):
    with open(path, "rb") as f:
        head = f.read(64 + 24)
    return int.from_bytes(head[64:68], "little")
def check(name, value, op, target):
    global fails
    ok = value >= target if op == ">=" else value <= target
    fails += not ok
    print(f"  {name:<52} {value:8.2f}  target {op} {target:<5} {'ok' if ok else 'MISSED'}")

print("CRC-32 throughput (256 KiB buffer in cache)")
label = crc.get("fast", {}).get("label", "")
for k, title in [("bytewise", "byte loop"), ("portable", "portable (4 interleaved lanes)"),
                 ("fast", "fast path " + label), ("zlib", "zlib crc32 (reference)")]:
    print(f"  {title:<40} {gbs.get(k, 0):8.2f} GB/s")
for k in gbs:
    if k.startswith("also_"):
        print(f"  {'other instruction path ' + k[5:]:<40} {gbs[k]:8.2f} GB/s")
print("ratios")
check("fast / byte loop", gbs["fast"] / gbs["bytewise"], ">=", 20)
check("fast / zlib", gbs["fast"] / gbs["zlib"], ">=", 2)
check("portable / byte loop", gbs["portable"] / gbs["bytewise"], ">=", 4)
check("portable / zlib (same run)", gbs["portable"] / gbs["zlib"], ">=", 1.0)

print(f"\nProgress-mode verification of {pkg} ({size / 2**20:.0f} MiB, page cache)")
print("  best of the runs, median in brackets; the ratios compare the medians of interleaved runs")
for where, r in runs.items():
    print(f"  {where}")
    for mode, title in [("cat", "cat FILE > /dev/null"), ("nothread", "verification without progress thread"),
                        ("progress", "verification in progress mode"),
                        ("signed", "the same, signature checked (trusted key)"),
                        ("b2sum", "b2sum FILE > /dev/null")]:
        if mode not in r:
            continue
        w, c, mw, mc, reads = r[mode]
        print(f"    {title:<41} wall {w*1000:6.1f} ms [{mw*1000:6.1f}]  cpu {c*1000:6.1f} ms [{mc*1000:6.1f}]"
              f"  {size / w / 1e9:5.2f} GB/s  reads {reads:4.2f} x the file")
    check(f"{where}: progress wall / cat wall (medians)", r["progress"][2] / r["cat"][2], "<=", 1.3)
    check(f"{where}: thread's share of wall time, % (medians)",
          100 * (r["progress"][2] - r["nothread"][2]) / r["nothread"][2], "<=", 1)
    check(f"{where}: thread's share of CPU time, % (medians)",
          100 * (r["progress"][3] - r["nothread"][3]) / r["nothread"][3], "<=", 1)
    if "signed" in r:
        print(f"    signed / unsigned wall (medians) {r['signed'][2] / r['progress'][2]:5.2f}, "
              f"signed / cat {r['signed'][2] / r['cat'][2]:5.2f}")
        check(f"{where}: file reads of a signed verification", r["signed"][4], "<=", 1.01)
    if "b2sum" in r:
        check(f"{where}: signed verification wall / b2sum wall (medians)", r["signed"][2] / r["b2sum"][2], "<=", 1.0)
        w, c, mw, mc, reads = r["quick"]
        print(f"    {'quick mode, signature checked':<41} wall {w*1000:6.1f} ms [{mw*1000:6.1f}]  cpu {c*1000:6.1f} ms "
              f"[{mc*1000:6.1f}]  reads {reads:4.2f} x the file")
        check(f"{where}: quick signed check wall / b2sum wall (medians)", r["quick"][2] / r["b2sum"][2], "<=", 1.0)
        check(f"{where}: file reads of an unsigned verification", r["progress"][4], "<=", 1.01)
    if "recovery" in r:
        # Before the kernel was kept, the recovery read the whole file for
        # the signature, then the kernel for its content check and again
        # for pv: 1 + 2 x the kernel's share of the file.
        kernel = kernel_bytes(pkg)
        for mode, title in [("recovery", "the recovery's signed read, kernel kept"),
                            ("prehash", "the whole-file hash alone"),
                            ("feedmac", "the writers' reads, Poly1305 (keys)"),
                            ("feedcrc", "the writers' reads, CRC-32 (no keys)")]:
            w, c, mw, mc, reads = r[mode]
            print(f"    {title:<41} wall {w*1000:6.1f} ms [{mw*1000:6.1f}]  cpu {c*1000:6.1f} ms [{mc*1000:6.1f}]"
                  f"  reads {reads:4.2f} x the file")
        check(f"{where}: recovery's reads / before (1 + 2 x kernel)", r["recovery"][4] / (1 + 2 * kernel / size),
              "<=", 1.0)
        check(f"{where}: recovery's CPU / the whole-file hash's (medians)", r["recovery"][3] / r["prehash"][3],
              "<=", 1.2)
        before = r["prehash"][3] + r["progress"][3]  # a signed verification before per-image digests
        added = (r["signed"][3] - before) + r["feedmac"][3]
        print(f"    upgrade with keys: hashing added {added*1000:6.1f} ms CPU = {added / before:4.2f} x the signed "
              f"verification without per-image digests ({before*1000:6.1f} ms)")
        print(f"    upgrade without keys: the writers' CRC-32 reads {r['feedcrc'][3]*1000:6.1f} ms CPU = "
              f"{r['feedcrc'][3] / r['progress'][3]:4.2f} x the unsigned verification")
print("\nall targets met" if not fails else f"\n{fails} target(s) missed")
PY
