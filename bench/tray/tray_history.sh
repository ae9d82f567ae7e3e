#!/usr/bin/env bash
# Memory and start-up of the tray application with a full history (bench_tray_history), on a test
# desktop of its own. Usage: bench/tray/tray_history.sh [records] [characters] [starts]
# Builds optimised binaries in build-bench/, starts the desktop and tray host through tests/peers.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages build test test-tray

bench_make tesmor
bench_make bench_tray_history
bench_start desktop
bench_start tray
"$bench_build/bench/tray/bench_tray_history" "$bench_build/tesmor" "$@"
