#!/usr/bin/env bash
# Azure Blob: Azurite over HTTPS, reached with production-style hosts (<account>.blob.localhost:PORT),
# Shared Key enforced. Creates the containers the tests use and exports the endpoint domain.
source "$(dirname "$0")/lib.sh"
source "$peers_root/testca.sh"
peer_npm_ci

account=devstoreaccount1 # Azurite's development account and its published key
key='Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=='
port=$(peer_free_port)
mkdir -p "$peer_dir/work"
# Blobs live in memory unless AZURITE_ON_DISK=1 (the benchmark's gigabytes: Azurite frees
# overwritten blobs only minutes later, and in memory it may take up to half of the RAM).
storage=(--inMemoryPersistence)
[ "${AZURITE_ON_DISK:-0}" = 1 ] && storage=(--location "$peer_dir/work")

(cd "$peer_dir/work" && exec node "$peers_root/node_modules/azurite/dist/src/blob/main.js" \
    --blobHost 127.0.0.1 --blobPort "$port" "${storage[@]}" --disableTelemetry \
    --cert "$testca_dir/server.pem" --key "$testca_dir/server.key") > "$peer_dir/azurite.log" 2>&1 &
peer_track $!
peer_wait_for 30 curl -s -o /dev/null --cacert "$testca_dir/ca.pem" "https://$account.blob.localhost:$port/"

# Containers cannot be made through the client (its folders are virtual): make them here with
# one Shared Key request each.
/usr/bin/python3 - "$port" "$account" "$key" "$testca_dir/ca.pem" tesmor-test tesmor-other <<'PY'
import base64, email.utils, hashlib, hmac, http.client, ssl, sys
port, account, key, ca, *containers = sys.argv[1:]
context = ssl.create_default_context(cafile=ca)
for container in containers:
    date = email.utils.formatdate(usegmt=True)
    to_sign = '\n'.join(['PUT'] + [''] * 11 + ['x-ms-date:' + date, 'x-ms-version:2020-10-02',
                         '/%s/%s\nrestype:container' % (account, container)])
    signature = base64.b64encode(hmac.new(base64.b64decode(key), to_sign.encode(), hashlib.sha256).digest())
    connection = http.client.HTTPSConnection('127.0.0.1', int(port), context=context)
    connection.request('PUT', '/%s?restype=container' % container, headers={
        'Host': '%s.blob.localhost:%s' % (account, port), 'x-ms-date': date, 'x-ms-version': '2020-10-02',
        'Authorization': 'SharedKey %s:%s' % (account, signature.decode()), 'Content-Length': '0'})
    reply = connection.getresponse()
    if reply.status not in (201, 409):
        sys.exit('cannot create container %s: %s %s' % (container, reply.status, reply.read()))
PY

peer_export TESMOR_AZURE_ENDPOINT "blob.localhost:$port"
peer_export TESMOR_AZURE_ACCOUNT "$account"
peer_export TESMOR_AZURE_KEY "$key"
peer_export TESMOR_AZURE_CONTAINER tesmor-test
