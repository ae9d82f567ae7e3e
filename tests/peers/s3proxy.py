#!/usr/bin/python3
"""An HTTPS proxy in front of s3rver that checks Signature V4 the way S3 does.

s3rver accepts any signature. This proxy recomputes each request's signature with botocore from
the headers the client signed, answers 403 with S3's error XML when the access key is unknown or
the signature does not match, checks a signed payload hash against the body, and forwards good
requests unchanged (Host header included) to s3rver.

Presigned links (the query form: X-Amz-Algorithm, -Credential, -Date, -Expires, -SignedHeaders,
-Signature) are checked the same way with botocore's S3SigV4QueryAuth, and like S3 the proxy
refuses one whose credential scope does not match its date, whose X-Amz-Expires lies outside one
second to seven days, or whose time has run out.

s3rver keeps no list of unfinished multipart uploads and cannot abort one, so the proxy records
the uploads it saw started and not yet completed, answers ListMultipartUploads (GET /?uploads)
from that record, and answers AbortMultipartUpload itself.

For the tests of a failed upload it refuses one part on request: an UploadPart whose object key
contains "refuse-part-N" is answered 500 when its partNumber is N.

Like S3 it refuses a single PUT (object or part) of more than 5 GiB, before reading its body: a
larger file can only be stored by a multipart upload.
"""
import argparse
import datetime
import hashlib
import http.client
import http.server
import re
import shutil
import socketserver
import ssl
import sys
import tempfile
import threading
import urllib.parse
from xml.sax.saxutils import escape

from botocore.auth import S3SigV4Auth, S3SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

AUTH_PATTERN = re.compile(
    r'^AWS4-HMAC-SHA256 Credential=([^/,]+)/(\d{8})/([^/,]+)/([^/,]+)/aws4_request, '
    r'SignedHeaders=([a-z0-9;-]+), Signature=([0-9a-f]{64})$')
HOP_BY_HOP = {'connection', 'keep-alive', 'transfer-encoding', 'te', 'trailer', 'upgrade',
              'proxy-connection'}
CHUNK = 1 << 20
REFUSED_PART = re.compile(r'refuse-part-(\d+)')
UPLOAD_ID = re.compile(rb'<UploadId>([^<]+)</UploadId>')
MAX_PUT = 5 * 1024 ** 3
MAX_PRESIGNED_SECONDS = 7 * 24 * 3600
QUERY_AUTH = ('X-Amz-Algorithm', 'X-Amz-Credential', 'X-Amz-Date', 'X-Amz-Expires', 'X-Amz-SignedHeaders',
              'X-Amz-Signature')
SIGNATURE_MISMATCH = ('SignatureDoesNotMatch',
                      'The request signature we calculated does not match the signature you provided. '
                      'Check your key and signing method.')


def error_xml(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>%s</Code><Message>%s</Message>'
            '<RequestId>proxy</RequestId></Error>' % (code, message)).encode()


def expected_signature(method, raw_path, headers, signed_names, amz_date, region, service, credentials,
                       auth_class=S3SigV4Auth):
    signed = {name: headers.get(name, '') for name in signed_names}
    request = AWSRequest(method=method, url='https://%s%s' % (headers.get('host', ''), raw_path),
                         headers=signed)
    request.context['timestamp'] = amz_date
    auth = auth_class(credentials, service, region)
    canonical = auth.canonical_request(request)
    return auth.signature(auth.string_to_sign(request, canonical), request)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, fmt, *args):
        sys.stderr.write('%s %s\n' % (self.command, fmt % args))

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Connection', 'close')
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def reject(self, status, code, message):
        # The body a client was about to send is not read: close instead of draining it.
        self.answer(status, error_xml(code, message), [('Content-Type', 'application/xml')])

    def check_signature(self):
        """None when the request is signed right, else (status, code, message) to refuse it with."""
        headers = {name.lower(): value for name, value in self.headers.items()}
        query = urllib.parse.parse_qs(self.path.partition('?')[2], keep_blank_values=True)
        if 'X-Amz-Algorithm' in query:
            return self.check_query_signature(headers, query)
        match = AUTH_PATTERN.match(headers.get('authorization', ''))
        if not match:
            return 403, 'AccessDenied', 'Access Denied'
        access_key, date, region, service, signed_names, signature = match.groups()
        if access_key != self.server.access_key:
            return (403, 'InvalidAccessKeyId',
                    'The AWS Access Key Id you provided does not exist in our records.')
        amz_date = headers.get('x-amz-date', '')
        names = signed_names.split(';')
        if 'host' not in names or 'x-amz-date' not in names or not amz_date.startswith(date):
            return 403, 'AccessDenied', 'Access Denied'
        wanted = expected_signature(self.command, self.path, headers, names, amz_date, region, service,
                                    Credentials(access_key, self.server.secret_key))
        if wanted != signature:
            return (403,) + SIGNATURE_MISMATCH
        return None

    def check_query_signature(self, headers, query):
        if any(len(query.get(name, [])) != 1 for name in QUERY_AUTH) or 'authorization' in headers:
            return (400, 'AuthorizationQueryParametersError',
                    'Query-string authentication version 4 requires the X-Amz-Algorithm, X-Amz-Credential, '
                    'X-Amz-Signature, X-Amz-Date, X-Amz-SignedHeaders, and X-Amz-Expires parameters.')
        value = {name: query[name][0] for name in QUERY_AUTH}
        scope = value['X-Amz-Credential'].split('/')
        amz_date = value['X-Amz-Date']
        if (value['X-Amz-Algorithm'] != 'AWS4-HMAC-SHA256' or len(scope) != 5 or scope[4] != 'aws4_request'
                or scope[1] != amz_date[:8] or scope[3] != 's3'):
            return (400, 'AuthorizationQueryParametersError',
                    'Error parsing the X-Amz-Credential parameter; the credential scope does not match the date.')
        if scope[0] != self.server.access_key:
            return (403, 'InvalidAccessKeyId',
                    'The AWS Access Key Id you provided does not exist in our records.')
        try:
            signed_at = datetime.datetime.strptime(amz_date, '%Y%m%dT%H%M%SZ').replace(tzinfo=datetime.timezone.utc)
            expires = int(value['X-Amz-Expires'])
        except ValueError:
            return 400, 'AuthorizationQueryParametersError', 'X-Amz-Date or X-Amz-Expires is malformed.'
        if not 1 <= expires <= MAX_PRESIGNED_SECONDS:
            return (400, 'AuthorizationQueryParametersError',
                    'X-Amz-Expires must be less than a week (in seconds) that is; 604800 seconds')
        if datetime.datetime.now(datetime.timezone.utc) > signed_at + datetime.timedelta(seconds=expires):
            return 403, 'AccessDenied', 'Request has expired'
        # The path and query exactly as sent, less the signature.
        path, _, raw_query = self.path.partition('?')
        unsigned = '&'.join(piece for piece in raw_query.split('&') if not piece.startswith('X-Amz-Signature='))
        wanted = expected_signature(self.command, path + '?' + unsigned, headers,
                                    value['X-Amz-SignedHeaders'].split(';'), amz_date, scope[2], scope[3],
                                    Credentials(scope[0], self.server.secret_key), S3SigV4QueryAuth)
        if wanted != value['X-Amz-Signature']:
            return (403,) + SIGNATURE_MISMATCH
        return None

    def spool_body(self):
        """Reads the request body into a temporary file; returns it and its SHA-256."""
        length = int(self.headers.get('Content-Length') or 0)
        spool = tempfile.TemporaryFile()
        digest = hashlib.sha256()
        while length > 0:
            chunk = self.rfile.read(min(CHUNK, length))
            if not chunk:
                break
            digest.update(chunk)
            spool.write(chunk)
            length -= len(chunk)
        spool.seek(0)
        return spool, digest.hexdigest()

    def forward(self, body):
        upstream = http.client.HTTPSConnection('127.0.0.1', self.server.upstream_port,
                                               context=self.server.upstream_context, timeout=120)
        upstream.putrequest(self.command, self.path, skip_host=True, skip_accept_encoding=True)
        for name, value in self.headers.items():
            if name.lower() not in HOP_BY_HOP and name.lower() != 'expect':
                upstream.putheader(name, value)
        upstream.endheaders()
        if body is not None:
            for chunk in iter(lambda: body.read(CHUNK), b''):
                upstream.send(chunk)
        reply = upstream.getresponse()
        self.send_response(reply.status, reply.reason)
        length = reply.getheader('Content-Length')
        for name, value in reply.getheaders():
            if name.lower() not in HOP_BY_HOP and name.lower() != 'content-length':
                self.send_header(name, value)
        data = None
        if length is None or self.command == 'POST':  # POST answers are short XML documents
            data = reply.read()
            self.send_header('Content-Length', str(len(data)))
            self.send_header('Connection', 'close')
            self.end_headers()
            self.wfile.write(data)
        else:
            self.send_header('Content-Length', length)
            self.send_header('Connection', 'close')
            self.end_headers()
            shutil.copyfileobj(reply, self.wfile, CHUNK)
        self.close_connection = True
        upstream.close()
        return reply.status, data

    def handle_any(self):
        failure = self.check_signature()
        if failure:
            self.reject(*failure)
            return
        if self.multipart_bookkeeping():
            return
        if self.refused_part():
            self.reject(500, 'InternalError', 'We encountered an internal error. Please try again.')
            return
        if self.command == 'PUT' and int(self.headers.get('Content-Length') or 0) > MAX_PUT:
            self.reject(400, 'EntityTooLarge', 'Your proposed upload exceeds the maximum allowed size')
            return
        body = None
        if self.headers.get('Content-Length') is not None:
            if self.headers.get('Expect', '').lower() == '100-continue':
                self.send_response_only(100)
                self.end_headers()
            body, digest = self.spool_body()
            claimed = self.headers.get('x-amz-content-sha256', '')
            if claimed != 'UNSIGNED-PAYLOAD' and claimed != digest:
                self.reject(400, 'XAmzContentSHA256Mismatch',
                            "The provided 'x-amz-content-sha256' header does not match what was computed.")
                return
        status, data = self.forward(body)
        self.record_multipart(status, data)

    def location(self):
        """(bucket, key, query) of a virtual-hosted request."""
        path, _, query = self.path.partition('?')
        bucket = self.headers.get('Host', '').split('.')[0]
        return bucket, urllib.parse.unquote(path.lstrip('/')), urllib.parse.parse_qs(query, keep_blank_values=True)

    def multipart_bookkeeping(self):
        """Answers ListMultipartUploads and AbortMultipartUpload; True when it did."""
        bucket, key, query = self.location()
        uploads = self.server.uploads
        if self.command == 'GET' and not key and 'uploads' in query:
            prefix = query.get('prefix', [''])[0]
            with self.server.uploads_lock:
                pending = [(k, upload_id) for upload_id, (b, k) in uploads.items()
                           if b == bucket and k.startswith(prefix)]
            entries = ''.join('<Upload><Key>%s</Key><UploadId>%s</UploadId></Upload>'
                              % (escape(k), escape(upload_id)) for k, upload_id in sorted(pending))
            body = ('<?xml version="1.0" encoding="UTF-8"?>\n<ListMultipartUploadsResult><Bucket>%s</Bucket>'
                    '<Prefix>%s</Prefix>%s</ListMultipartUploadsResult>' % (escape(bucket), escape(prefix), entries))
            self.answer(200, body.encode(), [('Content-Type', 'application/xml')])
            return True
        if self.command == 'DELETE' and 'uploadId' in query:
            with self.server.uploads_lock:
                known = uploads.pop(query['uploadId'][0], None)
            if known is None:
                self.reject(404, 'NoSuchUpload', 'The specified upload does not exist.')
            else:
                self.answer(204, b'')
            return True
        return False

    def record_multipart(self, status, data):
        bucket, key, query = self.location()
        if self.command != 'POST' or status != 200 or data is None:
            return
        with self.server.uploads_lock:
            if 'uploads' in query:
                started = UPLOAD_ID.search(data)
                if started:
                    self.server.uploads[started.group(1).decode()] = (bucket, key)
            elif 'uploadId' in query and b'<Error>' not in data:
                self.server.uploads.pop(query['uploadId'][0], None)

    def refused_part(self):
        path, _, query = self.path.partition('?')
        wanted = REFUSED_PART.search(urllib.parse.unquote(path))
        part = urllib.parse.parse_qs(query).get('partNumber')
        return self.command == 'PUT' and wanted is not None and part == [wanted.group(1)]

    # Expect: 100-continue is answered in handle_any, after the signature check, as S3 does.
    def handle_expect_100(self):
        return True

    do_GET = do_PUT = do_DELETE = do_HEAD = do_POST = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--port', type=int, required=True)
    parser.add_argument('--upstream-port', type=int, required=True)
    parser.add_argument('--cert', required=True)
    parser.add_argument('--key', required=True)
    parser.add_argument('--ca', required=True)
    parser.add_argument('--access-key', required=True)
    parser.add_argument('--secret-key', required=True)
    options = parser.parse_args()

    server = Server(('127.0.0.1', options.port), Handler)
    server.access_key = options.access_key
    server.secret_key = options.secret_key
    server.upstream_port = options.upstream_port
    server.uploads = {}  # upload id: (bucket, key) of multipart uploads started and not completed
    server.uploads_lock = threading.Lock()
    server.upstream_context = ssl.create_default_context(cafile=options.ca)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print('READY', flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main()
