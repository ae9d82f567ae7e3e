#!/usr/bin/env bash
# The screenshot upload endpoint: a small HTTPS server (upload_server.py) with the test
# certificate, whose query picks the answer and which records every request it gets.
source "$(dirname "$0")/lib.sh"
source "$peers_root/testca.sh"

port=$(peer_free_port)
mkdir -p "$peer_dir/records"
/usr/bin/python3 "$peers_root/upload_server.py" --port "$port" --cert "$testca_dir/server.pem" \
    --key "$testca_dir/server.key" --records "$peer_dir/records" > "$peer_dir/server.log" 2>&1 &
peer_track $!
peer_wait_for 30 grep -q READY "$peer_dir/server.log"

peer_export TESMOR_UPLOAD_ENDPOINT "https://upload.localhost:$port/ScreenCaptures/upload.php"
peer_export TESMOR_UPLOAD_RECORDS "$peer_dir/records"
