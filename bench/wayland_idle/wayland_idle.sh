#!/usr/bin/env bash
# bench/wayland_idle/wayland_idle.sh [idle seconds] [rounds] [sway|gnome|both]: the idle CPU of the
# clipboard monitor on a Wayland session: on the headless sway of tests/peers/wayland.sh, and on
# the headless GNOME Shell of tests/peers/gnomeshell.sh through Tesmor's shell extension.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
bench_make bench_wayland_idle
desktops=${3:-both}
if [ "$desktops" = sway ] || [ "$desktops" = both ]; then
    bench_start wayland
    WAYLAND_DISPLAY="$TESMOR_TEST_WAYLAND_DISPLAY" "$bench_build/bench/wayland_idle/bench_wayland_idle" "${1:-60}" "${2:-3}" wayland
fi
if [ "$desktops" = gnome ] || [ "$desktops" = both ]; then
    bench_start gnomeshell
    DBUS_SESSION_BUS_ADDRESS="$TESMOR_TEST_GNOME_BUS" "$bench_build/bench/wayland_idle/bench_wayland_idle" "${1:-60}" "${2:-3}" gnome
fi
