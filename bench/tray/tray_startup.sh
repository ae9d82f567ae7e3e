#!/usr/bin/env bash
# Start-up of the tray application with a large history written beforehand (bench_tray_startup), on
# a test desktop of its own. Usage: bench/tray/tray_startup.sh [small records] [large records] [starts]
# Builds optimised binaries in build-bench/, starts the desktop and tray host through tests/peers.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages build test test-tray

bench_make tesmor
bench_make bench_tray_startup
bench_start desktop
bench_start tray
"$bench_build/bench/tray/bench_tray_startup" "$bench_build/tesmor" "$@"
