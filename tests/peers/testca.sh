# The test certificate authority and the one server certificate every HTTPS peer serves.
# Sourced by those peers (after lib.sh); scripts/test also runs it as a peer of its own, which
# only makes sure the files exist. Creates, once per state folder, STATE/testca/{ca.pem,
# server.pem, server.key} and exports TESMOR_TEST_CA. Peers start in parallel: a lock makes one
# of them create the files, and the folder appears whole (renamed into place) or not at all.
# shellcheck shell=bash
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    source "$(dirname "$0")/lib.sh"
fi

testca_dir="$peer_state/testca"

testca_create() {
    local work
    work=$(mktemp -d "$peer_state/testca.XXXXXX")
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
        -subj "/CN=Tesmor Test CA" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=localhost" \
        -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
    cat > "$work/server.ext" <<'EXT'
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1,DNS:s3.localhost,DNS:*.s3.localhost,DNS:blob.localhost,DNS:*.blob.localhost,DNS:upload.localhost
EXT
    openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
        -days 3650 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
    # The peer folder of a script named testca may already exist (empty): rename replaces it.
    rmdir "$testca_dir" 2>/dev/null || true
    mv -T "$work" "$testca_dir"
}

(
    flock 9
    [ -f "$testca_dir/server.pem" ] || testca_create
) 9>"$peer_state/testca.lock"
peer_export TESMOR_TEST_CA "$testca_dir/ca.pem"

# Installs the pinned npm packages of tests/peers once; several peers may ask at the same time.
peer_npm_ci() {
    (
        flock 9
        if ! cmp -s "$peers_root/package-lock.json" "$peers_root/node_modules/.tesmor-installed-lock"; then
            (cd "$peers_root" && npm ci --no-audit --no-fund --loglevel=error >&2)
            cp "$peers_root/package-lock.json" "$peers_root/node_modules/.tesmor-installed-lock"
        fi
    ) 9<"$peers_root"
}
