#!/usr/bin/env bash
# FTP throughput of Tesmor's client beside curl's, on loopback: one file (1 GiB unless told)
# uploaded and downloaded by each. Usage: bench/ftp_transfer/ftp_transfer.sh [vsftpd|pyftpdlib] [MiB]
# Builds an optimised binary in build-bench/, starts the server through tests/peers and stops it.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib.sh"
peer=${1:-vsftpd}
megabytes=${2:-1024}
case $peer in vsftpd | pyftpdlib) ;; *) echo "usage: $0 [vsftpd|pyftpdlib] [MiB]" >&2; exit 2 ;; esac
ensure_packages build test-ftp

build="$tesmor_root/build-bench"
cmake -S "$tesmor_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMOR_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target ftp_transfer

state=$(mktemp -d /tmp/tesmor-bench.XXXXXX)
chmod 0700 "$state"
trap 'bash "$tesmor_root/tests/peers/$peer.sh" stop "$state"; rm -rf "$state"' EXIT
bash "$tesmor_root/tests/peers/$peer.sh" start "$state"
source "$state/$peer.env"

prefix=TESMOR_$(echo "$peer" | tr '[:lower:]' '[:upper:]')
for field in PORT USER PASS; do
    name="${prefix}_$field"
    export "TESMOR_BENCH_FTP_$field=${!name}"
done
export TESMOR_BENCH_FTP_MB=$megabytes
echo "server: $peer"
"$build/bench/ftp_transfer/ftp_transfer"
