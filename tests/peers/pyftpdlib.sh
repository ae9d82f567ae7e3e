#!/usr/bin/env bash
# pyftpdlib on 127.0.0.1: an FTP server with MLSD, one virtual user with a password for this run
# and write access to a fresh folder.
# Exports TESMOR_PYFTPDLIB_PORT, _USER, _PASS and _ROOT (the folder the server shows as "/").
source "$(dirname "$0")/lib.sh"

root="$peer_dir/root"
mkdir -p "$root"
user=tesmor
password=$(head -c 18 /dev/urandom | base64 | tr '+/' '-_')
port=$(peer_free_port)

# Debian's interpreter: a python3 earlier on PATH may lack Debian's modules.
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$port" -w -d "$root" -u "$user" -P "$password" \
    >"$peer_dir/log" 2>&1 &
peer_track $!
peer_wait_for 30 peer_port_open "$port"

peer_export TESMOR_PYFTPDLIB_PORT "$port"
peer_export TESMOR_PYFTPDLIB_USER "$user"
peer_export TESMOR_PYFTPDLIB_PASS "$password"
peer_export TESMOR_PYFTPDLIB_ROOT "$root"
