"""The local HTTPS test site that stands for the real site in end-to-end tests.

Serves the probe image, instrumented site pages, pages whose one link or button fills the
window (so a click anywhere follows it), redirects, frames and downloads, and logs every
request. Site pages report what they see (their address, the bridge object, the language)
by requesting /journal, so tests read the page's state from the request log.
"""

import fcntl
import html
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PROBE_SVG = (
    b'<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16">'
    b'<rect width="16" height="16" fill="#0A0D14"/></svg>'
)

# Runs in every site page: reports the page and the bridge object as the page sees them.
REPORT_SCRIPT = r"""
(function () {
  var pont = {};
  try {
    var descripteur = Object.getOwnPropertyDescriptor(window, 'taluvexMac');
    pont.present = !!descripteur;
    if (descripteur) {
      pont.writable = !!descripteur.writable;
      pont.enumerable = !!descripteur.enumerable;
      pont.configurable = !!descripteur.configurable;
      pont.frozen = Object.isFrozen(window.taluvexMac);
      pont.version = window.taluvexMac.version;
      pont.site = window.taluvexMac.site;
      pont.retour = window.taluvexMac.retour;
      var avant = window.taluvexMac;
      try { window.taluvexMac = { version: 'x' }; } catch (e) {}
      try { avant.version = 'x'; avant.site = 'x'; delete avant.retour; } catch (e) {}
      try { Object.defineProperty(window, 'taluvexMac', { value: 1 }); } catch (e) {}
      pont.apres = [window.taluvexMac === avant, window.taluvexMac.version, window.taluvexMac.site,
                    window.taluvexMac.retour];
    }
  } catch (e) { pont.erreur = String(e); }
  var etat = { adresse: location.href, langue: navigator.language, langues: navigator.languages,
               pont: pont, cadre: window !== window.top, vue: [window.innerWidth, window.innerHeight] };
  var image = new Image();
  image.src = '/journal?etat=' + encodeURIComponent(JSON.stringify(etat));
  // The harness sends the window on to another page through /suivant.
  if (window === window.top) {
    // The page's load ended: the window is told that it finished loading right after.
    window.addEventListener('load', function () {
      new Image().src = '/charge?adresse=' + encodeURIComponent(location.href);
    });
    setInterval(function () {
      fetch('/suivant', { cache: 'no-store' }).then(function (reponse) { return reponse.text(); })
        .then(function (adresse) { if (adresse) location.href = adresse; }, function () {});
    }, 250);
  }
})();
"""


def page(title, body, report=True):
    script = "<script>" + REPORT_SCRIPT + "</script>" if report else ""
    return (
        "<!doctype html><html><head><meta charset='utf-8'><title>" + html.escape(title) + "</title>"
        "<style>html,body{margin:0;height:100%;background:#203040;color:#fff;font:20px sans-serif}"
        ".plein{position:fixed;inset:0;display:flex;align-items:center;justify-content:center;"
        "color:#fff;background:#305070;border:0;font:inherit;width:100%;height:100%}"
        "iframe{position:fixed;inset:0;width:100%;height:100%;border:0}</style></head><body>"
        + body + script + "</body></html>"
    ).encode()


class Requests:
    """Every request the site received, in order; safe across threads."""

    def __init__(self, log_path=None):
        self._entries = []
        self._lock = threading.Condition()
        self._log_path = log_path

    def add(self, entry):
        with self._lock:
            self._entries.append(entry)
            self._lock.notify_all()
        if self._log_path:
            with open(self._log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")

    def all(self):
        with self._lock:
            return list(self._entries)

    def reports(self):
        """What the site pages told through /journal, oldest first."""
        found = []
        for entry in self.all():
            if entry["path"] == "/journal" and "etat" in entry["query"]:
                found.append(json.loads(entry["query"]["etat"]))
        return found


class Handler(BaseHTTPRequestHandler):
    server_version = "SiteDeTest/1"
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # the request log replaces the console
        pass

    def send(self, status, body=b"", content_type="text/html; charset=utf-8", headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        if parts.path != "/suivant":
            self.server.requests.add({
                "time": time.monotonic(), "method": self.command, "path": parts.path, "query": query,
                "target": self.path, "accept_language": self.headers.get("Accept-Language", ""),
                "user_agent": self.headers.get("User-Agent", ""), "peer": self.client_address[1],
            })
        path = parts.path
        target = query.get("vers", "")
        landing = self.server.take_landing(path)
        own = self.server.own_answer(path)
        if landing:
            # The harness sends the window on from its first site page: once, by a redirect.
            self.send(302, b"", headers=[("Location", landing)])
        elif own is not None:
            status, body, content_type = own()
            self.send(status, body, content_type)
        elif path == "/icon.svg":
            self.send(200, PROBE_SVG, "image/svg+xml")
        elif path == "/suivant":
            self.send(200, self.server.take_next().encode(), "text/plain")
        elif path in ("/journal", "/charge"):
            self.send(204, b"", "text/plain")
        elif path == "/favicon.ico":
            self.send(404, b"", "text/plain")
        elif path == "/lien":
            # One link over the whole window; cible=_blank opens it in a new window.
            cible = query.get("cible", "")
            attribute = " target='" + html.escape(cible, quote=True) + "'" if cible else ""
            self.send(200, page("Lien", "<a class='plein' id='lien' href='" + html.escape(target, quote=True)
                                + "'" + attribute + ">" + html.escape(target) + "</a>"))
        elif path == "/ouvrir":
            self.send(200, page("Ouvrir", "<button class='plein' onclick='window.open(" +
                                html.escape(json.dumps(target), quote=True) + ")'>window.open</button>"))
        elif path == "/ouvrir-seul":
            # A pop-up no user asked for: the page opens it by itself as it loads.
            self.send(200, page("Ouvrir seul", "<script>window.open(" + json.dumps(target) + ");</script>"))
        elif path == "/redirection":
            self.send(302, b"", headers=[("Location", target)])
        elif path == "/cadre":
            self.send(200, page("Cadre", "<iframe src='" + html.escape(query.get("src", ""), quote=True)
                                + "'></iframe>"))
        elif path == "/cadre-actif":
            # A frame's own document that navigates itself at once: its navigations stay its own.
            self.send(200, page("Cadre actif", "<script>location.href = " + json.dumps(target)
                                + ";</script>", report=False))
        elif path.startswith("/telechargement/"):
            name = urllib.parse.unquote(path[len("/telechargement/"):]) or "fichier.txt"
            body = ("contenu de " + name + "\n").encode()
            self.send(200, body, "application/octet-stream",
                      headers=[("Content-Disposition", "attachment; filename=\"" + name + "\"")])
        else:
            self.send(200, page("Taluvex " + path, "<h1>" + html.escape(path) + "</h1>"))


def make_certificate(certificate, key):
    """A self-signed certificate for localhost, made fresh for the test run. Scenarios running
    at the same time read it: both files are written aside and moved in place."""
    os.makedirs(os.path.dirname(certificate), exist_ok=True)
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key + ".new",
         "-out", certificate + ".new", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.replace(key + ".new", key)
    os.replace(certificate + ".new", certificate)


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # The window may leave a page while its answer is still being sent (a second click, a
        # redirect): the connection closing under the answer is the client's right, not a fault.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLEOFError)):
            return
        super().handle_error(request, client_address)


class TestSite:
    """The site on https://localhost:PORT; start() waits until the port is free (another
    test run may hold it) and stop() takes it down, as when the site goes offline."""

    def __init__(self, certificate, key, port=8443, log_path=None):
        self.certificate, self.key, self.port = certificate, key, port
        self.requests = Requests(log_path)
        self._server = None
        self._thread = None
        self._landings = {}
        self._next = ""
        self._landing_lock = threading.Lock()
        self._own_answers = {}

    def ensure_certificate(self):
        os.makedirs(os.path.dirname(self.certificate), exist_ok=True)
        with open(self.certificate + ".lock", "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            fresh = os.path.exists(self.certificate) and time.time() - os.path.getmtime(self.certificate) < 86400
            if not fresh or not os.path.exists(self.key):
                make_certificate(self.certificate, self.key)

    def start(self, wait_for_port=600, host="127.0.0.1"):
        """`host`: the loopback address to serve on; on another than 127.0.0.1, the site's
        address (localhost) no longer reaches it directly."""
        self.ensure_certificate()
        deadline = time.monotonic() + wait_for_port
        while True:
            try:
                server = Server((host, self.port), Handler)
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.5)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate, self.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        server.daemon_threads = True
        server.requests = self.requests
        server.take_landing = self.take_landing
        server.take_next = self.take_next
        server.own_answer = self._own_answers.get
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, daemon=True)
        self._thread.start()

    def send_on(self, from_path, to_address):
        """The next request for `from_path` is redirected to `to_address`."""
        with self._landing_lock:
            self._landings[from_path] = to_address

    def go(self, address):
        """The site page shown in the window navigates to `address`."""
        with self._landing_lock:
            self._next = address

    def answer(self, path, make):
        """A scenario's own page: `make()` returns (status, body bytes, content type) for each
        request of `path`, ahead of the site's usual answers."""
        self._own_answers[path] = make

    def take_next(self):
        with self._landing_lock:
            address, self._next = self._next, ""
            return address

    def take_landing(self, path):
        with self._landing_lock:
            return self._landings.pop(path, None)

    def stop(self):
        if self._server:
            self._server.shutdown()
            self._server.server_close()
            self._server = None

    @property
    def address(self):
        return "https://localhost:%d" % self.port


if __name__ == "__main__":
    import argparse

    parser = argparse.ArgumentParser(description="Serve the test site until interrupted.")
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--port", type=int, default=8443)
    arguments = parser.parse_args()
    site = TestSite(arguments.certificate, arguments.key, arguments.port)
    site.start(wait_for_port=0)
    print("Test site on", site.address, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        site.stop()
