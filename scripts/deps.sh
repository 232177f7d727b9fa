#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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
    fw_install_packages cmake make g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev libpng-dev \
        pv lzop gzip e2fsprogs mtd-utils coreutils busybox libsodium-dev minisign help2man u-boot-tools time "$@"
}
# The Debian packaging's: the packaging tools, then whatever debian/control's
# Build-Depends names that is not there yet, as dpkg-checkbuilddeps finds
# it (so the list lives in debian/control alone). PROFILES as for
# dpkg-buildpackage -P ("nocheck" leaves out the test suite's).
#   fw_install_deb_deps SOURCE_DIR [PROFILES]
fw_install_deb_deps() {
    local src=$1 profiles=${2:-}
    fw_install_packages dpkg-dev debhelper lintian
    local unmet
    unmet=$(cd "$src" && dpkg-checkbuilddeps ${profiles:+"-P$profiles"} 2>&1 >/dev/null |
            sed -n 's/.*Unmet build dependencies: //p') || true
    [ -z "$unmet" ] && return 0
    # "cmake (>= 3.25) a | b": no versions, an alternative's first name.
    local names
    read -r -a names <<<"$(sed -E 's/\([^)]*\)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/ *\| *[^ ]+//g' <<<"$unmet")"
    fw_install_packages "${names[@]}"
}
fw_install_packages() {
    local pkgs=("$@")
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
