#!/usr/bin/env bash
# FTP throughput of Tesmor's client beside curl's, on loopback: one file (1 GiB unless told)
# uploaded and downloaded by each. Usage: bench/ftp_transfer/ftp_transfer.sh [vsftpd|pyftpdlib] [MiB]
# Builds an optimised binary in build-bench/, starts the server through tests/peers and stops it.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
peer=${1:-vsftpd}
megabytes=${2:-1024}
case $peer in vsftpd | pyftpdlib) ;; *) echo "usage: $0 [vsftpd|pyftpdlib] [MiB]" >&2; exit 2 ;; esac
ensure_packages build test-ftp

bench_make ftp_transfer
bench_start "$peer"

prefix=TESMOR_$(echo "$peer" | tr '[:lower:]' '[:upper:]')
for field in PORT USER PASS; do
    name="${prefix}_$field"
    export "TESMOR_BENCH_FTP_$field=${!name}"
done
export TESMOR_BENCH_FTP_MB=$megabytes
echo "server: $peer"
"$bench_build/bench/ftp_transfer/ftp_transfer"
