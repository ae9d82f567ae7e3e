#!/usr/bin/env bash
# The image host of the custom-uploader tests (uploader_server.py): HTTPS with the test
# certificate and plain HTTP, both on 127.0.0.1, recording every request it gets.
source "$(dirname "$0")/lib.sh"
source "$peers_root/testca.sh"

https_port=$(peer_free_port)
http_port=$(peer_free_port)
mkdir -p "$peer_dir/records"
/usr/bin/python3 "$peers_root/uploader_server.py" --https-port "$https_port" --http-port "$http_port" \
    --cert "$testca_dir/server.pem" --key "$testca_dir/server.key" --records "$peer_dir/records" \
    > "$peer_dir/server.log" 2>&1 &
peer_track $!
peer_wait_for 30 grep -q READY "$peer_dir/server.log"

peer_export TESMOR_UPLOADER_HTTPS "https://upload.localhost:$https_port"
peer_export TESMOR_UPLOADER_HTTP "http://127.0.0.1:$http_port"
peer_export TESMOR_UPLOADER_RECORDS "$peer_dir/records"
