#!/usr/bin/env bash
# SFTP throughput of Tesmor's client beside OpenSSH's sftp (batch mode), on loopback against the
# same OpenSSH server in the same run: one file (1 GiB unless told) uploaded and downloaded by each.
# Usage: bench/sftp_transfer/sftp_transfer.sh [MiB]; TESMOR_BENCH_SFTP_CHUNK_KIB and
# TESMOR_BENCH_SFTP_DEPTH try another request size and number of requests in flight.
# Builds an optimised binary in build-bench/, starts the server through tests/peers and stops it.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
megabytes=${1:-1024}
ensure_packages build test-sftp

bench_make sftp_transfer
bench_start sshd

export TESMOR_BENCH_SFTP_PORT=$TESMOR_SSHD_PORT TESMOR_BENCH_SFTP_USER=$TESMOR_SSHD_USER
export TESMOR_BENCH_SFTP_PASS=$TESMOR_SSHD_PASS TESMOR_BENCH_SFTP_ROOT=$TESMOR_SSHD_ROOT
export TESMOR_BENCH_SFTP_MB=$megabytes
"$bench_build/bench/sftp_transfer/sftp_transfer"
