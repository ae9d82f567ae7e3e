#!/usr/bin/python3
"""The screenshot upload endpoint of the tests: HTTPS on 127.0.0.1, POST /ScreenCaptures/upload.php.

The query picks the answer (answer=ok|created|created-error|error|bare-error|html|not-ok|
empty-url|slow|trickle; link=TEXT replaces the link of "ok", pad=N appends N letters "a" to it)
and names the test run (run=ID). "trickle" sends an "ok" answer at 2 bytes a second, for as long
as the client listens. Every request
is recorded under RECORDS/ID/: N.json (method, path, headers) and N.body (the body as received).
Prints READY once it listens.
"""
import argparse
import json
import os
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

ANSWERS = {
    "ok": (200, None),
    "created": (201, {"ok": True, "url": "https://upload.localhost/i/created.jpg"}),
    "created-error": (201, {"ok": True, "url": "https://upload.localhost/i/created.jpg",
                            "error": "Stored under another name"}),
    "error": (500, {"ok": False, "error": "The disk is full"}),
    "bare-error": (500, {"ok": False}),
    "not-ok": (200, {"ok": False, "url": "https://upload.localhost/i/not-ok.jpg"}),
    "empty-url": (200, {"ok": True, "url": ""}),
}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    counter_lock = threading.Lock()
    counter = 0

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, run, body):
        folder = os.path.join(self.server.records, os.path.basename(run) or "unnamed")
        os.makedirs(folder, exist_ok=True)
        with Handler.counter_lock:
            Handler.counter += 1
            number = Handler.counter
        with open(os.path.join(folder, f"{number}.body"), "wb") as out:
            out.write(body)
        with open(os.path.join(folder, f"{number}.json"), "w") as out:
            json.dump({"method": self.command, "path": self.path,
                       "headers": [[k, v] for k, v in self.headers.items()]}, out)
        return number

    def do_POST(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        number = self.record(query.get("run", ""), body)
        if url.path != "/ScreenCaptures/upload.php":
            return self.answer(404, b'{"ok": false, "error": "No such endpoint"}')
        mode = query.get("answer", "ok")
        if mode == "html":
            return self.answer(502, b"<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html")
        if mode == "slow":
            time.sleep(float(query.get("seconds", "2")))
            mode = "ok"
        if mode == "trickle":
            return self.trickle(json.dumps(self.link_reply(query, number)).encode().ljust(4096))
        status, reply = ANSWERS.get(mode, (400, {"ok": False, "error": f"unknown answer {mode}"}))
        if reply is None:
            reply = self.link_reply(query, number)
        self.answer(status, json.dumps(reply).encode())

    @staticmethod
    def link_reply(query, number):
        link = query.get("link", f"https://upload.localhost/i/{number}.jpg") + "a" * int(query.get("pad", "0"))
        return {"ok": True, "url": link}

    def trickle(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        try:
            for i in range(0, len(body), 2):
                self.wfile.write(body[i:i + 2])
                self.wfile.flush()
                time.sleep(1)
        except OSError:
            pass  # the client gave up
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--records", required=True)
    arguments = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", arguments.port), Handler)
    server.records = arguments.records
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
