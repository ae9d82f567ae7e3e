#!/usr/bin/env bash
# GNOME Shell on Wayland, headless, for the GNOME backend's tests: a D-Bus session of its own
# (Tesmor's extension serves on it), a private system bus (the shell dies without one), Tesmor's
# extension and the test helper extension installed into a throwaway HOME and enabled before the
# start. The socket is exported by absolute path, so that the other tests keep their X server.
source "$(dirname "$0")/lib.sh"

home="$peer_dir/home"
runtime="$peer_dir/runtime"
mkdir -p "$home" "$runtime"
chmod 0700 "$home" "$runtime"
export HOME="$home" XDG_RUNTIME_DIR="$runtime"
export XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache"
unset DISPLAY WAYLAND_DISPLAY

dbus-daemon --session --nofork --address="unix:path=$runtime/sysbus" >/dev/null 2>&1 &
peer_track $!
dbus-daemon --session --nofork --address="unix:path=$runtime/bus" >/dev/null 2>&1 &
peer_track $!
peer_wait_for 30 test -S "$runtime/sysbus"
peer_wait_for 30 test -S "$runtime/bus"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$runtime/sysbus" DBUS_SESSION_BUS_ADDRESS="unix:path=$runtime/bus"

# Tesmor keeps its vault key in the Secret Service of the session it runs in.
printf 'test-keyring-password' > "$peer_dir/keyring-password"
gnome-keyring-daemon --foreground --unlock --components=secrets < "$peer_dir/keyring-password" >/dev/null 2>&1 &
peer_track $!
peer_wait_for 30 dbus-send --session --dest=org.freedesktop.DBus --print-reply /org/freedesktop/DBus \
    org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets

extensions="$XDG_DATA_HOME/gnome-shell/extensions"
mkdir -p "$extensions"
cp -r "$peers_root/gnome-helper@tests.vorlake.com" "$extensions/"
shell_version=$(gnome-shell --version | grep -o '[0-9]\+' | head -n1)
cmake -DSHELL_VERSION="$shell_version" -DOUTPUT="$extensions/tesmor@vorlake.com" \
    -P "$project_root/extensions/gnome/MakeExtension.cmake"
gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell enabled-extensions "['tesmor@vorlake.com', 'gnome-helper@tests.vorlake.com']"

display=tesmor-gnome
gnome-shell --headless --wayland --no-x11 --virtual-monitor 1280x800 --wayland-display="$display" \
    >"$peer_dir/gnome-shell.log" 2>&1 &
peer_track $!
peer_wait_for 60 grep -q 'tesmor-test-helper: ready' "$peer_dir/gnome-shell.log" \
    || { cat "$peer_dir/gnome-shell.log" >&2; exit 1; }
peer_wait_for 30 test -S "$runtime/$display" || { cat "$peer_dir/gnome-shell.log" >&2; exit 1; }

peer_export TESMOR_TEST_GNOME_DISPLAY "$runtime/$display"
peer_export TESMOR_TEST_GNOME_BUS "$DBUS_SESSION_BUS_ADDRESS"
peer_export TESMOR_TEST_GNOME_LOG "$peer_dir/gnome-shell.log"
