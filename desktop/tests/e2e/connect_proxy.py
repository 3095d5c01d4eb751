"""A logging HTTP CONNECT proxy for the end-to-end tests, on 127.0.0.1.

Each tunnel asked for is logged with the target as the client named it and the local port of
the proxy's own connection to the target, which the test site sees as the client's port: a
request the site logged came through the proxy when its port is among those. Targets are
mapped to where they really are (the site hidden on another loopback address); any other
target is refused with 403 and logged too.
"""

import json
import select
import socket
import threading


class ConnectProxy:
    def __init__(self, routes, log_path=None):
        """`routes` maps a target "host:port" to the (address, port) to connect to."""
        self.routes = dict(routes)
        self._log_path = log_path
        self._tunnels = []
        self._lock = threading.Lock()
        self._listener = socket.create_server(("127.0.0.1", 0))
        self.port = self._listener.getsockname()[1]
        self._stopping = False
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopping = True
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()

    def tunnels(self):
        """Every CONNECT received, oldest first: {"target", "upstream_port" (None if refused)}."""
        with self._lock:
            return list(self._tunnels)

    def _log(self, entry):
        with self._lock:
            self._tunnels.append(entry)
        if self._log_path:
            with open(self._log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def _serve(self):
        while not self._stopping:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._handle, args=(client,), daemon=True).start()

    def _handle(self, client):
        upstream = None
        try:
            client.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(4096)
                if not chunk or len(head) > 65536:
                    return
                head += chunk
            request_line = head.split(b"\r\n", 1)[0].decode("latin-1")
            parts = request_line.split()
            if len(parts) != 3 or parts[0] != "CONNECT":
                self._log({"target": request_line, "upstream_port": None})
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            target = parts[1]
            route = self.routes.get(target)
            if route is None:
                self._log({"target": target, "upstream_port": None})
                client.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
                return
            try:
                upstream = socket.create_connection(route, timeout=10)
            except OSError:
                self._log({"target": target, "upstream_port": None})
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            self._log({"target": target, "upstream_port": upstream.getsockname()[1]})
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            # Bytes the client sent after its request's head belong to the tunnel.
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            client.settimeout(None)
            upstream.settimeout(None)
            self._relay(client, upstream)
        except OSError:
            pass
        finally:
            client.close()
            if upstream is not None:
                upstream.close()

    @staticmethod
    def _relay(one, other):
        peers = {one: other, other: one}
        while True:
            readable, _, _ = select.select(list(peers), [], [], 120)
            if not readable:
                return
            for source in readable:
                data = source.recv(65536)
                if not data:
                    return
                peers[source].sendall(data)


if __name__ == "__main__":
    # Run on its own (the HTTP client's unit tests): prints its port, then serves until ended.
    import argparse
    import signal
    import sys

    parser = argparse.ArgumentParser()
    parser.add_argument("--route", action="append", default=[], help="TARGET=ADDRESS:PORT")
    parser.add_argument("--log", required=True)
    arguments = parser.parse_args()
    routes = {}
    for route in arguments.route:
        target, _, place = route.partition("=")
        address, _, port = place.rpartition(":")
        routes[target] = (address, int(port))
    proxy = ConnectProxy(routes, log_path=arguments.log).start()
    print(proxy.port, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.pause()
