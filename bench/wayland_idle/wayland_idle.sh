#!/usr/bin/env bash
# bench/wayland_idle/wayland_idle.sh [idle seconds] [rounds]: the idle CPU of the clipboard
# monitor on a Wayland session, on the headless sway of tests/peers/wayland.sh.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_make bench_wayland_idle
bench_start wayland
WAYLAND_DISPLAY="$TESMOR_TEST_WAYLAND_DISPLAY" "$bench_build/bench/wayland_idle/bench_wayland_idle" "${1:-60}" "${2:-3}"
