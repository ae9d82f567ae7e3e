# Shared by the transfer benchmarks: an optimised build of one target and the peers it talks to.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib.sh"

bench_build="$tesmor_root/build-bench"
bench_state=$(mktemp -d /tmp/tesmor-bench.XXXXXX)
chmod 0700 "$bench_state"
bench_peers=()

# The machine's load average: figures from a shared machine mean little without it.
bench_load() {
    echo "load average ($1): $(cut -d' ' -f1-3 /proc/loadavg)"
}

bench_cleanup() {
    local peer
    bench_load end
    for peer in "${bench_peers[@]}"; do bash "$tesmor_root/tests/peers/$peer.sh" stop "$bench_state" || true; done
    rm -rf "$bench_state"
}
trap bench_cleanup EXIT

# bench_make TARGET: builds TARGET in build-bench/ (Release, no tests).
bench_make() {
    cmake -S "$tesmor_root" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESMOR_BUILD_TESTS=OFF >/dev/null
    cmake --build "$bench_build" --target "$1" >/dev/null
}

# bench_start PEER: starts tests/peers/PEER.sh, stopped again on exit, and sources its variables.
bench_start() {
    bench_peers+=("$1")
    bash "$tesmor_root/tests/peers/$1.sh" start "$bench_state" >/dev/null
    source "$bench_state/$1.env"
    [ "${#bench_peers[@]}" -gt 1 ] || bench_load start
}
