"""A small HTTPS server for the update check's tests.

usage: update_server.py CERT KEY DOCROOT

Answers GET /NAME with DOCROOT/NAME (404 when there is no such file), or with
a 302 to the address held in DOCROOT/NAME.redirect when that file exists. Each
request's path and User-Agent are appended to DOCROOT/requests.log. Prints
"listening PORT" once it accepts connections on 127.0.0.1.
"""
import http.server
import os
import ssl
import sys

cert, key, root = sys.argv[1:4]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(os.path.join(root, "requests.log"), "a") as log:
            log.write(f"{self.path} {self.headers.get('User-Agent', '')}\n")
        name = os.path.join(root, os.path.basename(self.path))
        if os.path.isfile(name + ".redirect"):
            with open(name + ".redirect") as f:
                location = f.read().strip()
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if not os.path.isfile(name):
            self.send_error(404)
            return
        with open(name, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(f"listening {server.server_address[1]}", flush=True)
server.serve_forever()
