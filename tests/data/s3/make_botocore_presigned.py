#!/usr/bin/python3
"""Writes botocore_presigned.json: presigned GET links (the query form of Signature V4) that
botocore computes at a fixed time for a table of objects, the oracle the signer's tests compare
with. Run with Debian's python3 (apt python3-botocore):
/usr/bin/python3 make_botocore_presigned.py > botocore_presigned.json
"""
import datetime
import json
import sys
from unittest import mock

from botocore.auth import S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

EXAMPLE_KEYS = ('AKIAIOSFODNN7EXAMPLE', 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY')
WHEN = datetime.datetime(2013, 5, 24, 0, 0, 0)

# name, url (path percent-encoded by the S3 rule), region, keys, time, seconds valid
CASES = [
    ('published example', 'https://examplebucket.s3.amazonaws.com/test.txt', 'us-east-1', EXAMPLE_KEYS, WHEN, 86400),
    ('key with space, plus, hash and question mark',
     'https://examplebucket.s3.amazonaws.com/caps/a%20b%2Bc%20%23one%3F.jpg', 'us-east-1', EXAMPLE_KEYS, WHEN, 1800),
    ('non-ASCII key', 'https://examplebucket.s3.amazonaws.com/caf%C3%A9/%E6%97%A5%E6%9C%AC.png', 'us-east-1',
     EXAMPLE_KEYS, WHEN, 43200),
    ('custom endpoint with port and secret with slash and plus',
     'https://photos.minio.lan:9000/shots/x.jpg', 'us-east-1', ('minioadmin', 'minio secret+/='), WHEN, 1),
    ('Wasabi region, seven days', 'https://archive.s3.ca-central-1.wasabisys.com/x.zip', 'ca-central-1',
     ('WASABIKEY', 'w/secret'), datetime.datetime(2026, 12, 31, 23, 59, 59), 604800),
]


def presign(url, region, keys, when, expires):
    request = AWSRequest(method='GET', url=url)
    auth = S3SigV4QueryAuth(Credentials(*keys), 's3', region, expires=expires)
    with mock.patch('botocore.auth.datetime') as clock:
        clock.datetime.utcnow.return_value = when
        auth.add_auth(request)
    return request.url


def main():
    cases = []
    for name, url, region, keys, when, expires in CASES:
        cases.append({
            'name': name,
            'url': url,
            'region': region,
            'accessKey': keys[0],
            'secretKey': keys[1],
            'time': when.strftime('%Y-%m-%dT%H:%M:%SZ'),
            'expires': expires,
            'presigned': presign(url, region, keys, when, expires),
        })
    json.dump(cases, sys.stdout, indent=1, ensure_ascii=False)
    sys.stdout.write('\n')


if __name__ == '__main__':
    main()
