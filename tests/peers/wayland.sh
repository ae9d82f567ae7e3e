#!/usr/bin/env bash
# Wayland compositors for the Wayland backend's tests, headless: sway (wlroots, with data-control,
# foreign-toplevel management and virtual keyboards) and weston (none of these, like GNOME).
# Their sockets are exported by absolute path under names of their own, so that the other tests
# keep running on the X server; a test points WAYLAND_DISPLAY at one of them.
source "$(dirname "$0")/lib.sh"

# sway refuses to run as root: it runs as a system user of its own, in a runtime folder that user
# owns (the state folder is root's alone). Folders of runs of earlier days are removed here: a
# stop only ends processes.
user=tesmor-wayland
(
    flock 9
    id -u "$user" >/dev/null 2>&1 \
        || useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
) 9>/tmp/tesmor-wayland.lock
find /tmp -maxdepth 1 -name 'tesmor-wayland.*' -type d -mtime +0 -exec rm -rf -- {} +
sway_runtime=$(mktemp -d /tmp/tesmor-wayland.XXXXXX)
printf 'output HEADLESS-1 resolution 1280x800\n' > "$sway_runtime/config"
chown -R "$user:" "$sway_runtime"
chmod 0700 "$sway_runtime"

env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$sway_runtime" XDG_RUNTIME_DIR="$sway_runtime" \
    WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    setpriv --reuid="$user" --regid="$user" --clear-groups sway -c "$sway_runtime/config" \
    >"$peer_dir/sway.log" 2>&1 &
peer_track $!
peer_wait_for 30 test -S "$sway_runtime/wayland-1" || { cat "$peer_dir/sway.log" >&2; exit 1; }
peer_wait_for 30 env WAYLAND_DISPLAY="$sway_runtime/wayland-1" wl-copy --clear \
    || { cat "$peer_dir/sway.log" >&2; exit 1; }

weston_runtime="$peer_dir/weston"
mkdir -p "$weston_runtime"
chmod 0700 "$weston_runtime"
XDG_RUNTIME_DIR="$weston_runtime" weston --backend=headless-backend.so --socket=wayland-0 --idle-time=0 \
    >"$peer_dir/weston.log" 2>&1 &
peer_track $!
peer_wait_for 30 test -S "$weston_runtime/wayland-0" || { cat "$peer_dir/weston.log" >&2; exit 1; }

peer_export TESMOR_TEST_WAYLAND_DISPLAY "$sway_runtime/wayland-1"
peer_export TESMOR_TEST_WESTON_DISPLAY "$weston_runtime/wayland-0"
