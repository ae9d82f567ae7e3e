#!/usr/bin/python3
"""An image host for the custom-uploader tests: HTTPS on one port, plain HTTP on another, both on
127.0.0.1. Any method to any path. Each request is recorded under RECORDS/RUN/N.json, where RUN is
the "run" query parameter: method, path, query, headers, the body (base64) and, for a form, its
fields and files. The path picks the answer; N stands for the request's number:
  /json        200 {"data": {"link": ".../i/N.png", "thumb": ".../t/N.png", "delete": ".../d/N"}}
  /xml         200 <upload><image id="N"><link>.../i/N.png</link></image>...</upload>
  /text        200 "Stored: https://upload.localhost/i/N.png (delete: https://upload.localhost/d/N)"
  /error       403 {"error": {"message": "Quota exceeded"}}
  /nolink      200 {"data": {}}
  /javascript  200 {"data": {"link": "javascript:alert(1)"}}
Every answer also carries "X-Image-Link: https://upload.localhost/h/N.png". Prints READY once both
ports listen.
"""
import argparse
import base64
import json
import os
import ssl
import threading
from email.parser import BytesParser
from email.policy import default as default_policy
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

HOST = "https://upload.localhost"


def parse_form(content_type, body):
    if content_type.startswith("multipart/form-data"):
        message = BytesParser(policy=default_policy).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        fields, files = {}, {}
        for part in message.iter_parts():
            name = part.get_param("name", header="content-disposition")
            data = part.get_payload(decode=True) or b""
            if part.get_filename() is not None:
                files[name] = {"filename": part.get_filename(), "type": part.get_content_type(),
                               "data": base64.b64encode(data).decode()}
            else:
                fields[name] = data.decode()
        return {"fields": fields, "files": files}
    if content_type.startswith("application/x-www-form-urlencoded"):
        return {"fields": {k: v[0] for k, v in parse_qs(body.decode(), keep_blank_values=True).items()}, "files": {}}
    return None


def answer_for(path, number):
    link = f"{HOST}/i/{number}.png"
    if path == "/json":
        return 200, "application/json", json.dumps(
            {"data": {"link": link, "thumb": f"{HOST}/t/{number}.png", "delete": f"{HOST}/d/{number}"}})
    if path == "/xml":
        return 200, "application/xml", (
            f'<?xml version="1.0"?><upload><image id="{number}"><link>{link}</link></image>'
            f'<image id="other"><link>{HOST}/i/other.png</link></image>'
            f'<links><deletion>{HOST}/d/{number}</deletion></links></upload>')
    if path == "/text":
        return 200, "text/plain", f"Stored: {link} (delete: {HOST}/d/{number})"
    if path == "/error":
        return 403, "application/json", json.dumps({"error": {"message": "Quota exceeded"}})
    if path == "/nolink":
        return 200, "application/json", json.dumps({"data": {}})
    if path == "/javascript":
        return 200, "application/json", json.dumps({"data": {"link": "javascript:alert(1)"}})
    return 404, "text/plain", "no such answer"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    counter_lock = threading.Lock()
    counter = 0

    def log_message(self, *args):
        pass

    def handle_any(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with Handler.counter_lock:
            Handler.counter += 1
            number = Handler.counter
        folder = os.path.join(self.server.records, os.path.basename(query.get("run", "")) or "unnamed")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"{number}.json"), "w") as out:
            json.dump({"method": self.command, "path": url.path, "query": query,
                       "headers": {k.lower(): v for k, v in self.headers.items()},
                       "body": base64.b64encode(body).decode(),
                       "form": parse_form(self.headers.get("Content-Type", ""), body)}, out)
        status, content_type, text = answer_for(url.path, number)
        reply = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(reply)))
        self.send_header("X-Image-Link", f"{HOST}/h/{number}.png")
        self.end_headers()
        self.wfile.write(reply)

    do_POST = do_PUT = do_PATCH = do_GET = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--https-port", type=int, required=True)
    parser.add_argument("--http-port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--records", required=True)
    arguments = parser.parse_args()
    secure = ThreadingHTTPServer(("127.0.0.1", arguments.https_port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(arguments.cert, arguments.key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = ThreadingHTTPServer(("127.0.0.1", arguments.http_port), Handler)
    for server in (secure, plain):
        server.records = arguments.records
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
