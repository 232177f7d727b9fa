#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The device's 32-bit ARM build and its whole test suite under qemu; see
# test-arm.sh (which also takes arm64).
exec bash "$(dirname "$0")/test-arm.sh" armhf "$@"
