#!/usr/bin/env bash
# The tray of the test desktop: a StatusNotifierWatcher on the desktop's private D-Bus, through
# which Qt exports Tesmor's tray menu (tray_watcher.py). Waits for desktop.sh, which starts in
# parallel, to have exported its bus and display.
source "$(dirname "$0")/lib.sh"

desktop_env="$peer_state/desktop.env"
peer_wait_for 60 sh -c "grep -q '^export DBUS_SESSION_BUS_ADDRESS=' '$desktop_env' && grep -q '^export DISPLAY=' '$desktop_env'"
source "$desktop_env"

/usr/bin/python3 "$peers_root/tray_watcher.py" > "$peer_dir/watcher.log" 2>&1 &
peer_track $!
peer_wait_for 30 grep -q READY "$peer_dir/watcher.log"
peer_export TESMOR_TRAY_WATCHER org.kde.StatusNotifierWatcher
