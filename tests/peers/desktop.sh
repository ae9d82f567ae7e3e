#!/usr/bin/env bash
# The desktop every test runs in: a throwaway HOME, a private D-Bus session with an unlocked
# gnome-keyring (Secret Service), and an X server (Xvfb) with an EWMH window manager (openbox).
source "$(dirname "$0")/lib.sh"

home="$peer_dir/home"
runtime="$peer_dir/runtime"
mkdir -p "$home" "$runtime"
chmod 0700 "$home" "$runtime"
export HOME="$home" XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"

dbus-daemon --session --nofork --address="unix:path=$runtime/bus" --print-address=3 3>"$peer_dir/bus" >/dev/null 2>&1 &
peer_track $!
peer_wait_for 30 test -s "$peer_dir/bus"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"

# -noreset: by default the server resets whenever its last client leaves, and a client that
# connects during the reset (openbox right after a probe) is refused.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$peer_dir/display" >"$peer_dir/xvfb.log" 2>&1 &
peer_track $!
peer_wait_for 30 test -s "$peer_dir/display"
export DISPLAY=":$(head -n1 "$peer_dir/display")"

openbox --sm-disable >"$peer_dir/openbox.log" 2>&1 &
peer_track $!
peer_wait_for 30 sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"' \
    || { cat "$peer_dir/openbox.log" >&2; exit 1; }

printf 'test-keyring-password' > "$peer_dir/keyring-password"
gnome-keyring-daemon --foreground --unlock --components=secrets < "$peer_dir/keyring-password" >/dev/null 2>&1 &
peer_track $!
peer_wait_for 30 dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets

for name in HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME DBUS_SESSION_BUS_ADDRESS DISPLAY; do
    peer_export "$name" "${!name}"
done
