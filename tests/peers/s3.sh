#!/usr/bin/env bash
# S3: s3rver over HTTPS with virtual-hosted buckets (<bucket>.s3.localhost:PORT), behind a proxy
# that verifies Signature V4 as S3 does (s3rver itself accepts any signature). Exports the
# proxy's endpoint for the tests and s3rver's own for the benchmark.
source "$(dirname "$0")/lib.sh"
source "$peers_root/testca.sh"
peer_npm_ci

access_key=S3RVER # the only key s3rver knows
secret_key=S3RVER
bucket=tesmor-test
server_port=$(peer_free_port)
proxy_port=$(peer_free_port)
mkdir -p "$peer_dir/data"

# --openssl-legacy-provider: without it, truncated listings fail with 500.
(cd "$peer_dir" && exec node --openssl-legacy-provider "$peers_root/node_modules/s3rver/bin/s3rver.js" \
    -d "$peer_dir/data" -a 127.0.0.1 -p "$server_port" --key "$testca_dir/server.key" \
    --cert "$testca_dir/server.pem" --service-endpoint localhost --configure-bucket "$bucket") \
    > "$peer_dir/s3rver.log" 2>&1 &
peer_track $!
/usr/bin/python3 "$peers_root/s3proxy.py" --port "$proxy_port" --upstream-port "$server_port" \
    --cert "$testca_dir/server.pem" --key "$testca_dir/server.key" --ca "$testca_dir/ca.pem" \
    --access-key "$access_key" --secret-key "$secret_key" > "$peer_dir/proxy.log" 2>&1 &
peer_track $!

# Ready when both answer HTTPS with our CA (any HTTP status will do).
peer_wait_for 30 curl -s -o /dev/null --cacert "$testca_dir/ca.pem" "https://s3.localhost:$server_port/"
peer_wait_for 30 curl -s -o /dev/null --cacert "$testca_dir/ca.pem" "https://s3.localhost:$proxy_port/"

peer_export TESMOR_S3_ENDPOINT "s3.localhost:$proxy_port"
peer_export TESMOR_S3_ACCESS_KEY "$access_key"
peer_export TESMOR_S3_SECRET_KEY "$secret_key"
peer_export TESMOR_S3_BUCKET "$bucket"
peer_export TESMOR_S3RVER_ENDPOINT "s3.localhost:$server_port"
peer_export TESMOR_S3RVER_DATA "$peer_dir/data"
