#!/usr/bin/env bash
# Tesmor next to CopyQ (bench_clipboard_peer) on a test desktop of its own.
# Usage: bench/clipboard_peer/clipboard_peer.sh [records] [characters] [settle seconds]
# Builds optimised binaries in build-bench/, starts the desktop and tray host through tests/peers.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
ensure_packages build test test-tray bench

bench_make tesmor
bench_make bench_clipboard_peer
bench_start desktop
bench_start tray
"$bench_build/bench/clipboard_peer/bench_clipboard_peer" "$bench_build/tesmor" "$@"
