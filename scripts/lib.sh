# Shared by scripts/run and scripts/test: package installation and the build.
# shellcheck shell=bash

tesmor_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs the Debian packages named in scripts/deps/NAME.txt for each NAME given, when missing.
ensure_packages() {
    local lists=() name missing=()
    for name in "$@"; do lists+=("$tesmor_root/scripts/deps/$name.txt"); done
    while read -r name; do
        [ -n "$name" ] || continue
        dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'install ok installed' || missing+=("$name")
    done < <(sed -e 's/#.*//' -e '/^\s*$/d' "${lists[@]}" | tr -s ' \t' '\n' | sort -u)
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >/dev/null
}

# configure_and_build BUILD_DIR [CMAKE ARGS...]
# Compiles through ccache when it is installed; paths are hashed relative to the checkout's parent,
# so clones and work trees beside each other share one cache.
configure_and_build() {
    local dir=$1; shift
    if command -v ccache >/dev/null; then
        export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$tesmor_root")}" CCACHE_NOHASHDIR=1
        set -- -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@"
    fi
    cmake -S "$tesmor_root" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir"
}
