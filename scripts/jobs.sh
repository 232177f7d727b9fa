#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Sourced by the other scripts: fw_jobs prints how many jobs a parallel
# build or test run takes, JOBS when it is set (a positive whole number),
# else the number of cores. A JOBS that is no such number stops the script.
fw_jobs() {
    case "${JOBS:-}" in
    '') nproc ;;
    *[!0-9]* | 0*) echo "JOBS=$JOBS: a positive whole number expected" >&2; return 1 ;;
    *) echo "$JOBS" ;;
    esac
}
