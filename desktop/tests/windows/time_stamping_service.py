"""A local RFC 3161 time-stamping service, its answers made by openssl ts with the key and
certificate of FOLDER (tsa.key, tsa.pem, tsa.cnf). Prints the port it listens on.

Usage: time_stamping_service.py FOLDER"""
import http.server
import subprocess
import sys

folder = sys.argv[1]


class Stamp(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", folder + "/tsa.cnf", "-queryfile", "/dev/stdin",
                                "-inkey", folder + "/tsa.key", "-signer", folder + "/tsa.pem", "-out", "/dev/stdout"],
                               input=query, capture_output=True)
        self.send_response(200 if reply.returncode == 0 else 500)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Stamp)
print(server.server_address[1], flush=True)
server.serve_forever()
