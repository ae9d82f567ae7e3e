#!/usr/bin/env bash
# Tesmor next to CopyQ (bench_clipboard_peer) on a test desktop of its own.
# Usage: bench/clipboard_peer/clipboard_peer.sh [records] [characters] [settle seconds]
# Builds optimised binaries in build-bench/ (TESMOR_BENCH_EXECUTABLE names another tesmor, such as
# one built before a change), starts the desktop and tray host through tests/peers.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages build test test-tray bench

[ -n "${TESMOR_BENCH_EXECUTABLE:-}" ] || bench_make tesmor
bench_make bench_clipboard_peer
bench_start desktop
bench_start tray
"$bench_build/bench/clipboard_peer/bench_clipboard_peer" "${TESMOR_BENCH_EXECUTABLE:-$bench_build/tesmor}" "$@"
