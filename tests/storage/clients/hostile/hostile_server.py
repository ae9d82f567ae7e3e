#!/usr/bin/env python3
"""Servers that misbehave on purpose, for the tests of Tesmor's storage clients.

hostile_server.py MODE [--cert PEM --key KEY]

Listens on 127.0.0.1 on a free port, prints that port on its first line of output, and serves
connections in MODE until the test ends it or --lifetime seconds have passed (so a test that
dies cannot leave it running for long).
FTP modes: endless-greeting, endless-line, trickle, endless-listing, endless-listing-line, bad-names, stall-after-150,
slow-file, and polite-listing to compare with. HTTPS modes (with --cert and --key):
endless-listing-https, endless-error-https, s3-cycling-tokens, azure-cycling-markers, and
polite-listing-https.
"""
import argparse
import http.server
import itertools
import os
import socket
import socketserver
import ssl
import sys
import threading
import time

CHUNK = b"x" * 65536


class Control:
    """One FTP control connection: commands in, replies out."""

    def __init__(self, connection):
        self.connection = connection
        self.reader = connection.makefile("rb")
        self.data_listener = None

    def reply(self, text):
        self.connection.sendall(text.encode() + b"\r\n")

    def command(self):
        line = self.reader.readline()
        if not line:
            raise EOFError
        return line.decode(errors="replace").rstrip("\r\n")

    def login_and_wait_for(self, wanted):
        """Answers the usual commands until one starting with `wanted` comes; returns it."""
        self.reply("220 hostile")
        while True:
            line = self.command()
            verb = line.split(" ")[0].upper()
            if verb == wanted:
                return line
            if verb == "USER":
                self.reply("331 password")
            elif verb == "PASS":
                self.reply("230 in")
            elif verb == "PASV":
                self.data_listener = socket.create_server(("127.0.0.1", 0))
                port = self.data_listener.getsockname()[1]
                self.reply("227 Entering Passive Mode (127,0,0,1,%d,%d)" % (port // 256, port % 256))
            elif verb in ("TYPE", "CWD"):
                self.reply("200 ok")
            elif verb == "SIZE":
                self.reply("213 %d" % (100 * 1024 * 1024))
            elif verb == "QUIT":
                self.reply("221 bye")
                raise EOFError
            else:
                self.reply("502 not here")

    def accept_data(self):
        self.data_listener.settimeout(30)
        data, _ = self.data_listener.accept()
        self.data_listener.close()
        return data


def wait_until_closed(sock):
    sock.settimeout(60)
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def ftp_session(mode, connection):
    control = Control(connection)
    if mode == "endless-greeting":
        line = b"220-" + b"y" * 70 + b"\r\n"
        block = line * 1000
        while True:
            connection.sendall(block)
    if mode == "endless-line":
        connection.sendall(b"220 ")
        while True:
            connection.sendall(CHUNK)
    if mode == "trickle":
        connection.sendall(b"220-")
        while True:
            connection.sendall(b"z")
            time.sleep(0.1)
    if mode == "stall-after-150":
        control.login_and_wait_for("RETR")
        control.reply("150 here it comes")
        data = control.accept_data()
        # Silent until the client gives up on the data; only then, and late, the completion.
        wait_until_closed(data)
        time.sleep(2)
        control.reply("426 late completion")
        wait_until_closed(connection)
        return
    if mode == "slow-file":
        control.login_and_wait_for("RETR")
        control.reply("150 here it comes")
        data = control.accept_data()
        # 100 MB: the first megabyte at once, the rest slowly, so a test can interrupt the
        # download while it runs.
        try:
            data.sendall(CHUNK * 16)
            for _ in range(1600 - 16):
                data.sendall(CHUNK)
                time.sleep(0.02)
        except OSError:
            return
        data.close()
        control.reply("226 done")
        wait_until_closed(connection)
        return
    verb = control.login_and_wait_for("MLSD")
    control.reply("150 listing")
    data = control.accept_data()
    try:
        if mode == "endless-listing":
            for number in itertools.count():
                data.sendall(b"".join(b"type=file;size=1; f%08d\r\n" % (number * 1000 + i) for i in range(1000)))
        elif mode == "endless-listing-line":
            data.sendall(b"type=file;size=1; ")
            while True:
                data.sendall(CHUNK)
        elif mode == "polite-listing":
            data.sendall(b"type=dir; folder\r\ntype=file;size=3; file.txt\r\n")
        elif mode == "bad-names":
            names = [b"a/b", b"..", b".", b"nul\x00name", b"back\\slash", b"esc\x1b]0;pwned\x07title",
                     b"red\x1b[31mtext", b"plain.txt", b"invoice\xe2\x80\xaetxt.exe", b"caf\xe9.txt"]
            data.sendall(b"".join(b"type=file;size=1; " + name + b"\r\n" for name in names))
    except OSError:
        return
    data.close()
    control.reply("226 sent")
    wait_until_closed(connection)


class FtpHandler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            ftp_session(self.server.mode, self.request)
        except (OSError, EOFError):
            pass


class HttpsHandler(http.server.BaseHTTPRequestHandler):
    # HTTP/1.0: a body without a length runs until the connection closes, i.e. for ever here.
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def endless(self, status, head, unit):
        self.send_response(status)
        self.send_header("Content-Type", "application/xml")
        self.end_headers()
        try:
            self.wfile.write(head)
            block = unit * max(1, 65536 // len(unit))
            while True:
                self.wfile.write(block)
        except OSError:
            pass

    def page(self, body):
        encoded = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(encoded)))
        self.end_headers()
        self.wfile.write(encoded)

    def do_GET(self):
        mode = self.server.mode
        self.server.pages += 1
        if mode == "endless-listing-https":
            self.endless(200, b"<ListBucketResult>", b"<Contents><Key>k</Key><Size>1</Size></Contents>")
        elif mode == "endless-error-https":
            self.endless(500, b"<Error><Message>", b"no end ")
        elif mode == "polite-listing-https":
            # One page that reads as an S3 listing and as an Azure one.
            self.page("<EnumerationResults><ListBucketResult><Contents><Key>k</Key><Size>1</Size></Contents>"
                      "</ListBucketResult><Blobs><Blob><Name>b</Name></Blob></Blobs></EnumerationResults>")
        elif mode == "s3-cycling-tokens":
            token = "AB"[self.server.pages % 2]
            self.page("<ListBucketResult><IsTruncated>true</IsTruncated>"
                      "<Contents><Key>k%d</Key><Size>1</Size></Contents>"
                      "<NextContinuationToken>%s</NextContinuationToken></ListBucketResult>" % (self.server.pages, token))
        elif mode == "azure-cycling-markers":
            marker = "AB"[self.server.pages % 2]
            self.page("<EnumerationResults><Blobs><Blob><Name>b%d</Name><Properties><Content-Length>1"
                      "</Content-Length></Properties></Blob></Blobs><NextMarker>%s</NextMarker>"
                      "</EnumerationResults>" % (self.server.pages, marker))
        else:
            self.send_error(404)


class ThreadingHttps(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


class ThreadingTcp(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=120)
    arguments = parser.parse_args()

    if arguments.cert:
        server = ThreadingHttps(("127.0.0.1", 0), HttpsHandler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(arguments.cert, arguments.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        server.pages = 0
    else:
        server = ThreadingTcp(("127.0.0.1", 0), FtpHandler)
    server.mode = arguments.mode
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    time.sleep(arguments.lifetime)
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
