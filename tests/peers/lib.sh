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

# peer_system_user USER SHELL: a throwaway system user with a password, for servers that log in
# real users. The user (home /var/lib/USER) and its password are made once per machine and shared
# by concurrent runs, so a second run never changes the password under a first one. Sets
# peer_user_password, and peer_user_root to a fresh folder of this run, owned by the user, in its
# home; a stop cannot remove that folder (only processes are ended), so folders of runs of earlier
# days are removed here.
peer_system_user() {
    local user=$1 shell=$2
    local home=/var/lib/$user password_file=/var/lib/$user.password
    (
        flock 9
        if ! id -u "$user" >/dev/null 2>&1; then
            useradd --system --create-home --home-dir "$home" --shell "$shell" "$user"
        fi
        if [ ! -s "$password_file" ]; then
            (umask 077 && head -c 18 /dev/urandom | base64 | tr '+/' '-_' > "$password_file")
        fi
        echo "$user:$(cat "$password_file")" | chpasswd
        chmod 0755 "$home"
    ) 9>"/var/lib/$user.lock"
    peer_user_password=$(cat "$password_file")
    find "$home" -mindepth 1 -maxdepth 1 -name 'run.*' -mtime +0 -exec rm -rf -- {} +
    peer_user_root=$(mktemp -d "$home/run.XXXXXX")
    chown "$user:" "$peer_user_root"
}

if [ "$peer_action" = stop ]; then
    peer_stop_tracked
    exit 0
fi
mkdir -p "$peer_dir"
: > "$peer_state/$peer_name.env"
