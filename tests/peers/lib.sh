# Helpers for the peer scripts. A peer script is called as `NAME.sh start STATE` (returns once the
# peer is ready, writes export lines to STATE/NAME.env and the ids of the processes it started
# to STATE/NAME.pids) and `NAME.sh stop STATE` (ends exactly those processes).
# shellcheck shell=bash
set -euo pipefail

peer_name=$(basename "$0" .sh)
peer_action=${1:?start or stop}
peer_state=${2:?state folder}
peer_dir="$peer_state/$peer_name"
peers_root=$(cd "$(dirname "$0")" && pwd)
project_root=$(cd "$peers_root/../.." && pwd)

# Remembers a background process to stop later.
peer_track() { echo "$1" >> "$peer_state/$peer_name.pids"; }

# Appends `export NAME=VALUE` to the env file that scripts/test sources.
peer_export() { printf 'export %s=%q\n' "$1" "$2" >> "$peer_state/$peer_name.env"; }

peer_stop_tracked() {
    local file="$peer_state/$peer_name.pids" pid
    [ -f "$file" ] || return 0
    while read -r pid; do
        kill "$pid" 2>/dev/null || true
    done < <(tac "$file")
    rm -f "$file"
}

# A free TCP port on 127.0.0.1.
peer_free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# peer_wait_for SECONDS COMMAND...: polls COMMAND every 50 ms until it succeeds.
peer_wait_for() {
    local deadline=$(( $(date +%s) + $1 )); shift
    until "$@" >/dev/null 2>&1; do
        [ "$(date +%s)" -lt "$deadline" ] || { echo "timed out waiting for: $*" >&2; return 1; }
        sleep 0.05
    done
}

peer_port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

if [ "$peer_action" = stop ]; then
    peer_stop_tracked
    exit 0
fi
mkdir -p "$peer_dir"
: > "$peer_state/$peer_name.env"
