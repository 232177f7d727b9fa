#!/usr/bin/env bash
# The main job on a fresh Debian 12 machine (as root): installs what is
# missing, builds fwpack and fwsim, makes a sample firmware package (a
# kernel of a realistic size and a second image) and runs the recovery on
# the simulated eMMC device, printing the program's output and the report.
#
#   bash scripts/demo.sh [fwsim options...]     e.g. --fault no-card
#
# BUILD_DIR (default build-demo) is the build directory; KEEP=1 keeps the
# sample package, the picture PNG and the device tree.
set -euo pipefail
cd "$(dirname "$0")/.."

need=(cmake make g++ pv lzop gzip e2fsprogs coreutils)
missing=()
for p in "${need[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "== installing: ${missing[*]}"
    sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=${BUILD_DIR:-build-demo}
echo "== building fwpack and fwsim in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFW_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fwpack fwsim >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/fwdemo-XXXXXX")
keep=()
if [ "${KEEP:-0}" = 1 ]; then
    echo "== keeping $work: pkg.bin, device/ (the device tree), picture.png"
    keep=(--root "$work/device" --picture-png "$work/picture.png")
else
    trap 'rm -rf "$work"' EXIT
fi

echo "== making the sample package $work/pkg.bin"
# A kernel of 4 MiB and a few hundred bytes, and the microcontroller image.
head -c $((4 * 1024 * 1024 + 345)) /dev/urandom > "$work/uImage"
head -c $((256 * 1024)) /dev/urandom > "$work/rom.bin"
"$build/tools/fwpack" -o "$work/pkg.bin" --proj K3 --user 1.0.0 --date 2024-03-05 \
    "$work/uImage:4.19" "$work/rom.bin:1.0"

echo "== fwsim recovery pkg.bin"
status=0
"$build/sim/fwsim" recovery ${keep[@]+"${keep[@]}"} "$@" "$work/pkg.bin" 2>&1 ||
    status=$?
echo "== fwsim exit status $status (0: rebooted after a successful recovery, 1: after a failed one)"
exit $status
