#!/usr/bin/env bash
# Listing a large FTP folder: `tesmor remote ls --json` beside `rclone lsjson` against the same
# loopback server, wall time and peak resident memory of each.
# Usage: bench/ftp_listing/ftp_listing.sh [vsftpd|pyftpdlib] [entries]
# Builds an optimised tesmor in build-bench/ (TESMOR_BENCH_EXECUTABLE names another, such as one
# built before a change), starts the server through tests/peers and stops it.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
peer=${1:-vsftpd}
entries=${2:-100000}
rounds=${TESMOR_BENCH_ROUNDS:-6}
case $peer in vsftpd | pyftpdlib) ;; *) echo "usage: $0 [vsftpd|pyftpdlib] [entries]" >&2; exit 2 ;; esac
[ "$rounds" -ge 6 ] || rounds=6
ensure_packages build test-ftp bench

bench_make tesmor
bench_start "$peer"

prefix=TESMOR_$(echo "$peer" | tr '[:lower:]' '[:upper:]')
port_var=${prefix}_PORT user_var=${prefix}_USER pass_var=${prefix}_PASS root_var=${prefix}_ROOT
port=${!port_var} user=${!user_var} pass=${!pass_var} root=${!root_var}

# Names of a realistic length, every one different; made in one go by a single process.
folder=listing-$entries
mkdir -p "$root/$folder"
(cd "$root/$folder" && seq -f "photo-%06g-from-the-holiday.jpg" 1 "$entries" | xargs touch)

# Tesmor reads the site from a file of its own; rclone from a throwaway config in the environment.
site_file="$bench_state/site.json"
printf '{"kind":"ftp","host":"127.0.0.1","port":%s,"username":"%s","secret":"%s","tls":"none"}\n' \
    "$port" "$user" "$pass" > "$site_file"
chmod 0600 "$site_file"
export RCLONE_CONFIG="$bench_state/rclone.conf"
: > "$RCLONE_CONFIG"
export RCLONE_CONFIG_BENCH_TYPE=ftp RCLONE_CONFIG_BENCH_HOST=127.0.0.1 RCLONE_CONFIG_BENCH_PORT=$port
export RCLONE_CONFIG_BENCH_USER=$user
RCLONE_CONFIG_BENCH_PASS=$(rclone obscure -- "$pass") # "--": a password may begin with "-"
export RCLONE_CONFIG_BENCH_PASS
export HOME="$bench_state/home" XDG_CONFIG_HOME="$bench_state/home/.config" XDG_DATA_HOME="$bench_state/home/.local/share"
mkdir -p "$HOME"

# run NAME COMMAND...: one listing; appends "seconds kilobytes" to $bench_state/NAME.first or
# .second (which of the two went first in its round) and checks that every entry came back.
run() {
    local name=$1 order=$2 out="$bench_state/out.json"
    shift 2
    /usr/bin/time -f '%e %M' -o "$bench_state/time" "$@" > "$out" 2>"$bench_state/err" || {
        echo "$name failed:" >&2; cat "$bench_state/err" >&2; exit 1
    }
    local listed
    listed=$( (grep -oi '"path":' "$out" || true) | wc -l)
    [ "$listed" -eq "$entries" ] || { echo "$name listed $listed of $entries entries" >&2; exit 1; }
    cat "$bench_state/time" >> "$bench_state/$name.$order"
}

tesmor_ls() { run tesmor "$1" "${TESMOR_BENCH_EXECUTABLE:-$bench_build/tesmor}" remote --site-file "$site_file" ls "/$folder" --json; }
rclone_ls() { run rclone "$1" rclone lsjson "bench:$folder"; }

for ((round = 0; round < rounds; ++round)); do
    if ((round % 2 == 0)); then tesmor_ls first; rclone_ls second; else rclone_ls first; tesmor_ls second; fi
done

# median COLUMN FILE...: the median of one column (1: seconds, 2: kilobytes) over the files.
median() {
    local column=$1
    shift
    cat "$@" | awk -v c="$column" '{print $c}' | sort -g | awk '{v[NR] = $1} END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "server: $peer, $entries entries, $rounds rounds ($(rclone version | head -n1))"
for order in first second both; do
    files() { if [ "$order" = both ]; then echo "$bench_state/$1.first $bench_state/$1.second"; else echo "$bench_state/$1.$order"; fi; }
    # shellcheck disable=SC2046
    tesmor_s=$(median 1 $(files tesmor)) rclone_s=$(median 1 $(files rclone))
    # shellcheck disable=SC2046
    tesmor_kb=$(median 2 $(files tesmor)) rclone_kb=$(median 2 $(files rclone))
    awk -v o="$order" -v ts="$tesmor_s" -v rs="$rclone_s" -v tk="$tesmor_kb" -v rk="$rclone_kb" 'BEGIN {
        printf "%-6s tesmor %6.2f s %7.1f MiB | rclone %6.2f s %7.1f MiB | speed %.2fx rclone, memory %.2fx rclone\n",
            o, ts, tk / 1024, rs, rk / 1024, (ts > 0 ? rs / ts : 0), (rk > 0 ? tk / rk : 0) }'
done
