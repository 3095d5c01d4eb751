#!/usr/bin/env python3
"""HTTPS server of the update tests, on 127.0.0.1 at PORT or a free port (printed on the first
line).

Usage: serveur_https.py CERTIFICATE KEY ROUTES.json JOURNAL [PORT]

ROUTES maps a path to an answer: {"status": 200, "body": "text", "body_file": "path",
"headers": {"Name": "value"}, "location": "url", "trickle": seconds between bytes,
"endless": true}. The routes file is read again at every request, so a test may change it.
Each request's path and headers are appended to JOURNAL as one JSON line.
"""

import json
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *arguments):
        pass

    def do_GET(self):
        with open(self.server.journal, "a", encoding="utf-8") as journal:
            journal.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        with open(self.server.routes, encoding="utf-8") as routes_file:
            routes = json.load(routes_file)
        route = routes.get(self.path.split("?")[0], {"status": 404, "body": "not found"})
        body = route.get("body", "").encode()
        if "body_file" in route:
            with open(route["body_file"], "rb") as body_file:
                body = body_file.read()
        try:
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", {}).items():
                self.send_header(name, value)
            if "location" in route:
                self.send_header("Location", route["location"])
            if route.get("endless"):
                self.send_header("Content-Type", "application/octet-stream")
                self.end_headers()
                chunk = b"x" * 65536
                deadline = time.monotonic() + 30
                while time.monotonic() < deadline:
                    self.wfile.write(chunk)
                return
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if route.get("status", 200) in (204, 304):
                return
            trickle = route.get("trickle")
            if trickle:
                deadline = time.monotonic() + 30
                for byte in body:
                    if time.monotonic() > deadline:
                        break
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(trickle)
                return
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    certificate, key, routes, journal = sys.argv[1:5]
    port = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    server.routes = routes
    server.journal = journal
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
