#!/usr/bin/env bash
# Object-store throughput of Tesmor's S3 and Azure clients beside curl's, on loopback against
# s3rver and Azurite: one file (1 GiB unless told) uploaded and downloaded by each in rounds that
# alternate which goes first (TESMOR_BENCH_ROUNDS, at least 6); medians per order, the ratio
# (Tesmor's speed over curl's; 1.0 means as fast), and Tesmor's peak resident memory.
# Usage: bench/objectstore_transfer/objectstore_transfer.sh [s3|azure|both] [MiB]
# Builds an optimised binary in build-bench/, starts the servers through tests/peers, stops them.
set -euo pipefail
source "$(dirname "$0")/../lib.sh"
which=${1:-both}
megabytes=${2:-1024}
case $which in s3 | azure | both) ;; *) echo "usage: $0 [s3|azure|both] [MiB]" >&2; exit 2 ;; esac
ensure_packages build test-objectstores

bench_make objectstore_transfer

file="$bench_state/payload.bin"
head -c "$((megabytes * 1024 * 1024))" /dev/urandom > "$file"
driver="$bench_build/bench/objectstore_transfer/objectstore_transfer"

# Writes a curl config that does one transfer: QUOTED-OPTION-LINES... (each "name = value").
curl_config() {
    local path=$1; shift
    printf '%s\n' silent show-error fail "$@" > "$path"
}

# Runs the driver: Tesmor's client and curl in alternating rounds.
compare() {
    "$driver" "$1" "$file" "$bench_state/curl-up.conf" "$bench_state/curl-down.conf"
}

# s3_contest ENDPOINT LABEL: Tesmor's S3 client and curl, both talking to ENDPOINT.
s3_contest() {
    local url="https://$TESMOR_S3_BUCKET.$1/bench/curl.bin"
    local sign=("aws-sigv4 = \"aws:amz:us-east-1:s3\"" "user = \"$TESMOR_S3_ACCESS_KEY:$TESMOR_S3_SECRET_KEY\""
          "header = \"x-amz-content-sha256: UNSIGNED-PAYLOAD\"" "cacert = \"$TESMOR_TEST_CA\"" "url = \"$url\"")
    curl_config "$bench_state/curl-up.conf" "${sign[@]}" "upload-file = \"$file\""
    curl_config "$bench_state/curl-down.conf" "${sign[@]}" "output = \"$bench_state/curl.down\""
    echo "S3 ($2), $megabytes MiB; $(bench_load now)"
    TESMOR_BENCH_ENDPOINT=$1 TESMOR_BENCH_USER=$TESMOR_S3_ACCESS_KEY \
        TESMOR_BENCH_SECRET=$TESMOR_S3_SECRET_KEY TESMOR_BENCH_BUCKET=$TESMOR_S3_BUCKET \
        TESMOR_BENCH_CA=$TESMOR_TEST_CA compare s3
}

if [ "$which" != azure ]; then
    bench_start s3
    # s3rver itself, then behind the proxy that verifies every signature and payload hash (the
    # tests' peer; it reads each request whole before passing it on, in Python). curl signs
    # UNSIGNED-PAYLOAD, so only Tesmor's bodies are hashed, by Tesmor and by the proxy.
    s3_contest "$TESMOR_S3RVER_ENDPOINT" "s3rver"
    s3_contest "$TESMOR_S3_ENDPOINT" "s3rver behind the verifying proxy"
fi

if [ "$which" != s3 ]; then
    AZURITE_ON_DISK=1 bench_start azurite
    blob="/$TESMOR_AZURE_CONTAINER/bench/curl.bin"
    url="https://$TESMOR_AZURE_ACCOUNT.$TESMOR_AZURE_ENDPOINT$blob"
    # curl cannot sign Shared Key: the headers come from a few lines of Python, as config lines.
    shared_key() { # METHOD LENGTH CONTENT-TYPE EXTRA-HEADER-LINE
        /usr/bin/python3 - "$@" "$TESMOR_AZURE_ACCOUNT" "$TESMOR_AZURE_KEY" "$blob" <<'PY'
import base64, email.utils, hashlib, hmac, sys
method, length, content_type, extra, account, key, path = sys.argv[1:]
date = email.utils.formatdate(usegmt=True)
headers = sorted([h for h in [extra, 'x-ms-date:' + date, 'x-ms-version:2020-10-02'] if h])
text = '\n'.join([method, '', '', length, '', content_type] + [''] * 6 + headers + ['/' + account + path])
signature = base64.b64encode(hmac.new(base64.b64decode(key), text.encode(), hashlib.sha256).digest()).decode()
print('header = "x-ms-date: %s"' % date)
print('header = "x-ms-version: 2020-10-02"')
print('header = "Authorization: SharedKey %s:%s"' % (account, signature))
PY
    }
    mapfile -t put_headers < <(shared_key PUT "$(stat -c %s "$file")" application/octet-stream x-ms-blob-type:BlockBlob)
    mapfile -t get_headers < <(shared_key GET "" "" "")
    common=("cacert = \"$TESMOR_TEST_CA\"" "url = \"$url\"")
    curl_config "$bench_state/curl-up.conf" "${common[@]}" "${put_headers[@]}" "upload-file = \"$file\"" \
        'header = "Content-Type: application/octet-stream"' 'header = "x-ms-blob-type: BlockBlob"'
    curl_config "$bench_state/curl-down.conf" "${common[@]}" "${get_headers[@]}" "output = \"$bench_state/curl.down\""
    echo "Azure Blob (Azurite), $megabytes MiB; $(bench_load now)"
    TESMOR_BENCH_ENDPOINT=$TESMOR_AZURE_ENDPOINT TESMOR_BENCH_USER=$TESMOR_AZURE_ACCOUNT \
        TESMOR_BENCH_SECRET=$TESMOR_AZURE_KEY TESMOR_BENCH_BUCKET=$TESMOR_AZURE_CONTAINER \
        TESMOR_BENCH_CA=$TESMOR_TEST_CA compare azure
fi
