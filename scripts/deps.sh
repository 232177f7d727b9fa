#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Sourced by the other scripts; run as root (or with sudo available).
# Also brings fw_jobs (scripts/jobs.sh): the JOBS the parallel steps take.
. "$(dirname "${BASH_SOURCE[0]}")/jobs.sh"
# True when the package, or an installed package that provides it, is
# there: busybox-static stands for busybox, and installing busybox over it
# would take the static one away from whoever needs it.
fw_have_package() {
    local status
    status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || true
    [[ $status == *"ok installed" ]] && return 0
    dpkg-query -W -f='${Status}\t${Provides}\n' 2>/dev/null | awk -F'\t' -v want="$1" '
        $1 ~ /ok installed$/ {
            n = split($2, names, ",")
            for (i = 1; i <= n; i++) { gsub(/\([^)]*\)| /, "", names[i]); if (names[i] == want) found = 1 }
        }
        END { exit !found }'
}
fw_install_deps() {
    local pkgs=(cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libpng-dev
                pv lzop gzip e2fsprogs mtd-utils coreutils busybox libsodium-dev minisign help2man "$@")
    local missing=()
    for p in "${pkgs[@]}"; do
        fw_have_package "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
