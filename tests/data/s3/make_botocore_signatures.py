#!/usr/bin/python3
"""Writes botocore_signatures.json: Signature V4 headers that botocore computes at a fixed time
for a table of requests, the oracle the signer's tests compare with. Run with Debian's python3
(apt python3-botocore): /usr/bin/python3 make_botocore_signatures.py > botocore_signatures.json

The table keeps to inputs where the signer and the published scheme agree by design: queries
without repeated names, header values without inner runs of spaces, paths percent-encoded by the
S3 rule, lower-case hosts.
"""
import datetime
import json
import sys
import types
from unittest import mock

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

EXAMPLE_KEYS = ('AKIAIOSFODNN7EXAMPLE', 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY')
WHEN = datetime.datetime(2013, 5, 24, 0, 0, 0)

# name, method, url, extra headers, body (None: unsigned payload), region, keys, time
CASES = [
    ('object get', 'GET', 'https://examplebucket.s3.amazonaws.com/test.txt',
     {'Range': 'bytes=0-9'}, None, 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('listing query', 'GET',
     'https://examplebucket.s3.amazonaws.com/?list-type=2&delimiter=%2F&prefix=docs%2Fsub%2F',
     {}, None, 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('continuation token and page size', 'GET',
     'https://examplebucket.s3.amazonaws.com/?list-type=2&delimiter=%2F&prefix=&max-keys=2'
     '&continuation-token=1%2Fab%2Bcd%3D%3D',
     {}, None, 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('service root', 'GET', 'https://s3.eu-central-1.amazonaws.com/',
     {}, None, 'eu-central-1', EXAMPLE_KEYS, WHEN),
    ('upload with content type', 'PUT',
     'https://examplebucket.s3.amazonaws.com/photos/2024/holiday.jpg',
     {'content-type': 'image/jpeg'}, b'not really a jpeg\n', 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('folder marker', 'PUT', 'https://examplebucket.s3.amazonaws.com/new%20folder/',
     {}, b'', 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('delete', 'DELETE', 'https://examplebucket.s3.amazonaws.com/old/report.pdf',
     {}, None, 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('key with space and plus', 'GET',
     'https://examplebucket.s3.amazonaws.com/my%20folder/a%2Bb.txt',
     {}, None, 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('key with percent hash question mark', 'GET',
     'https://examplebucket.s3.amazonaws.com/50%25%20off%20%23one%3F.txt',
     {}, None, 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('non-ASCII key', 'PUT', 'https://examplebucket.s3.amazonaws.com/caf%C3%A9/%C3%BCber%20%E6%97%A5.txt',
     {'Content-Type': 'text/plain'}, 'grüße\n'.encode(), 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('unreserved marks and empty segments', 'GET',
     'https://examplebucket.s3.amazonaws.com/a//b/~x-y_z.v/',
     {}, None, 'us-east-1', EXAMPLE_KEYS, WHEN),
    ('custom endpoint with port', 'GET',
     'https://photos.minio.lan:9000/?list-type=2&delimiter=%2F&prefix=',
     {}, None, 'us-east-1', ('minioadmin', 'minio secret+/='), WHEN),
    ('header with outer white space and mixed-case name', 'PUT',
     'https://examplebucket.s3.amazonaws.com/notes.txt',
     {'X-Amz-Meta-Colour': ' \tdark blue \t', 'Content-Type': 'text/plain'}, b'hello',
     'us-east-1', EXAMPLE_KEYS, WHEN),
    ('Wasabi region and late time', 'GET', 'https://archive.s3.ca-central-1.wasabisys.com/x.zip',
     {}, None, 'ca-central-1', ('WASABIKEY', 'w/secret'), datetime.datetime(2026, 12, 31, 23, 59, 59)),
]


def sign(method, url, extra, body, region, keys, when):
    request = AWSRequest(method=method, url=url, headers=dict(extra), data=body if body is not None else b'')
    if body is None:
        # UNSIGNED-PAYLOAD, as botocore's S3 client sends it when told not to sign the body.
        request.context['client_config'] = types.SimpleNamespace(s3={'payload_signing_enabled': False})
    auth = S3SigV4Auth(Credentials(*keys), 's3', region)
    with mock.patch('botocore.auth.datetime') as clock:
        clock.datetime.utcnow.return_value = when
        auth.add_auth(request)
    return request.headers


def main():
    cases = []
    for name, method, url, extra, body, region, keys, when in CASES:
        headers = sign(method, url, extra, body, region, keys, when)
        cases.append({
            'name': name,
            'method': method,
            'url': url,
            'extra': extra,
            'region': region,
            'accessKey': keys[0],
            'secretKey': keys[1],
            'time': when.strftime('%Y-%m-%dT%H:%M:%SZ'),
            'payloadHash': headers['X-Amz-Content-SHA256'],
            'amzDate': headers['X-Amz-Date'],
            'authorization': headers['Authorization'],
        })
    json.dump(cases, sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write('\n')


if __name__ == '__main__':
    main()
